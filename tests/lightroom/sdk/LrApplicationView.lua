-- LrApplicationView: module switches are logged as view changes.

local strict = require "strict"

return function(host)
  return strict.namespace("LrApplicationView", {
    switchToModule = function(name)
      host:log({ kind = "view", module = name })
    end,
  })
end
