-- Deterministic JSON for the stand-in's own files (state.json, log.jsonl):
-- object keys sorted, empty tables written as [] unless marked as objects.

local jsonout = {}

local OBJECT = {}

-- Marks a table to be written as an object even when empty.
function jsonout.object(t)
  return setmetatable(t or {}, OBJECT)
end

local function quote(s)
  return '"' .. s:gsub('[%z\1-\31"\\\127]', function(c)
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

local encode

local function isArray(t)
  if getmetatable(t) == OBJECT then
    return false
  end
  if next(t) == nil then
    return true
  end
  local n = 0
  for k in pairs(t) do
    if type(k) ~= "number" then
      return false
    end
    n = n + 1
  end
  return n == #t
end

encode = function(v)
  local kind = type(v)
  if kind == "table" then
    local parts = {}
    if isArray(v) then
      for i = 1, #v do
        parts[i] = encode(v[i])
      end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = {}
    for k in pairs(v) do
      keys[#keys + 1] = k
    end
    table.sort(keys, function(a, b)
      return tostring(a) < tostring(b)
    end)
    for i, k in ipairs(keys) do
      parts[i] = quote(tostring(k)) .. ":" .. encode(v[k])
    end
    return "{" .. table.concat(parts, ",") .. "}"
  elseif kind == "number" then
    if v ~= v or v == math.huge or v == -math.huge then
      return "null"
    end
    if v == math.floor(v) and math.abs(v) < 2 ^ 53 then
      return string.format("%.0f", v)
    end
    return string.format("%.17g", v)
  elseif kind == "boolean" then
    return tostring(v)
  elseif kind == "string" then
    return quote(v)
  end
  return "null"
end

jsonout.encode = encode

return jsonout
