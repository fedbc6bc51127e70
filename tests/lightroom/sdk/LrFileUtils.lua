-- LrFileUtils: the file calls the plug-in uses, on the real file system.

local lfs = require "lfs"
local files = require "files"
local strict = require "strict"

local function exists(path)
  local mode = lfs.attributes(path, "mode")
  if mode == "directory" then
    return "directory"
  elseif mode ~= nil then
    return "file"
  end
  return false
end

local function createAll(path)
  if exists(path) then
    return false
  end
  local parent = path:match("^(.*)/[^/]+/?$")
  if parent and parent ~= "" then
    createAll(parent)
  end
  assert(lfs.mkdir(path))
  return true
end

return function(host)
  return strict.namespace("LrFileUtils", {
    exists = exists,
    directoryEntries = function(path)
      local names = {}
      for name in lfs.dir(path) do
        if name ~= "." and name ~= ".." then
          names[#names + 1] = path .. "/" .. name
        end
      end
      local i = 0
      return function()
        i = i + 1
        return names[i]
      end
    end,
    delete = function(path)
      if not exists(path) and not lfs.symlinkattributes(path) then
        return false, "no such file: " .. path
      end
      local ok, message = files.removeTree(path)
      return ok and true or false, message
    end,
    createAllDirectories = createAll,
    -- Lightroom does not move onto an existing file.
    move = function(from, to)
      if exists(to) then
        return false, "destination exists: " .. to
      end
      local ok, message = os.rename(from, to)
      host:log({ kind = "move", from = from, to = to, ok = ok and true or false })
      return ok and true or false, message
    end,
  })
end
