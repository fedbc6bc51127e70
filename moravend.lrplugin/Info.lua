-- The plug-in's manifest. Forced init: Lightroom runs Init.lua at start, so
-- work left while Lightroom was closed is found without a click.

return {
  LrSdkVersion = 10.0,
  LrSdkMinimumVersion = 6.0,
  LrToolkitIdentifier = "jp.moravend.lightroom",
  LrPluginName = "moravend",
  LrForceInitPlugin = true,
  LrInitPlugin = "Init.lua",
  URLHandler = "UrlHandler.lua",
  LrLibraryMenuItems = {
    {
      title = "moravend の選定を反映…",
      file = "MenuApply.lua",
    },
  },
  VERSION = { major = 1, minor = 2, revision = 0, build = 1 },
}
