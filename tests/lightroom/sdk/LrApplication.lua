-- LrApplication: the one open catalogue.

local strict = require "strict"

return function(host)
  return strict.namespace("LrApplication", {
    activeCatalog = function()
      return host.catalog
    end,
  })
end
