-- LrPathUtils: path joining and Lightroom's standard temp folder, which is
-- ${TMPDIR:-/tmp} here as for the native side.

local strict = require "strict"

return function(host)
  return strict.namespace("LrPathUtils", {
    child = function(path, name)
      if path:sub(-1) == "/" then
        return path .. name
      end
      return path .. "/" .. name
    end,
    getStandardFilePath = function(which)
      if which ~= "temp" then
        error("LrPathUtils.getStandardFilePath: only \"temp\" is available in the stand-in", 2)
      end
      return host.tmpdir
    end,
  })
end
