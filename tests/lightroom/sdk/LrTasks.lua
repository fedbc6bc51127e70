-- LrTasks: asynchronous tasks, sleeps scaled by the host's time scale, and a
-- protected call whose body may yield (5.1's pcall cannot be yielded across).

local strict = require "strict"

local function inTask(call)
  if coroutine.running() == nil then
    error("LrTasks." .. call .. " must be called from a task", 3)
  end
end

-- Runs body in a coroutine of its own and passes its yields on to the
-- scheduler, so that sleeping and yielding work inside the protected call.
local function protected(body, ...)
  local co = coroutine.create(body)
  local result = { coroutine.resume(co, ...) }
  while true do
    if not result[1] then
      return false, result[2]
    end
    if coroutine.status(co) == "dead" then
      return true, unpack(result, 2, table.maxn(result))
    end
    result = { coroutine.resume(co, coroutine.yield(unpack(result, 2, table.maxn(result)))) }
  end
end

return function(host)
  return strict.namespace("LrTasks", {
    startAsyncTask = function(body, name)
      host.scheduler:spawn(body, name)
    end,
    sleep = function(seconds)
      inTask("sleep")
      coroutine.yield("sleep", seconds * host.scale)
    end,
    yield = function()
      inTask("yield")
      host.counts.yield = (host.counts.yield or 0) + 1
      coroutine.yield("yield")
    end,
    pcall = function(body, ...)
      inTask("pcall")
      return protected(body, ...)
    end,
    -- For the stand-in's own use (function contexts, write actions).
    _protected = protected,
  })
end
