-- One stand-in Lightroom Classic session: the SDK namespaces, the catalogue,
-- the plug-in loaded from its folder once at start, the task scheduler and
-- the session's files (log.jsonl, state.json) in its home folder.
--
-- config:
--   pluginDir   the plug-in folder (its files are read once, here)
--   home        folder for log.jsonl and state.json (nil: nothing written)
--   catalog     catalogue table, or catalogPath: its JSON file
--   answers     { confirm = {...}, openPanel = {...} }, used in order
--   now         Unix seconds that pin the plug-in's clock (nil: wall clock)
--   scale       factor for every Lightroom sleep (default 1)
--   tmpdir      Lightroom's temp folder (default ${TMPDIR:-/tmp})
--   virtual     virtual clock: sleeps take no real time (tests in-process)
--   echoErrors  failures of tasks and entry points also go to standard error

local cjson = require "cjson"
local lfs = require "lfs"
local files = require "files"
local jsonout = require "jsonout"
local Catalog = require "catalog"
local Scheduler = require "scheduler"
local psystime = require "posix.sys.time"

local Host = {}
Host.__index = Host

-- The eleven namespaces, in order of construction: some use others.
local NAMESPACES = {
  "LrTasks", "LrFileUtils", "LrPathUtils", "LrMD5", "LrDate", "LrApplicationView",
  "LrApplication", "LrDialogs", "LrFunctionContext", "LrProgressScope", "LrExportSession",
}

local function writeReplacing(path, data)
  local temporary = path .. ".tmp"
  files.write(temporary, data)
  assert(os.rename(temporary, path))
end

function Host.new(config)
  local self = setmetatable({}, Host)
  self.config = config
  self.scale = config.scale or 1
  self.tmpdir = config.tmpdir or os.getenv("TMPDIR") or "/tmp"
  if self.tmpdir == "" then
    self.tmpdir = "/tmp"
  end
  self.pinnedNow = config.now
  self.answers = config.answers or {}
  self.home = config.home
  self.entries = {}
  self.counts = {}
  self.hooks = {}
  self.scheduler = Scheduler.new({
    virtual = config.virtual,
    onError = function(name, message)
      self:log({ kind = "taskError", task = name, message = message })
      if config.echoErrors then
        io.stderr:write("stand-in Lightroom: task ", name, " failed: ", message, "\n")
      end
    end,
  })
  if self.home then
    lfs.mkdir(self.home)
    self.logFile = assert(io.open(self.home .. "/log.jsonl", "ab"))
  end
  self.namespaces = {}
  for _, name in ipairs(NAMESPACES) do
    self.namespaces[name] = require(name)(self)
  end
  local data = config.catalog
  if not data and config.catalogPath then
    local text = assert(files.read(config.catalogPath), "cannot read the catalogue " .. config.catalogPath)
    data = cjson.decode(text)
  end
  self.catalog = Catalog.new(self, data)
  return self
end

function Host:unixNow()
  if self.pinnedNow then
    return self.pinnedNow
  end
  local tv = psystime.gettimeofday()
  return tv.tv_sec + tv.tv_usec / 1e6
end

-- One log entry: kept in memory and appended to log.jsonl with the session
-- time `t` in real seconds (virtual seconds with a virtual clock).
function Host:log(entry)
  entry.t = self.scheduler:now()
  self.entries[#self.entries + 1] = entry
  if self.logFile then
    self.logFile:write(jsonout.encode(entry), "\n")
    self.logFile:flush()
  end
end

-- Entries of one kind, in order.
function Host:logged(kind)
  local list = {}
  for _, entry in ipairs(self.entries) do
    if entry.kind == kind then
      list[#list + 1] = entry
    end
  end
  return list
end

-- Test hooks: host.hooks[name](...) runs at named points ("render").
function Host:fire(name, ...)
  local hook = self.hooks[name]
  if hook then
    hook(...)
  end
end

function Host:saveState()
  if self.home then
    writeReplacing(self.home .. "/state.json", jsonout.encode(self.catalogData()))
  end
end

-- Reads the plug-in's files once: files added or changed later are not seen
-- by this session, as in Lightroom.
function Host:loadPlugin()
  local dir = self.config.pluginDir
  self.pluginFiles = {}
  if lfs.attributes(dir, "mode") == "directory" then
    for name in lfs.dir(dir) do
      if name:match("%.lua$") then
        self.pluginFiles[name] = files.read(dir .. "/" .. name)
      end
    end
  end
  local namespaces = self.namespaces
  local loaded = {}
  local env
  local function run(name, ...)
    local source = self.pluginFiles[name]
    if not source then
      error("plug-in file " .. name .. " was not there when Lightroom started", 2)
    end
    local chunk = assert(loadstring(source, "@" .. dir .. "/" .. name))
    setfenv(chunk, env)
    return chunk(...)
  end
  env = setmetatable({
    _PLUGIN = { path = dir, id = "jp.moravend.lightroom" },
    import = function(name)
      local namespace = namespaces[name]
      if not namespace then
        error("import: no namespace " .. tostring(name), 2)
      end
      return namespace
    end,
    require = function(name)
      if loaded[name] == nil then
        if not self.pluginFiles[name .. ".lua"] then
          error("module '" .. name .. "' not found in the plug-in", 2)
        end
        loaded[name] = run(name .. ".lua") or true
      end
      return loaded[name]
    end,
  }, { __index = _G })
  self.runPluginFile = run
  self.requirePlugin = env.require
  self.info = nil
  if self.pluginFiles["Info.lua"] then
    self.info = run("Info.lua")
  end
  self:log({ kind = "start", plugin = self.info ~= nil })
  return self.info ~= nil
end

local function protectedCall(self, what, body)
  local ok, message = pcall(body)
  if not ok then
    self:log({ kind = "error", where = what, message = tostring(message) })
    if self.config.echoErrors then
      io.stderr:write("stand-in Lightroom: ", what, " failed: ", tostring(message), "\n")
    end
  end
end

-- Lightroom's start: load the plug-in and run its init script.
function Host:start()
  if self:loadPlugin() and self.info.LrInitPlugin then
    protectedCall(self, "init", function()
      self.runPluginFile(self.info.LrInitPlugin)
    end)
  end
end

-- A lightroom:// URL: handed to the plug-in's URL handler when its authority
-- is the plug-in's identifier. Without a loaded plug-in nothing happens.
function Host:openURL(url)
  local authority = url:match("^lightroom://([^/?#]*)")
  local taken = self.info ~= nil and self.info.URLHandler ~= nil
    and authority ~= nil and authority:lower() == self.info.LrToolkitIdentifier:lower()
  self:log({ kind = "url", url = url, handled = taken })
  if taken then
    protectedCall(self, "url", function()
      local handler = self.runPluginFile(self.info.URLHandler)
      handler.URLHandler(url)
    end)
  end
end

-- A click on a Library menu item of the plug-in, by title (empty: the first).
function Host:menu(title)
  local item
  for _, candidate in ipairs(self.info and self.info.LrLibraryMenuItems or {}) do
    if title == "" or title == nil or candidate.title == title then
      item = candidate
      break
    end
  end
  self:log({ kind = "menu", title = title, found = item ~= nil })
  if item then
    protectedCall(self, "menu", function()
      self.runPluginFile(item.file)
    end)
  end
end

function Host:close()
  if self.logFile then
    self.logFile:close()
    self.logFile = nil
  end
end

return Host
