-- What wakes the plug-in: the start-up pass, URLs and the menu item, first
-- in-process with a virtual clock, then as real sessions: fake_classic.lua
-- and fake-lightroom, driven through their inbox and the xdg-open stand-in.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"
local pstat = require "posix.sys.stat"
local pstdlib = require "posix.stdlib"
local pwait = require "posix.sys.wait"
local unistd = require "posix.unistd"

local NOW = 1714550400

local CATALOG = { photos = { t.photo({ uuid = "a", fileName = "A.ARW" }) } }

local function selectionText(rating)
  return t.encode({ project_title = "T", photos = { { original_filename = "A.jpg", status = "keep", rating = rating } } })
end

local function listRequest(id)
  return t.encode({ id = id, kind = "list", at = NOW })
end

local function waiting(options)
  options = options or {}
  options.catalog = CATALOG
  options.now = NOW
  options.files = options.files or {
    ["pending/s.json"] = selectionText(3),
    ["requests/d1.list.json"] = listRequest("d1"),
  }
  return t.session(options)
end

-- Runs what is due now, without letting the virtual clock move on.
local function settle(s)
  while s.host.scheduler:runDue() > 0 do
  end
end

t.case("the start-up pass answers requests and applies selections after 3 seconds", function()
  local s = waiting()
  s:start()
  settle(s)
  t.eq(s:logged("confirm"), {}, "nothing before the pause")
  s:run()
  local confirms = s:logged("confirm")
  t.eq(#confirms, 1)
  t.eq(confirms[1].t, 3)
  t.eq(t.readJson(s.pluginDir .. "/answers/d1.list.json").source, "selected")
  t.eq(s:state().photos[1].rating, 3)
  t.eq(t.exists(s.pluginDir .. "/needs-restart"), nil)
end)

t.case("any lightroom URL of the plug-in answers requests, then applies selections", function()
  local urls = {
    "lightroom://jp.moravend.lightroom/apply",
    "lightroom://jp.moravend.lightroom/deliver",
    "lightroom://jp.moravend.lightroom/anything?x=1",
    "lightroom://JP.MORAVEND.LIGHTROOM",
  }
  for _, url in ipairs(urls) do
    local s = waiting()
    s:start()
    s.host:openURL(url)
    settle(s)
    t.eq(#s:logged("confirm"), 1, url)
    t.eq(s:logged("confirm")[1].t, 0, url)
    local moves = s:logged("move")
    t.eq(#moves, 1, url)
    t.truthy(moves[1].t <= s:logged("confirm")[1].t and moves[1].to:match("d1%.list%.json$"), url)
    s:run()
    t.eq(#s:logged("confirm"), 1, "the start-up pass finds nothing left: " .. url)
  end
end)

t.case("a URL for another plug-in or scheme does nothing", function()
  for _, url in ipairs({ "lightroom://com.other.plugin/apply", "https://jp.moravend.lightroom/apply" }) do
    local s = waiting({})
    s.host:loadPlugin()
    s.host:openURL(url)
    s:run()
    t.eq(s:logged("confirm"), {}, url)
    t.eq(t.listDir(s.pluginDir .. "/requests"), { "d1.list.json" }, url)
  end
end)

t.case("without Deliver.lua only the URL path leaves the needs-restart marker; selections still apply", function()
  local s = waiting({ without = { "Deliver.lua" } })
  s:start()
  s:run()
  t.eq(#s:logged("confirm"), 1, "start-up pass applies")
  t.eq(t.exists(s.pluginDir .. "/needs-restart"), nil, "start-up pass leaves no marker")

  s = waiting({ without = { "Deliver.lua" } })
  s.host:loadPlugin()
  s.host:openURL("lightroom://jp.moravend.lightroom/deliver")
  s:run()
  t.eq(#s:logged("confirm"), 1, "URL applies")
  t.eq(t.exists(s.pluginDir .. "/needs-restart"), "file")
  t.eq(t.readFile(s.pluginDir .. "/needs-restart"), "")
  t.eq(t.listDir(s.pluginDir .. "/requests"), { "d1.list.json" }, "the request waits")
end)

t.case("a request that cannot be read leaves no marker and stops nothing", function()
  local s = waiting({ files = {
    ["requests/a.list.json"] = "{not json",
    ["requests/d2.list.json"] = listRequest("d2"),
    ["pending/s.json"] = selectionText(2),
  } })
  s.host:loadPlugin()
  s.host:openURL("lightroom://jp.moravend.lightroom/deliver")
  s:run()
  t.eq(t.exists(s.pluginDir .. "/needs-restart"), nil)
  t.eq(t.listDir(s.pluginDir .. "/answers"), { "d2.list.json" })
  t.eq(t.listDir(s.pluginDir .. "/requests"), {})
  t.eq(#s:logged("confirm"), 1)
end)

t.case("the menu item with nothing pending opens the file picker", function()
  local s = waiting({ files = {} })
  s.host:loadPlugin()
  s.host:menu("moravend の選定を反映…")
  s:run()
  t.eq(#s:logged("openPanel"), 1)
end)

-- Real sessions ----------------------------------------------------------------

local function quote(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

-- A temp home with the plug-in installed, and the environment of a session.
local function realHome(options)
  options = options or {}
  local root, pluginDir = t.pluginHome(options)
  local home = root .. "/home"
  local catalog = t.writeFile(root .. "/catalog.json", t.encode(CATALOG))
  local lrHome = root .. "/lr"
  if options.answersFile then
    options.answers = t.writeFile(root .. "/answers.json", options.answersFile)
  end
  local env = {
    HOME = home, XDG_CONFIG_HOME = "", TMPDIR = t.mkdirs(root .. "/tmp"),
    MORAVEND_FAKE_LR_HOME = lrHome, MORAVEND_FAKE_LR_CATALOG = catalog,
    MORAVEND_FAKE_LR_NOW = tostring(NOW), MORAVEND_FAKE_LR_TIME_SCALE = options.scale or "0.05",
    MORAVEND_FAKE_LR_ANSWERS = options.answers,
    PATH = here .. "/bin:" .. os.getenv("PATH"),
  }
  local parts = {}
  for k, v in pairs(env) do
    parts[#parts + 1] = k .. "=" .. quote(v)
  end
  return { root = root, home = home, pluginDir = pluginDir, lrHome = lrHome, vars = env,
    env = "env " .. table.concat(parts, " ") }
end

-- Copies fake-lightroom to the standard program path under the session's
-- ProgramFiles and starts that copy as this test's own child.
local function startFakeLightroom(h)
  if not t.fakeLightroom then
    error("run with --fake-lightroom PATH", 2)
  end
  local programFiles = t.mkdirs(h.root .. "/Program Files")
  local exe = t.writeFile(programFiles .. "/Adobe/Adobe Lightroom Classic/Lightroom.exe",
    assert(t.readFile(t.fakeLightroom)))
  pstat.chmod(exe, 493) -- rwxr-xr-x
  local pid = assert(unistd.fork())
  if pid == 0 then
    for k, v in pairs(h.vars) do
      pstdlib.setenv(k, v)
    end
    pstdlib.setenv("ProgramFiles", programFiles)
    unistd.exec(exe, {})
    os.exit(127)
  end
  return pid
end

-- Whether our child has ended (it is reaped here).
local function ended(pid)
  return pwait.wait(pid, pwait.WNOHANG) == pid
end

local function logOf(h, kind)
  local out = {}
  local text = t.readFile(h.lrHome .. "/log.jsonl") or ""
  local cjson = require "cjson"
  for line in text:gmatch("[^\n]+") do
    local entry = cjson.decode(line)
    if kind == nil or entry.kind == kind then
      out[#out + 1] = entry
    end
  end
  return out
end

local function waitFor(label, test)
  for _ = 1, 500 do
    local value = test()
    if value then
      return value
    end
    require("files").sleep(0.02)
  end
  error("gave up waiting for " .. label, 2)
end

local function alive(pid)
  return os.execute("kill -0 " .. pid .. " 2>/dev/null") == 0
end

t.case("fake_classic.lua --until-idle: a selection waiting at start is shown after the scaled 3 seconds", function()
  local h = realHome({ files = { ["pending/s.json"] = selectionText(5) }, answers = '{"confirm":["ok"]}' })
  local status = os.execute(h.env .. " lua5.1 " .. quote(here .. "/fake_classic.lua") .. " --until-idle")
  t.eq(status, 0)
  local confirms = logOf(h, "confirm")
  t.eq(#confirms, 1)
  t.truthy(confirms[1].t >= 3 * 0.05, "shown at " .. confirms[1].t)
  local state = t.readJson(h.lrHome .. "/state.json")
  t.eq(state.photos[1].rating, 5)
  t.eq(state.collectionSets[1].collections[1], { name = "T", photos = { "a" } })
  t.eq(t.exists(h.lrHome .. "/pid"), nil, "pid file removed at the end")
end)

t.case("fake_classic.lua without Info.lua ignores URLs and runs nothing", function()
  local h = realHome({ without = { "Info.lua" }, files = { ["pending/s.json"] = selectionText(5) } })
  t.writeFile(h.lrHome .. "/inbox/1.url", "lightroom://jp.moravend.lightroom/apply\n")
  t.eq(os.execute(h.env .. " lua5.1 " .. quote(here .. "/fake_classic.lua") .. " --until-idle"), 0)
  t.eq(logOf(h, "confirm"), {})
  t.eq(logOf(h, "url")[1].handled, false)
  t.eq(t.listDir(h.pluginDir .. "/pending"), { "s.json" })
end)

t.case("fake-lightroom at the standard path lives as long as its session; URLs arrive through xdg-open", function()
  local h = realHome({ without = { "Deliver.lua" }, scale = "1", answersFile = '{"openPanel":[""]}' })
  local pid = startFakeLightroom(h)
  local gone = false
  local ok, failure = pcall(function()
    local childPid = waitFor("the pid file", function()
      local text = t.readFile(h.lrHome .. "/pid")
      return text and text:match("%d+")
    end)
    t.truthy(childPid ~= tostring(pid), "the session runs as a child")
    -- Files added after the start are not seen: Deliver still cannot load.
    t.writeFile(h.pluginDir .. "/Deliver.lua", assert(t.readFile(t.pluginSource .. "/Deliver.lua")))
    t.writeFile(h.pluginDir .. "/requests/d1.list.json", listRequest("d1"))
    t.eq(os.execute(h.env .. " xdg-open lightroom://jp.moravend.lightroom/deliver"), 0)
    waitFor("the needs-restart marker", function()
      return t.exists(h.pluginDir .. "/needs-restart")
    end)
    t.eq(logOf(h, "url")[1].url, "lightroom://jp.moravend.lightroom/deliver")
    t.eq(t.listDir(h.pluginDir .. "/requests"), { "d1.list.json" })
    -- A menu click and then quit, through the inbox.
    t.writeFile(h.lrHome .. "/inbox/2.menu", "")
    waitFor("the menu's file picker", function()
      return #logOf(h, "openPanel") == 1
    end)
    t.eq(logOf(h, "openPanel")[1].answer, "", "answered from the answers file")
    t.writeFile(h.lrHome .. "/inbox/3-quit.tmp", "")
    os.rename(h.lrHome .. "/inbox/3-quit.tmp", h.lrHome .. "/inbox/quit")
    waitFor("fake-lightroom to end", function()
      gone = ended(pid)
      return gone
    end)
    t.truthy(not alive(childPid), "the session ended first")
  end)
  if not gone then
    os.execute("kill " .. pid)
    pwait.wait(pid)
  end
  if not ok then
    error(failure, 0)
  end
end)

t.case("ending fake-lightroom by its pid ends its session", function()
  local h = realHome({ scale = "1" })
  local pid = startFakeLightroom(h)
  local childPid = waitFor("the pid file", function()
    local text = t.readFile(h.lrHome .. "/pid")
    return text and text:match("%d+")
  end)
  os.execute("kill " .. pid)
  waitFor("fake-lightroom to end", function()
    return ended(pid)
  end)
  t.truthy(not alive(childPid), "the session ended first")
  t.eq(logOf(h, "quit")[1].kind, "quit")
end)

t.run()
