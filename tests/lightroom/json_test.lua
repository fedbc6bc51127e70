-- The plug-in's JSON codec, loaded with plain require: the reading and
-- writing rules, the decoder's guarded gaps, and a comparison with lua-cjson
-- over seeded random documents.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"
package.path = t.pluginSource .. "/?.lua;" .. package.path

local cjson = require "cjson"
local Json = require "Json"

local REPLACEMENT = "\239\191\189" -- U+FFFD

local function decodeError(text)
  local ok, message = pcall(Json.decode, text)
  if ok then
    return nil
  end
  return message
end

local function at(position)
  return "選定ファイルを読めません(" .. position .. " 文字目)"
end

t.case("decoding gives the value, or the error at the byte where reading failed", function()
  local cases = {
    { '{"a":null,"b":1}', { b = 1 } },
    { "[1,null,2]", { 1, 2 } },
    { '"\\ud83d\\ude00"', "\240\159\152\128" },
    { '"\\u00e9\\u3042"', "é" .. "あ" },
    { '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t' },
    { "[1,2] and more", { 1, 2 } },
    { "\v\f\t\r\n 7", 7 },
    { '{"a":1,"a":2}', { a = 2 } },
    { '{ "k" : [ true , false ] , "n" : -1.5e2 }', { k = { true, false }, n = -150 } },
    { '"raw\1bytes\128"', "raw\1bytes\128" },
    { '"日本語"', "日本語" },
    { "0", 0 },
    { "1.", 1 },
    { "{}", {} },
    { "[]", {} },
    { "null", nil },
    { "trueish", true },
    { '{"a":1,}', at(8) },
    { "tru", at(1) },
    { "   ", at(4) },
    { "", at(1) },
    { '"abc', at(1) },
    { '{"a" 1}', at(6) },
    { "{1:2}", at(2) },
    { "[1 2]", at(4) },
    { '"\\x"', at(2) },
    { "[1,]", at(4) },
    { "-", at(1) },
    -- \u takes exactly four hexadecimal digits.
    { '"\\u 123"', at(2) },
    { '"\\u+123"', at(2) },
    { '"\\u0x12"', at(2) },
    { '"\\u12"', at(2) },
    { '"ab\\u-001"', at(4) },
    -- A surrogate combines only with a following low-surrogate escape.
    { '"\\ud83d"', REPLACEMENT },
    { '"\\ud83dx"', REPLACEMENT .. "x" },
    { '"\\ud83d\\u0041"', REPLACEMENT .. "A" },
    { '"\\ude00"', REPLACEMENT },
    { '"\\ude00\\ud83d"', REPLACEMENT .. REPLACEMENT },
    { '"\\ud83d\\ud83d\\ude00"', REPLACEMENT .. "\240\159\152\128" },
    { '"\\udbff\\udfff"', "\244\143\191\191" },
    { '"\\ud83d\\u12"', at(8) },
    -- A number's text that does not convert is an error, never a nil.
    { "1e", at(1) },
    { "[-2e+]", at(2) },
    { '{"a":1E-}', at(6) },
    { "[1+5]", at(2) },
  }
  for _, c in ipairs(cases) do
    local input, expected = c[1], c[2]
    if type(expected) == "string" and expected:find("選定ファイルを読めません", 1, true) then
      t.eq(decodeError(input), expected, input)
    else
      local ok, value = pcall(Json.decode, input)
      t.truthy(ok, "decoding " .. input .. " failed: " .. tostring(value))
      t.eq(value, expected, input)
    end
  end
end)

t.case("writing gives compact JSON in the plug-in's forms", function()
  local cases = {
    { {}, "[]" },
    { { 1, 2 }, "[1,2]" },
    { 3.0, "3" },
    { 1.5, "1.5" },
    { -0.25, "-0.25" },
    { 978307200, "978307200" },
    { 1e20, "100000000000000000000" },
    { true, "true" },
    { false, "false" },
    { '"\\\n', '"\\u0022\\u005c\\u000a"' },
    { "\0\31\127", '"\\u0000\\u001f\127"' },
    { "日本語 DSC00002.ARW", '"日本語 DSC00002.ARW"' },
    { { a = 1 }, '{"a":1}' },
    { { 1, x = 2 }, "[1]" },
    { { 1, nil, 3 }, "[1]" },
    { { failed = {} }, '{"failed":[]}' },
  }
  for _, c in ipairs(cases) do
    t.eq(Json.encode(c[1]), c[2], t.show(c[1]))
  end
end)

-- Documents ----------------------------------------------------------------

local pieces = { "a", "Z", "0", " ", "/", '"', "\\", "\n", "\t", "\1", "\31", "é", "あ", "😀", "DSC_0001.ARW" }

local function randomString()
  local parts = {}
  for i = 1, math.random(0, 8) do
    parts[i] = pieces[math.random(#pieces)]
  end
  return table.concat(parts)
end

local function randomNumber()
  local kind = math.random(4)
  if kind == 1 then
    return math.random(-1000000, 1000000)
  elseif kind == 2 then
    return math.random(-1000, 1000) / 8
  elseif kind == 3 then
    return math.random(1, 9) * 10 ^ math.random(-20, 20)
  end
  return 0
end

local function randomValue(depth)
  local kind = math.random(depth > 3 and 4 or 7)
  if kind == 1 then
    return randomString()
  elseif kind == 2 then
    return randomNumber()
  elseif kind == 3 then
    return math.random(2) == 1
  elseif kind == 4 then
    return cjson.null
  elseif kind == 5 or kind == 6 then
    local object = {}
    for _ = 1, math.random(0, 5) do
      object[randomString()] = randomValue(depth + 1)
    end
    return object
  end
  local array = {}
  for i = 1, math.random(0, 5) do
    array[i] = randomValue(depth + 1)
  end
  return array
end

local withoutNulls = require("files").withoutNulls

t.case("reading agrees with lua-cjson on random documents, and writing reads back", function()
  math.randomseed(20240501)
  for round = 1, 400 do
    local document = randomValue(0)
    local text = cjson.encode(document)
    local expected = withoutNulls(cjson.decode(text))
    local ok, ours = pcall(Json.decode, text)
    t.truthy(ok, "round " .. round .. ": " .. text .. ": " .. tostring(ours))
    t.eq(ours, expected, "round " .. round .. ": " .. text)
    -- Empty objects come back from the writer as [], the plug-in's empty list.
    if expected ~= nil then
      local back = withoutNulls(cjson.decode(Json.encode(expected)))
      t.eq(back, expected, "round trip " .. round .. ": " .. text)
    end
  end
end)

t.case("any run of \\u escapes reads as well-formed UTF-8", function()
  math.randomseed(7)
  local interesting = { 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF }
  for round = 1, 500 do
    local escapes = {}
    for i = 1, math.random(1, 6) do
      local cp = math.random(3) == 1 and math.random(0, 0xFFFF) or interesting[math.random(#interesting)]
      escapes[i] = string.format(math.random(2) == 1 and "\\u%04x" or "\\u%04X", cp)
      if math.random(6) == 1 then
        escapes[i] = escapes[i] .. "x"
      end
    end
    local text = '"' .. table.concat(escapes) .. '"'
    local ok, value = pcall(Json.decode, text)
    t.truthy(ok, "round " .. round .. ": " .. text)
    t.truthy(t.validUtf8(value), "round " .. round .. ": " .. text .. " gave bytes that are not UTF-8")
  end
end)

t.run()
