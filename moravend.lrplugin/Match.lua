-- Matching the client's file names to catalogue photos. Camera sequence
-- numbers repeat from shoot to shoot, so a name alone is not enough: the
-- capture time decides, to the second when the client's copy carries it,
-- else within a week of the shoot. Anything still undecided is left alone.

local Match = {}

-- How far a candidate's capture time may lie from the shoot's time.
Match.WINDOW = 7 * 86400

-- A file name without its last extension, lower-cased.
function Match.stem(name)
  local stem = name:match("^(.*)%.[^.]*$") or name
  return stem:lower()
end

local function isPreferredFormat(entry)
  return entry.format == "RAW" or entry.format == "DNG"
end

-- The entries a wanted photo may go onto: no virtual copies, and the RAW or
-- DNG files when there are any.
local function candidatesFor(entries)
  local real, preferred = {}, {}
  for _, entry in ipairs(entries or {}) do
    if not entry.isVirtual then
      real[#real + 1] = entry
      if isPreferredFormat(entry) then
        preferred[#preferred + 1] = entry
      end
    end
  end
  if #preferred > 0 then
    return preferred
  end
  return real
end

local function exactFor(want, candidates)
  local exact = {}
  if type(want.captured_at) ~= "string" then
    return exact
  end
  local second = want.captured_at:sub(1, 19)
  for _, entry in ipairs(candidates) do
    if type(entry.iso) == "string" and entry.iso:sub(1, 19) == second then
      exact[#exact + 1] = entry
    end
  end
  return exact
end

-- The middle of the collected times; with few of them the shoot date's noon
-- is the better guess when there is one.
local function anchorFrom(times, shotOn)
  table.sort(times)
  local middle = times[math.ceil(#times / 2)]
  if #times >= 5 then
    return middle
  end
  if shotOn ~= nil then
    return shotOn
  end
  return middle
end

local function nearTo(candidates, anchor)
  local near = {}
  for _, entry in ipairs(candidates) do
    if anchor == nil or entry.time == nil
        or math.abs(entry.time - anchor) <= Match.WINDOW then
      near[#near + 1] = entry
    end
  end
  return near
end

-- Several near candidates still decide when they are one photo imported
-- more than once: all with the same capture time.
local function samePhoto(entries)
  local time = entries[1].time
  if time == nil then
    return false
  end
  for _, entry in ipairs(entries) do
    if entry.time ~= time then
      return false
    end
  end
  return true
end

-- wanted: list of { original_filename, captured_at? }; byStem: stem -> list of
-- catalogue entries; shotOn: Lightroom time of the shoot date's noon or nil.
-- Returns { matched = { { want, entries } }, missing = { names }, ambiguous = { names } }.
function Match.match(wanted, byStem, shotOn)
  local result = { matched = {}, missing = {}, ambiguous = {} }
  local undecided, times = {}, {}
  for _, want in ipairs(wanted) do
    local candidates = candidatesFor(byStem[Match.stem(want.original_filename)])
    local exact = exactFor(want, candidates)
    if #candidates == 0 then
      result.missing[#result.missing + 1] = want.original_filename
    elseif #exact > 0 then
      result.matched[#result.matched + 1] = { want = want, entries = exact }
    else
      undecided[#undecided + 1] = { want = want, candidates = candidates }
      if #candidates == 1 and candidates[1].time ~= nil then
        times[#times + 1] = candidates[1].time
      end
    end
  end
  local anchor = anchorFrom(times, shotOn)
  for _, open in ipairs(undecided) do
    local near = nearTo(open.candidates, anchor)
    if #near == 1 or (#near > 1 and samePhoto(near)) then
      result.matched[#result.matched + 1] = { want = open.want, entries = near }
    else
      result.ambiguous[#result.ambiguous + 1] = open.want.original_filename
    end
  end
  return result
end

return Match
