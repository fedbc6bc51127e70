-- Namespaces and objects of the stand-in answer only the calls the plug-in
-- is allowed to rely on; anything else raises an error naming the call, so
-- a plug-in that strays from them fails its tests instead of passing here
-- and breaking in Lightroom.

local strict = {}

function strict.namespace(name, members)
  return setmetatable(members, {
    __index = function(_, key)
      error(name .. "." .. tostring(key) .. " is not available in the stand-in Lightroom", 2)
    end,
    __newindex = function(_, key)
      error(name .. "." .. tostring(key) .. " cannot be set", 2)
    end,
  })
end

-- An object class: methods looked up in `methods`, fields in the object.
function strict.class(name, methods)
  return {
    __index = function(_, key)
      local method = methods[key]
      if method == nil then
        error(name .. ":" .. tostring(key) .. " is not available in the stand-in Lightroom", 2)
      end
      return method
    end,
  }
end

return strict
