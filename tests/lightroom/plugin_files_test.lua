-- The eight plug-in files as Lightroom and both programs take them: UTF-8
-- with CR LF line ends, the manifest's members, and the modules' names.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"

t.case("the eight files are UTF-8 with CR LF line ends only", function()
  for _, name in ipairs(t.PLUGIN_FILES) do
    local text = t.readFile(t.pluginSource .. "/" .. name)
    t.truthy(text, name .. " exists")
    t.truthy(t.validUtf8(text), name .. " is UTF-8")
    t.truthy(text:sub(1, 3) ~= "\239\187\191", name .. " has no byte order mark")
    t.truthy(text:sub(-2) == "\r\n", name .. " ends with CR LF")
    local bare = text:gsub("\r\n", ""):find("[\r\n]")
    t.eq(bare, nil, name .. ": a line end that is not CR LF")
    t.truthy(loadstring(text, name), name .. " compiles")
  end
  t.eq(#t.listDir(t.pluginSource), 8, "nothing else in the plug-in folder")
end)

t.case("the manifest names the plug-in, its entry points and its menu item", function()
  local s = t.session({})
  s.host:loadPlugin()
  t.eq(s.host.info, {
    LrSdkVersion = 10.0,
    LrSdkMinimumVersion = 6.0,
    LrToolkitIdentifier = "jp.moravend.lightroom",
    LrPluginName = "moravend",
    LrForceInitPlugin = true,
    LrInitPlugin = "Init.lua",
    URLHandler = "UrlHandler.lua",
    LrLibraryMenuItems = { { title = "moravend の選定を反映…", file = "MenuApply.lua" } },
    VERSION = { major = 1, minor = 2, revision = 0, build = 1 },
  })
end)

t.case("the modules carry their constants and functions", function()
  local s = t.session({})
  local apply, deliver, match = s:module("Apply"), s:module("Deliver"), s:module("Match")
  t.eq({ apply.UNDO_NAME, apply.COLLECTION_SET, apply.SEARCH_CHUNK, apply.LIST_LIMIT },
    { "moravend の選定を反映", "moravend", 100, 30 })
  t.eq({ deliver.COLLECTION_SET, deliver.FOLDER_PREFIX, deliver.LIGHTROOM_EPOCH, deliver.REQUEST_LIFETIME },
    { "moravend", "moravend-deliver-", 978307200, 300 })
  t.eq(match.WINDOW, 604800)
  for _, fn in ipairs({ apply.processPending, apply.fromMenu, apply.loadCatalogEntries, apply.shotOnTime,
    deliver.processRequests, match.match, match.stem }) do
    t.eq(type(fn), "function")
  end
  t.eq(type(s.host.runPluginFile("UrlHandler.lua").URLHandler), "function")
end)

t.case("shotOnTime is local noon of the shoot date, and nothing for other texts", function()
  local s = t.session({})
  local apply = s:module("Apply")
  local noon = os.time({ year = 2024, month = 5, day = 1, hour = 12, min = 0, sec = 0 }) - 978307200
  local cases = {
    { { shot_on = "2024-05-01" }, noon }, { { shot_on = "2024-05-01T00:00:00" }, noon },
    { { shot_on = "2024/05/01" }, nil }, { { shot_on = 20240501 }, nil }, { {}, nil }, { { shot_on = "" }, nil },
  }
  for _, c in ipairs(cases) do
    t.eq(apply.shotOnTime(c[1]), c[2], t.show(c[1]))
  end
end)

t.case("Json loads with plain require, without the SDK", function()
  local script = t.writeFile(t.tempDir() .. "/plain.lua", table.concat({
    "package.path = " .. string.format("%q", t.pluginSource .. "/?.lua"),
    "local Json = require 'Json'",
    [[assert(Json.encode(Json.decode('[1,"x"]')) == '[1,"x"]')]],
  }, "\n"))
  t.eq(os.execute("lua5.1 " .. script), 0)
end)

t.run()
