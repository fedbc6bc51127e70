-- Helpers of the plug-in's tests: named cases with deep comparison, temp
-- folders, the plug-in installed into a temp home, and in-process stand-in
-- sessions with a virtual clock.

local cjson = require "cjson"
local lfs = require "lfs"
local pstdlib = require "posix.stdlib"
local files = require "files"
local jsonout = require "jsonout"
local Host = require "host"

local support = {}

local here = arg[0]:match("^(.*)/[^/]*$") or "."
support.here = here
support.pluginSource = here .. "/../../moravend.lrplugin"
support.fakeLightroom = nil
do
  local i = 1
  while arg[i] do
    if arg[i] == "--plugin" then
      support.pluginSource = arg[i + 1]
      i = i + 2
    elseif arg[i] == "--fake-lightroom" then
      support.fakeLightroom = arg[i + 1]
      i = i + 2
    else
      i = i + 1
    end
  end
end

support.EPOCH = 978307200
support.PLUGIN_FILES = {
  "Info.lua", "Init.lua", "UrlHandler.lua", "MenuApply.lua",
  "Apply.lua", "Match.lua", "Json.lua", "Deliver.lua",
}

-- Cases ------------------------------------------------------------------

local cases = {}

function support.case(name, body)
  cases[#cases + 1] = { name = name, body = body }
end

local function show(value, depth)
  depth = depth or 0
  if type(value) == "string" then
    return string.format("%q", value)
  elseif type(value) ~= "table" then
    return tostring(value)
  elseif depth > 6 then
    return "{...}"
  end
  local keys = {}
  for k in pairs(value) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(a, b)
    return tostring(a) < tostring(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    parts[#parts + 1] = "[" .. show(k) .. "]=" .. show(value[k], depth + 1)
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end
support.show = show

local function same(a, b)
  if type(a) ~= type(b) then
    return false
  end
  if type(a) ~= "table" then
    return a == b
  end
  for k, v in pairs(a) do
    if not same(v, b[k]) then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then
      return false
    end
  end
  return true
end
support.same = same

function support.eq(actual, expected, label)
  if not same(actual, expected) then
    error((label and (label .. ": ") or "") .. "expected " .. show(expected)
      .. "\n     got " .. show(actual), 2)
  end
end

function support.truthy(value, label)
  if not value then
    error((label or "expected a true value") .. ", got " .. show(value), 2)
  end
end

local tempDirs = {}

function support.run()
  local failed = 0
  for _, c in ipairs(cases) do
    local ok, message = xpcall(c.body, debug.traceback)
    if ok then
      print("ok      " .. c.name)
    else
      failed = failed + 1
      print("FAILED  " .. c.name .. "\n" .. tostring(message))
    end
    for _, dir in ipairs(tempDirs) do
      files.removeTree(dir)
    end
    tempDirs = {}
  end
  print(string.format("%d of %d cases passed", #cases - failed, #cases))
  os.exit(failed == 0 and 0 or 1)
end

-- Files ------------------------------------------------------------------

function support.tempDir()
  local base = os.getenv("TMPDIR")
  if base == nil or base == "" then
    base = "/tmp"
  end
  local dir = assert(pstdlib.mkdtemp(base .. "/moravend-lua-XXXXXX"))
  tempDirs[#tempDirs + 1] = dir
  return dir
end

support.mkdirs = files.mkdirs
support.readFile = files.read

function support.writeFile(path, data)
  files.mkdirs(path:match("^(.*)/[^/]*$"))
  return files.write(path, data)
end

function support.exists(path)
  return lfs.attributes(path, "mode")
end

function support.listDir(path)
  local names = {}
  if lfs.attributes(path, "mode") == "directory" then
    for name in lfs.dir(path) do
      if name ~= "." and name ~= ".." then
        names[#names + 1] = name
      end
    end
  end
  table.sort(names)
  return names
end

function support.encode(value)
  return jsonout.encode(value)
end

-- A JSON file read with lua-cjson; nulls read as the plug-in reads them.
function support.readJson(path)
  local text = files.read(path)
  if text == nil then
    return nil
  end
  return files.withoutNulls(cjson.decode(text))
end

-- Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
function support.validUtf8(s)
  -- Lead bytes and continuation counts; overlong and surrogate forms are
  -- caught by the ranges of the second byte.
  local i, n = 1, #s
  while i <= n do
    local c = s:byte(i)
    local need, lo, hi = 0, 0x80, 0xBF
    if c < 0x80 then
      need = 0
    elseif c >= 0xC2 and c <= 0xDF then
      need = 1
    elseif c == 0xE0 then
      need, lo = 2, 0xA0
    elseif c == 0xED then
      need, hi = 2, 0x9F
    elseif c >= 0xE1 and c <= 0xEF then
      need = 2
    elseif c == 0xF0 then
      need, lo = 3, 0x90
    elseif c == 0xF4 then
      need, hi = 3, 0x8F
    elseif c >= 0xF1 and c <= 0xF3 then
      need = 3
    else
      return false, i
    end
    for k = 1, need do
      local b = s:byte(i + k)
      local low, high = 0x80, 0xBF
      if k == 1 then
        low, high = lo, hi
      end
      if not b or b < low or b > high then
        return false, i
      end
    end
    i = i + need + 1
  end
  return true
end

-- The plug-in ---------------------------------------------------------------

-- A home folder with the plug-in's files installed where Lightroom looks;
-- `without` names files to leave out. Returns the home and the plug-in folder.
function support.installPlugin(home, without)
  local skip = {}
  for _, name in ipairs(without or {}) do
    skip[name] = true
  end
  local dir = home .. "/.config/Adobe/Lightroom/Modules/moravend.lrplugin"
  support.mkdirs(dir)
  for _, name in ipairs(support.PLUGIN_FILES) do
    if not skip[name] then
      support.writeFile(dir .. "/" .. name, assert(support.readFile(support.pluginSource .. "/" .. name)))
    end
  end
  return dir
end

-- Catalogue photos ----------------------------------------------------------

-- Lightroom time of a "YYYY-MM-DDTHH:MM:SS" text read as UTC.
function support.lrTime(iso)
  local y, mo, d, h, mi, s = iso:match("^(%d+)-(%d+)-(%d+)T(%d+):(%d+):(%d+)")
  local days = 0
  local function isLeap(year)
    return (year % 4 == 0 and year % 100 ~= 0) or year % 400 == 0
  end
  y, mo, d = tonumber(y), tonumber(mo), tonumber(d)
  for year = 1970, y - 1 do
    days = days + (isLeap(year) and 366 or 365)
  end
  local monthDays = { 31, isLeap(y) and 29 or 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 }
  for month = 1, mo - 1 do
    days = days + monthDays[month]
  end
  days = days + d - 1
  return days * 86400 + tonumber(h) * 3600 + tonumber(mi) * 60 + tonumber(s) - support.EPOCH
end

-- A catalogue photo: fields as given, the capture times from `taken`.
function support.photo(fields)
  local record = {}
  for k, v in pairs(fields) do
    record[k] = v
  end
  if record.taken then
    record.dateTimeOriginalISO8601 = record.taken
    record.dateTimeOriginal = support.lrTime(record.taken)
    record.taken = nil
  end
  record.fileFormat = record.fileFormat or "RAW"
  return record
end

-- A temp folder whose "home" has the plug-in installed, without the files
-- named in options.without and with options.files (path relative to the
-- plug-in folder -> content) added. Returns the folder and the plug-in folder.
function support.pluginHome(options)
  local root = support.tempDir()
  local pluginDir = support.installPlugin(root .. "/home", options.without)
  for rel, content in pairs(options.files or {}) do
    support.writeFile(pluginDir .. "/" .. rel, content)
  end
  return root, pluginDir
end

-- An in-process session with a virtual clock. options: catalog, answers, now,
-- without (plug-in files left out), files (path relative to the plug-in
-- folder -> content), tmpdir.
function support.session(options)
  options = options or {}
  local root, pluginDir = support.pluginHome(options)
  local tmpdir = options.tmpdir or support.mkdirs(root .. "/tmp")
  local host = Host.new({
    pluginDir = pluginDir,
    home = root .. "/lr",
    catalog = options.catalog or { photos = {} },
    answers = options.answers or {},
    now = options.now,
    scale = 1,
    tmpdir = tmpdir,
    virtual = true,
  })
  return {
    host = host,
    root = root,
    pluginDir = pluginDir,
    tmpdir = tmpdir,
    -- Loads the plug-in and runs its init script without waiting.
    start = function(self)
      host:start()
    end,
    -- Calls a plug-in module's function in a task and runs until idle; an
    -- error of that call is raised here.
    call = function(self, module, fn, ...)
      local mod = self:module(module)
      local args = { ... }
      local results
      local before = #host:logged("taskError")
      local taskName = "test call " .. (before + 1)
      host.scheduler:spawn(function()
        results = { mod[fn](unpack(args)) }
      end, taskName)
      host.scheduler:runUntilIdle(100000)
      for _, e in ipairs(host:logged("taskError")) do
        if e.task == taskName then
          error("the plug-in raised: " .. e.message, 2)
        end
      end
      return unpack(results or {})
    end,
    module = function(self, name)
      if not host.requirePlugin then
        host:loadPlugin()
      end
      return host.requirePlugin(name)
    end,
    run = function(self)
      host.scheduler:runUntilIdle(100000)
    end,
    logged = function(self, kind)
      return host:logged(kind)
    end,
    state = function(self)
      return host.catalogData()
    end,
  }
end

return support
