-- LrMD5: the hexadecimal MD5 digest of a text.

local md5 = require "md5"
local strict = require "strict"

return function()
  return strict.namespace("LrMD5", {
    digest = function(text)
      return md5.sumhexa(text)
    end,
  })
end
