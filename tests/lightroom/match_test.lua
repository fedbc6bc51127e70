-- Matching kept file names to catalogue photos, one table of catalogues and
-- what each wanted name goes onto.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"
package.path = t.pluginSource .. "/?.lua;" .. package.path

local Match = require "Match"

local DAY = 86400
local T0 = t.lrTime("2024-05-01T12:00:00")

-- Catalogue entries: { id, fileName, format, virtual, at (seconds from T0) or
-- nil, iso override }.
local function entry(id, fileName, options)
  options = options or {}
  local e = { photo = id, fileName = fileName, format = options.format or "RAW", isVirtual = options.virtual or false }
  if options.at then
    e.time = T0 + options.at
    e.iso = os.date("!%Y-%m-%dT%H:%M:%S", e.time + t.EPOCH)
  end
  return e
end

local function byStem(entries)
  local table_ = {}
  for _, e in ipairs(entries) do
    local s = Match.stem(e.fileName)
    table_[s] = table_[s] or {}
    table_[s][#table_[s] + 1] = e
  end
  return table_
end

local function iso(offset)
  return os.date("!%Y-%m-%dT%H:%M:%S", T0 + offset + t.EPOCH)
end

-- What a match result says, in names: matched "name=id+id", missing, ambiguous.
local function summary(result)
  local matched = {}
  for _, pair in ipairs(result.matched) do
    local ids = {}
    for _, e in ipairs(pair.entries) do
      ids[#ids + 1] = e.photo
    end
    matched[#matched + 1] = pair.want.original_filename .. "=" .. table.concat(ids, "+")
  end
  return { matched = matched, missing = result.missing, ambiguous = result.ambiguous }
end

-- Five names with one candidate each, taken around T0 + offset.
local function singles(offset)
  local list, wanted = {}, {}
  for i = 1, 5 do
    list[i] = entry("s" .. i, "S" .. i .. ".ARW", { at = offset + i * 60 })
    wanted[i] = { original_filename = "S" .. i .. ".jpg" }
  end
  return list, wanted
end

local function join(...)
  local out = {}
  for _, list in ipairs({ ... }) do
    for _, v in ipairs(list) do
      out[#out + 1] = v
    end
  end
  return out
end

local single5, want5 = singles(30 * DAY)
local single4 = { single5[1], single5[2], single5[3], single5[4] }
local want4 = { want5[1], want5[2], want5[3], want5[4] }

local cases = {
  {
    name = "the same second wins over the other photo of that name",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 400 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg", captured_at = iso(400 * DAY) .. ".50" } },
    expected = { matched = { "DSC00002.jpg=b" }, missing = {}, ambiguous = {} },
  },
  {
    name = "without a capture time the photo within 7 days of the shoot date's noon wins",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 400 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg" } },
    shotOn = T0 + 2 * DAY,
    expected = { matched = { "DSC00002.jpg=a" }, missing = {}, ambiguous = {} },
  },
  {
    name = "a capture time that meets no photo falls back to the window",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 400 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg", captured_at = iso(5) } },
    shotOn = T0,
    expected = { matched = { "DSC00002.jpg=a" }, missing = {}, ambiguous = {} },
  },
  {
    name = "both within the window: ambiguous",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 3 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg" } },
    shotOn = T0,
    expected = { matched = {}, missing = {}, ambiguous = { "DSC00002.jpg" } },
  },
  {
    name = "neither within the window: ambiguous",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 400 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg" } },
    shotOn = T0 + 100 * DAY,
    expected = { matched = {}, missing = {}, ambiguous = { "DSC00002.jpg" } },
  },
  {
    name = "no shoot date and different capture times: ambiguous",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 400 * DAY }) },
    wanted = { { original_filename = "DSC00002.jpg" } },
    expected = { matched = {}, missing = {}, ambiguous = { "DSC00002.jpg" } },
  },
  {
    name = "the window's edge: 7 days exactly is near, one second more is not",
    catalogue = {
      entry("a", "E.ARW", { at = 7 * DAY }), entry("b", "E.ARW", { at = -7 * DAY - 1 }),
    },
    wanted = { { original_filename = "E.jpg" } },
    shotOn = T0,
    expected = { matched = { "E.jpg=a" }, missing = {}, ambiguous = {} },
  },
  {
    name = "five single-candidate names anchor the shoot over its date",
    catalogue = join(single5, { entry("near", "D.ARW", { at = 31 * DAY }), entry("dated", "D.ARW", { at = 0 }) }),
    wanted = join(want5, { { original_filename = "D.jpg" } }),
    shotOn = T0,
    expected = {
      matched = { "S1.jpg=s1", "S2.jpg=s2", "S3.jpg=s3", "S4.jpg=s4", "S5.jpg=s5", "D.jpg=near" },
      missing = {}, ambiguous = {},
    },
  },
  {
    name = "four single-candidate names are too few: the shoot date anchors",
    catalogue = join(single4, { entry("near", "D.ARW", { at = 31 * DAY }), entry("dated", "D.ARW", { at = 0 }) }),
    wanted = join(want4, { { original_filename = "D.jpg" } }),
    shotOn = T0,
    expected = {
      matched = { "D.jpg=dated" },
      missing = {}, ambiguous = { "S1.jpg", "S2.jpg", "S3.jpg", "S4.jpg" },
    },
  },
  {
    name = "few single-candidate names and no shoot date: their middle anchors",
    catalogue = { entry("s1", "S1.ARW", { at = 0 }), entry("s2", "S2.ARW", { at = DAY }),
      entry("near", "D.ARW", { at = 2 * DAY }), entry("far", "D.ARW", { at = 60 * DAY }) },
    wanted = { { original_filename = "S1.jpg" }, { original_filename = "S2.jpg" }, { original_filename = "D.jpg" } },
    expected = { matched = { "S1.jpg=s1", "S2.jpg=s2", "D.jpg=near" }, missing = {}, ambiguous = {} },
  },
  {
    name = "the same photo imported twice (equal capture times) gets both",
    catalogue = { entry("a", "DSC00002.ARW", { at = 0 }), entry("b", "DSC00002.ARW", { at = 0 }) },
    wanted = { { original_filename = "DSC00002.jpg" } },
    expected = { matched = { "DSC00002.jpg=a+b" }, missing = {}, ambiguous = {} },
  },
  {
    name = "RAW and DNG files are preferred over JPEG files",
    catalogue = {
      entry("jpg", "DSC00002.JPG", { format = "JPG", at = 0 }), entry("raw", "DSC00002.ARW", { at = 0 }),
      entry("jpg2", "DSC00003.JPG", { format = "JPG", at = 0 }), entry("dng", "DSC00003.dng", { format = "DNG", at = 0 }),
      entry("only", "DSC00004.JPG", { format = "JPG", at = 0 }),
    },
    wanted = { { original_filename = "DSC00002.jpg" }, { original_filename = "DSC00003.jpg" }, { original_filename = "DSC00004.jpg" } },
    expected = { matched = { "DSC00002.jpg=raw", "DSC00003.jpg=dng", "DSC00004.jpg=only" }, missing = {}, ambiguous = {} },
  },
  {
    name = "virtual copies never get anything; only virtual copies is missing",
    catalogue = {
      entry("master", "A.ARW", { at = 0 }), entry("copy", "A.ARW", { at = 99 * DAY, virtual = true }),
      entry("copy2", "B.ARW", { at = 0, virtual = true }),
    },
    wanted = { { original_filename = "A.jpg" }, { original_filename = "B.jpg" } },
    expected = { matched = { "A.jpg=master" }, missing = { "B.jpg" }, ambiguous = {} },
  },
  {
    name = "names compare by stem without letter case; unknown names are missing",
    catalogue = { entry("a", "dsc00002.arw", { at = 0 }), entry("b", "DSC00002-1.ARW", { at = 0 }),
      entry("c", "x.y.ARW", { at = 0 }) },
    wanted = { { original_filename = "DSC00002.jpg" }, { original_filename = "DSC09999.jpg" },
      { original_filename = "X.Y.jpeg" }, { original_filename = "x" } },
    expected = { matched = { "DSC00002.jpg=a", "X.Y.jpeg=c" }, missing = { "DSC09999.jpg", "x" }, ambiguous = {} },
  },
  {
    name = "a candidate without a capture time counts as near and leaves two undecided",
    catalogue = { entry("timed", "A.ARW", { at = 0 }), entry("untimed", "A.ARW") },
    wanted = { { original_filename = "A.jpg" } },
    shotOn = T0,
    expected = { matched = {}, missing = {}, ambiguous = { "A.jpg" } },
  },
  {
    name = "names decided by the second come before those decided by the window",
    catalogue = { entry("w", "W.ARW", { at = 0 }), entry("x1", "X.ARW", { at = 0 }), entry("x2", "X.ARW", { at = 50 * DAY }) },
    wanted = { { original_filename = "W.jpg" }, { original_filename = "X.jpg", captured_at = iso(50 * DAY) } },
    expected = { matched = { "X.jpg=x2", "W.jpg=w" }, missing = {}, ambiguous = {} },
  },
}

t.case("each wanted name goes onto the right catalogue photos", function()
  for _, c in ipairs(cases) do
    t.eq(summary(Match.match(c.wanted, byStem(c.catalogue), c.shotOn)), c.expected, c.name)
  end
end)

t.case("stems drop the last extension and fold case", function()
  local stems = {
    { "DSC00002.JPG", "dsc00002" }, { "a.b.c", "a.b" }, { "noext", "noext" },
    { ".hidden", "" }, { "写真.JPG", "写真" }, { "trailing.", "trailing" },
  }
  for _, c in ipairs(stems) do
    t.eq(Match.stem(c[1]), c[2], c[1])
  end
  t.eq(Match.WINDOW, 604800)
end)

t.run()
