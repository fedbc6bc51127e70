-- Small file, folder, clock and JSON-value helpers shared by the stand-in,
-- its session program and the tests.

local cjson = require "cjson"
local lfs = require "lfs"
local ptime = require "posix.time"

local files = {}

-- The whole file, or nil when it cannot be opened.
function files.read(path)
  local file = io.open(path, "rb")
  if not file then
    return nil
  end
  local data = file:read("*a")
  file:close()
  return data
end

function files.write(path, data)
  local file = assert(io.open(path, "wb"))
  file:write(data)
  file:close()
  return path
end

-- Creates the folder and its missing parents.
function files.mkdirs(path)
  local sofar = path:sub(1, 1) == "/" and "" or "."
  for part in path:gmatch("[^/]+") do
    sofar = sofar .. "/" .. part
    lfs.mkdir(sofar)
  end
  return path
end

-- Removes a file, or a folder with everything in it (links are not followed).
function files.removeTree(path)
  if lfs.symlinkattributes(path, "mode") == "directory" then
    for name in lfs.dir(path) do
      if name ~= "." and name ~= ".." then
        local ok, message = files.removeTree(path .. "/" .. name)
        if not ok then
          return nil, message
        end
      end
    end
    return lfs.rmdir(path)
  end
  return os.remove(path)
end

function files.sleep(seconds)
  ptime.nanosleep({ tv_sec = math.floor(seconds), tv_nsec = math.floor((seconds % 1) * 1e9) })
end

-- A value read by lua-cjson as the plug-in's own reader gives it: null
-- members absent, null array elements dropped and the rest closed up.
function files.withoutNulls(value)
  if value == cjson.null then
    return nil
  end
  if type(value) ~= "table" then
    return value
  end
  local out = {}
  if #value > 0 then
    for _, element in ipairs(value) do
      local v = files.withoutNulls(element)
      if v ~= nil then
        out[#out + 1] = v
      end
    end
    return out
  end
  for key, element in pairs(value) do
    out[key] = files.withoutNulls(element)
  end
  return out
end

return files
