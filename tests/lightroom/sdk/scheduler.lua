-- Lightroom's cooperative tasks: each task is a coroutine; a task gives way
-- by yielding ("sleep", seconds) or ("yield"). The clock is either real
-- (monotonic seconds) or virtual: a virtual clock jumps to the next wake-up
-- whenever every task sleeps, so tests never wait for real.

local files = require "files"
local ptime = require "posix.time"

local Scheduler = {}
Scheduler.__index = Scheduler

local function monotonic()
  local ts = ptime.clock_gettime(ptime.CLOCK_MONOTONIC)
  return ts.tv_sec + ts.tv_nsec / 1e9
end

-- options: virtual (boolean), onError(taskName, message)
function Scheduler.new(options)
  local self = setmetatable({}, Scheduler)
  self.virtual = options.virtual
  self.onError = options.onError or function() end
  self.tasks = {}
  self.clock = 0
  self.started = self.virtual and 0 or monotonic()
  return self
end

-- Seconds since the scheduler was made.
function Scheduler:now()
  if self.virtual then
    return self.clock
  end
  return monotonic() - self.started
end

function Scheduler:spawn(body, name)
  local task = { co = coroutine.create(body), wake = self:now(), name = name or "task" }
  self.tasks[#self.tasks + 1] = task
  return task
end

function Scheduler:busy()
  return #self.tasks > 0
end

-- Time of the earliest wake-up, or nil when there is no task.
function Scheduler:nextWake()
  local wake
  for _, task in ipairs(self.tasks) do
    if wake == nil or task.wake < wake then
      wake = task.wake
    end
  end
  return wake
end

local function resume(self, task)
  local ok, what, seconds = coroutine.resume(task.co)
  if not ok then
    self.onError(task.name, tostring(what))
    return
  end
  if coroutine.status(task.co) == "dead" then
    return
  end
  if what == "sleep" then
    task.wake = self:now() + (seconds or 0)
  else
    task.wake = self:now()
  end
  return true
end

-- Runs every task that is due once; returns how many ran.
function Scheduler:runDue()
  local due, waiting = {}, {}
  local now = self:now()
  for _, task in ipairs(self.tasks) do
    if task.wake <= now then
      due[#due + 1] = task
    else
      waiting[#waiting + 1] = task
    end
  end
  self.tasks = waiting
  for _, task in ipairs(due) do
    if resume(self, task) then
      self.tasks[#self.tasks + 1] = task
    end
  end
  return #due
end

-- Virtual clock: moves to the next wake-up when nothing is due.
function Scheduler:advance()
  local wake = self:nextWake()
  if self.virtual and wake and wake > self.clock then
    self.clock = wake
  end
end

-- Runs until no task is left (virtual clock only, or real with sleeping).
function Scheduler:runUntilIdle(limit)
  local rounds = 0
  while self:busy() do
    rounds = rounds + 1
    if limit and rounds > limit then
      error("tasks still running after " .. limit .. " rounds", 2)
    end
    if self:runDue() == 0 then
      if self.virtual then
        self:advance()
      else
        local wait = self:nextWake() - self:now()
        if wait > 0 then
          files.sleep(wait)
        end
      end
    end
  end
end

return Scheduler
