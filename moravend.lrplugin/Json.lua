-- JSON reader and writer for the exchange files. Lightroom's Lua has none, and
-- this module needs nothing of the SDK, so plain Lua can load it too.

local Json = {}

local function fail(pos)
  error("選定ファイルを読めません(" .. pos .. " 文字目)", 0)
end

-- Space, tab, line feed, carriage return, vertical tab, form feed.
local function skip(s, i)
  local j = s:find("[^ \t\n\r\v\f]", i)
  return j or #s + 1
end

local function utf8(cp)
  if cp < 0x80 then
    return string.char(cp)
  elseif cp < 0x800 then
    return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
  elseif cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000),
      0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000),
    0x80 + math.floor(cp / 0x1000) % 0x40,
    0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- The four hexadecimal digits of a \u escape whose backslash is at i, or nil.
-- Exactly four digits: tonumber alone would also take blanks, signs and "0x".
local function hex4(s, i)
  if s:sub(i, i + 1) ~= "\\u" then
    return nil
  end
  local digits = s:sub(i + 2, i + 5)
  if not digits:match("^%x%x%x%x$") then
    return nil
  end
  return tonumber(digits, 16)
end

local simple = {
  ['"'] = '"', ["\\"] = "\\", ["/"] = "/",
  b = "\b", f = "\f", n = "\n", r = "\r", t = "\t",
}

local function readString(s, start)
  local parts = {}
  local i = start + 1
  while true do
    local j = s:find('["\\]', i)
    if not j then
      fail(start)
    end
    parts[#parts + 1] = s:sub(i, j - 1)
    if s:sub(j, j) == '"' then
      return table.concat(parts), j + 1
    end
    local c = s:sub(j + 1, j + 1)
    if c == "u" then
      local cp = hex4(s, j)
      if not cp then
        fail(j)
      end
      i = j + 6
      if cp >= 0xD800 and cp <= 0xDBFF then
        local low = nil
        if s:sub(i, i + 1) == "\\u" then
          low = hex4(s, i)
          if not low then
            fail(i)
          end
        end
        if low and low >= 0xDC00 and low <= 0xDFFF then
          cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00)
          i = i + 6
        else
          -- A high surrogate without its low half: the replacement
          -- character, never bytes that are not UTF-8.
          cp = 0xFFFD
        end
      elseif cp >= 0xDC00 and cp <= 0xDFFF then
        cp = 0xFFFD
      end
      parts[#parts + 1] = utf8(cp)
    elseif simple[c] then
      parts[#parts + 1] = simple[c]
      i = j + 2
    else
      fail(j)
    end
  end
end

local readValue

local function readObject(s, start)
  local result = {}
  local i = skip(s, start + 1)
  if s:sub(i, i) == "}" then
    return result, i + 1
  end
  while true do
    i = skip(s, i)
    if s:sub(i, i) ~= '"' then
      fail(i)
    end
    local key
    key, i = readString(s, i)
    i = skip(s, i)
    if s:sub(i, i) ~= ":" then
      fail(i)
    end
    local value
    value, i = readValue(s, i + 1)
    result[key] = value
    i = skip(s, i)
    local c = s:sub(i, i)
    if c == "}" then
      return result, i + 1
    elseif c ~= "," then
      fail(i)
    end
    i = i + 1
  end
end

local function readArray(s, start)
  local result = {}
  local i = skip(s, start + 1)
  if s:sub(i, i) == "]" then
    return result, i + 1
  end
  while true do
    local value
    value, i = readValue(s, i)
    if value ~= nil then
      result[#result + 1] = value
    end
    i = skip(s, i)
    local c = s:sub(i, i)
    if c == "]" then
      return result, i + 1
    elseif c ~= "," then
      fail(i)
    end
    i = i + 1
  end
end

local function readNumber(s, i)
  local text = s:match("^-?%d+%.?%d*[eE]?[+-]?%d*", i)
  if not text then
    fail(i)
  end
  local n = tonumber(text)
  if not n then
    -- "1e" or "-2e+" match the shape but are not numbers.
    fail(i)
  end
  return n, i + #text
end

readValue = function(s, i)
  i = skip(s, i)
  local c = s:sub(i, i)
  if c == "{" then
    return readObject(s, i)
  elseif c == "[" then
    return readArray(s, i)
  elseif c == '"' then
    return readString(s, i)
  elseif s:sub(i, i + 3) == "true" then
    return true, i + 4
  elseif s:sub(i, i + 4) == "false" then
    return false, i + 5
  elseif s:sub(i, i + 3) == "null" then
    return nil, i + 4
  end
  return readNumber(s, i)
end

-- The first JSON value of the text; what follows it is not looked at.
function Json.decode(s)
  local value = readValue(s, 1)
  return value
end

local function quote(s)
  -- Explicit byte ranges: a locale's class of control characters may also
  -- take bytes of 0x80 and above and break UTF-8 text.
  return '"' .. s:gsub('[%z\1-\31"\\]', function(c)
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

local encodeValue

local function encodeTable(t)
  local parts = {}
  if t[1] ~= nil or next(t) == nil then
    local i = 1
    while t[i] ~= nil do
      parts[i] = encodeValue(t[i])
      i = i + 1
    end
    return "[" .. table.concat(parts, ",") .. "]"
  end
  for k, v in pairs(t) do
    parts[#parts + 1] = quote(tostring(k)) .. ":" .. encodeValue(v)
  end
  return "{" .. table.concat(parts, ",") .. "}"
end

encodeValue = function(v)
  local kind = type(v)
  if kind == "table" then
    return encodeTable(v)
  elseif kind == "number" then
    if v == math.floor(v) then
      return string.format("%.0f", v)
    end
    return tostring(v)
  elseif kind == "boolean" then
    return v and "true" or "false"
  end
  return quote(tostring(v))
end

-- Compact JSON text of a plain value.
function Json.encode(v)
  return encodeValue(v)
end

return Json
