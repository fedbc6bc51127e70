-- LrFunctionContext: a named context whose cleanup runs when the function
-- ends, also when it fails; progress scopes made in it end with it.

local strict = require "strict"

return function(host)
  local tasks = host.namespaces.LrTasks
  local Context = strict.class("LrFunctionContext", {
    addCleanupHandler = function(self, handler)
      self.cleanups[#self.cleanups + 1] = handler
    end,
  })
  return strict.namespace("LrFunctionContext", {
    callWithContext = function(name, body, ...)
      local context = setmetatable({ name = name, cleanups = {} }, Context)
      host:log({ kind = "functionContext", name = name })
      local result = { tasks._protected(body, context, ...) }
      for i = #context.cleanups, 1, -1 do
        context.cleanups[i]()
      end
      if not result[1] then
        error(result[2], 0)
      end
      return unpack(result, 2, table.maxn(result))
    end,
  })
end
