-- LrProgressScope: Lightroom's progress display; progress is logged.

local strict = require "strict"

return function(host)
  local Scope = strict.class("LrProgressScope", {
    cancel = function(self)
      self.canceled = true
      host:log({ kind = "progressCancel", title = self.title })
    end,
    isCanceled = function(self)
      return self.canceled
    end,
    done = function(self)
      self.finished = true
    end,
    isDone = function(self)
      return self.finished
    end,
    setPortionComplete = function(self, done, total)
      host:log({ kind = "progress", title = self.title, done = done, total = total })
    end,
  })
  local namespace = {}
  setmetatable(namespace, {
    __call = function(_, args)
      local scope = setmetatable({ title = args.title, canceled = false, finished = false }, Scope)
      host:log({ kind = "progressScope", title = args.title })
      if args.functionContext then
        args.functionContext:addCleanupHandler(function()
          scope.finished = true
        end)
      end
      return scope
    end,
    __index = function(_, key)
      error("LrProgressScope." .. tostring(key) .. " is not available in the stand-in Lightroom", 2)
    end,
  })
  return namespace
end
