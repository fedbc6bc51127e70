-- A stand-in Lightroom Classic session that runs the real plug-in files.
-- See README.md in this folder for its environment variables and files.
--
--   lua5.1 fake_classic.lua [--until-idle]
--
-- --until-idle ends the session as soon as no task runs and the inbox is
-- empty; otherwise it ends on inbox/quit or after 30 idle seconds.

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = here .. "/sdk/?.lua;" .. package.path

local cjson = require "cjson"
local lfs = require "lfs"
local psignal = require "posix.signal"
local unistd = require "posix.unistd"
local files = require "files"
local Host = require "host"

local IDLE_LIMIT = 30
local POLL = 0.02

local function env(name, default)
  local value = os.getenv(name)
  if value == nil or value == "" then
    return default
  end
  return value
end

local untilIdle = false
for _, a in ipairs(arg or {}) do
  if a == "--until-idle" then
    untilIdle = true
  else
    io.stderr:write("fake_classic.lua: unknown argument " .. a .. "\n")
    os.exit(2)
  end
end

local userHome = env("HOME", "/tmp")
local home = env("MORAVEND_FAKE_LR_HOME", userHome .. "/.fake-lightroom")
local configHome = env("XDG_CONFIG_HOME", userHome .. "/.config")
local inbox = home .. "/inbox"

files.mkdirs(inbox)

local answers = {}
local answerText = env("MORAVEND_FAKE_LR_ANSWERS", nil)
if answerText then
  if not answerText:match("^%s*{") then
    local file = assert(io.open(answerText, "rb"), "cannot read the answers file " .. answerText)
    answerText = file:read("*a")
    file:close()
  end
  answers = cjson.decode(answerText)
end

local host = Host.new({
  pluginDir = configHome .. "/Adobe/Lightroom/Modules/moravend.lrplugin",
  home = home,
  catalogPath = env("MORAVEND_FAKE_LR_CATALOG", nil),
  answers = answers,
  now = tonumber(env("MORAVEND_FAKE_LR_NOW", "")),
  scale = tonumber(env("MORAVEND_FAKE_LR_TIME_SCALE", "1")),
  echoErrors = true,
})

local pidFile = home .. "/pid"
local pf = assert(io.open(pidFile, "wb"))
pf:write(tostring(unistd.getpid()), "\n")
pf:close()

host:saveState()
host:start()

local function trim(text)
  return (text:gsub("^%s+", ""):gsub("%s+$", ""))
end

-- Takes the inbox's entries in name order; names starting with "." and
-- temporary names are still being written. Returns false on "quit".
local function serveInbox()
  local names = {}
  for name in lfs.dir(inbox) do
    if name:sub(1, 1) ~= "." and not name:match("%.tmp$") then
      names[#names + 1] = name
    end
  end
  table.sort(names)
  for _, name in ipairs(names) do
    local path = inbox .. "/" .. name
    if name == "quit" then
      os.remove(path)
      return false, true
    end
    local file = io.open(path, "rb")
    if file then
      local text = trim(file:read("*a") or "")
      file:close()
      os.remove(path)
      if name:match("%.menu$") then
        host:menu(text)
      else
        host:openURL(text)
      end
    end
  end
  return #names > 0, false
end

-- Ending by signal still leaves the session's files complete and removes
-- the pid file.
local stopRequested = false
for _, number in ipairs({ psignal.SIGTERM, psignal.SIGINT, psignal.SIGHUP }) do
  psignal.signal(number, function()
    stopRequested = true
  end)
end

local idleSince = host.scheduler:now()
while not stopRequested do
  local served, quit = serveInbox()
  if quit then
    break
  end
  local ran = host.scheduler:runDue()
  local busy = host.scheduler:busy()
  if served or ran > 0 or busy then
    idleSince = host.scheduler:now()
  end
  if not busy and not served then
    if untilIdle then
      break
    end
    if host.scheduler:now() - idleSince > IDLE_LIMIT then
      break
    end
  end
  if ran == 0 and not served then
    local wait = POLL
    local wake = host.scheduler:nextWake()
    if wake then
      wait = math.max(0, math.min(POLL, wake - host.scheduler:now()))
    end
    files.sleep(wait)
  end
end

host:log({ kind = "quit" })
host:close()
os.remove(pidFile)
