-- Applying a selection in the stand-in catalogue: the confirmation's texts
-- and buttons, what is written, the collection, the bezel, the menu, and
-- what happens to pending files that cannot be read.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"

local UNDO = "moravend の選定を反映"

local function photos(list)
  local out = {}
  for i, p in ipairs(list) do
    out[i] = t.photo(p)
  end
  return out
end

local function pending(s, name, selection)
  t.writeFile(s.pluginDir .. "/pending/" .. name, type(selection) == "string" and selection or t.encode(selection))
end

local function byUuid(state)
  local out = {}
  for _, p in ipairs(state.photos) do
    out[p.uuid] = p
  end
  return out
end

local function keep(name, rating, comment, extra)
  local p = { original_filename = name, status = "keep", rating = rating, comment = comment }
  for k, v in pairs(extra or {}) do
    p[k] = v
  end
  return p
end

-- A shoot with stars, a comment, a conflict, a rejected photo, 31 missing
-- names and one name with two candidates.
local function bigCase(answer)
  local catalog = photos({
    { uuid = "A", fileName = "A.ARW", taken = "2024-05-01T10:00:00" },
    { uuid = "B", fileName = "B.ARW", taken = "2024-05-01T10:01:00" },
    { uuid = "C", fileName = "C.ARW", taken = "2024-05-01T10:02:00", caption = "old" },
    { uuid = "D", fileName = "D.ARW", taken = "2024-05-01T10:03:00", rating = 4 },
    { uuid = "E", fileName = "E.ARW", taken = "2024-05-01T10:04:00", rating = 2 },
    { uuid = "R", fileName = "R.ARW", taken = "2024-05-01T10:05:00" },
    { uuid = "X1", fileName = "AMB.ARW", taken = "2024-05-01T09:00:00" },
    { uuid = "X2", fileName = "AMB.ARW", taken = "2024-05-02T09:00:00" },
  })
  local selection = {
    project_title = "春の撮影",
    project_id = "p1",
    selector = { name = "山田" },
    photos = {
      keep("A.jpg", 5, "いいね"), keep("B.jpg", 5), keep("C.jpg", 3, ""), keep("D.jpg", 1), keep("E.jpg"),
      { original_filename = "R.jpg", status = "reject", rating = 2, comment = "no" },
    },
  }
  local missing = {}
  for i = 1, 31 do
    local name = string.format("M%02d.jpg", i)
    selection.photos[#selection.photos + 1] = keep(name)
    if i <= 30 then
      missing[#missing + 1] = name
    end
  end
  selection.photos[#selection.photos + 1] = keep("AMB.jpg", 2)
  local s = t.session({ catalog = { photos = catalog }, answers = { confirm = { answer } } })
  pending(s, "p1.json", selection)
  return s, table.concat(missing, ", ")
end

t.case("the confirmation lists stars, comments, missing and undecided names and conflicts", function()
  local s, missing = bigCase("cancel")
  t.eq(s:call("Apply", "processPending"), true)
  local confirms = s:logged("confirm")
  t.eq(#confirms, 1)
  t.eq(confirms[1].message, "「春の撮影」の選定を反映します")
  t.eq(confirms[1].info, table.concat({
    "山田 さんがのこした写真: 37枚(★5が2枚・★3が1枚・★2が1枚・★1が1枚)",
    "カタログの元の写真に★を付けます: 5枚",
    "ひとことは「説明」欄に入れます: 1枚",
    "コレクション「moravend」にまとめます。写真のコピーはしません。",
    "",
    "カタログに無い 31枚: " .. missing .. " ほか 1枚",
    "",
    "同じ名前の別の写真があって決められない 1枚(何もしません): AMB.jpg",
    "",
    "すでに別の★が付いている写真が 1枚あります。",
  }, "\n"))
  t.eq(confirms[1].buttons, { "★を上書きして反映", "やめる", "★が無い写真だけ反映" })
end)

t.case("cancel writes nothing, and the pending file is gone all the same", function()
  local s = bigCase("cancel")
  local before = s:state()
  s:call("Apply", "processPending")
  t.eq(s:logged("write"), {})
  t.eq(s:state(), before)
  t.eq(t.listDir(s.pluginDir .. "/pending"), {})
end)

t.case("overwrite sets every differing star; the third button only rates unrated photos", function()
  local runs = {
    { answer = "ok", ratings = { A = 5, B = 5, C = 3, D = 1, E = 2 }, rated = 4 },
    { answer = "other", ratings = { A = 5, B = 5, C = 3, D = 4, E = 2 }, rated = 3 },
  }
  for _, run in ipairs(runs) do
    local s = bigCase(run.answer)
    s:call("Apply", "processPending")
    local state = byUuid(s:state())
    local got = {}
    for uuid in pairs(run.ratings) do
      got[uuid] = state[uuid].rating
    end
    t.eq(got, run.ratings, run.answer)
    t.eq(state.R.rating, nil, "rejected photo")
    t.eq({ state.X1.rating, state.X2.rating }, {}, "undecided name")
    t.eq(state.A.caption, "いいね")
    t.eq(state.C.caption, "old", "an empty comment adds nothing")
    local writes = s:logged("write")
    t.eq({ #writes, writes[1].name, writes[2].name }, { 2, UNDO, UNDO })
    t.eq(s:state().collectionSets, {
      { name = "moravend", collectionSets = {}, collections = { { name = "春の撮影 - 山田", photos = { "A", "B", "C", "D", "E" } } } },
    })
    local bezels = s:logged("bezel")
    t.eq(#bezels, 1)
    t.eq({ bezels[1].message, bezels[1].fadeDelay }, { "5枚を反映しました(★を付けた写真 " .. run.rated .. "枚)", 4 })
    t.eq(s:logged("view")[1].module, "library")
    t.eq(s:logged("activeSources")[1].sources, { "春の撮影 - 山田" })
    -- The view changes a second after the writing, as its own undo step.
    t.truthy(bezels[1].t - writes[2].t >= 1, "the view change waits a second")
  end
end)

t.case("a kept rating of 0 over a rated photo is a conflict and overwriting clears the stars", function()
  local s = t.session({
    catalog = { photos = photos({
      { uuid = "a", fileName = "A.ARW", rating = 3 }, { uuid = "b", fileName = "B.ARW" },
    }) },
    answers = { confirm = { "★を上書きして反映" } },
  })
  pending(s, "s.json", { project_title = "T", photos = { keep("A.jpg", 0), keep("B.jpg", 0) } })
  s:call("Apply", "processPending")
  local confirm = s:logged("confirm")[1]
  t.truthy(confirm.info:find("すでに別の★が付いている写真が 1枚あります。", 1, true), confirm.info)
  t.truthy(not confirm.info:find("(★", 1, true), "no star counts for rating 0")
  local state = byUuid(s:state())
  t.eq({ state.a.rating, state.b.rating }, { 0, nil })
  t.eq(s:logged("bezel")[1].message, "2枚を反映しました(★を付けた写真 1枚)")
end)

t.case("a comment is appended after a line feed unless the caption already holds it", function()
  local s = t.session({
    catalog = { photos = photos({
      { uuid = "a", fileName = "A.ARW", caption = "Great shot here" },
      { uuid = "b", fileName = "B.ARW", caption = "first" },
      { uuid = "c", fileName = "C.ARW" },
    }) },
  })
  pending(s, "s.json", { project_title = "T", photos = {
    keep("A.jpg", nil, "shot"), keep("B.jpg", nil, "second"), keep("C.jpg", nil, "only"),
    -- Two kept files of one stem reach the same catalogue photo: both comments stay.
    keep("C.png", nil, "also"),
  } })
  s:call("Apply", "processPending")
  local state = byUuid(s:state())
  t.eq({ state.a.caption, state.b.caption, state.c.caption }, { "Great shot here", "first\nsecond", "only\nalso" })
  t.eq(s:logged("bezel")[1].message, "3枚を反映しました(★を付けた写真 0枚)", "each photo counted once")
end)

t.case("titles and chooser names name the collection and the first line", function()
  local cases = {
    { selection = { project_title = "T", photos = { keep("A.jpg") } },
      collection = "T", first = "相手がのこした写真: 1枚", message = "「T」の選定を反映します" },
    { selection = { project_title = "T", photos = { { original_filename = "Z.jpg", status = "reject", selector_id = "42" }, keep("A.jpg") } },
      collection = "T - 42", first = "42 さんがのこした写真: 1枚" },
    { selection = { project_title = "T", selector = { name = "Ann" }, photos = { keep("A.jpg", nil, nil, { selector_id = "x" }) } },
      collection = "T - Ann", first = "Ann さんがのこした写真: 1枚" },
    { selection = { project_id = "p9", photos = { keep("A.jpg") } },
      collection = "p9", message = "「p9」の選定を反映します" },
    { selection = { photos = { keep("A.jpg") } }, collection = "moravend" },
    { selection = { project_title = "", project_id = "p9", photos = { keep("A.jpg") } },
      collection = "", message = "「」の選定を反映します" },
  }
  for i, c in ipairs(cases) do
    local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) } })
    pending(s, "s.json", c.selection)
    s:call("Apply", "processPending")
    local confirm = s:logged("confirm")[1]
    if c.first then
      t.eq(confirm.info:match("^[^\n]*"), c.first, "case " .. i)
    end
    if c.message then
      t.eq(confirm.message, c.message, "case " .. i)
    end
    t.eq(s:state().collectionSets[1].collections[1].name, c.collection, "case " .. i)
  end
end)

t.case("only text members name the collection, as the programs print it", function()
  -- Each member in turn holds a number, a boolean, a text or an empty text.
  local values = {
    { value = 12 }, { value = true }, { value = "X", text = true }, { value = "", text = true },
  }
  local members = {
    { set = function(sel, v) sel.project_title = v end, name = function(v) return v .. "" end, other = "p9" },
    { set = function(sel, v) sel.project_title = nil; sel.project_id = v end,
      name = function(v) return v .. "" end, other = "moravend" },
    { set = function(sel, v) sel.selector = { name = v } end, name = function(v) return "p9 - " .. v end, other = "p9" },
    { set = function(sel, v) sel.photos[1].selector_id = v end, name = function(v) return "p9 - " .. v end, other = "p9" },
  }
  for i, m in ipairs(members) do
    for _, v in ipairs(values) do
      local selection = { project_id = "p9", photos = { keep("A.jpg") } }
      m.set(selection, v.value)
      local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) } })
      pending(s, "s.json", selection)
      s:call("Apply", "processPending")
      local want = v.text and m.name(v.value) or m.other
      t.eq(s:state().collectionSets[1].collections[1].name, want, "member " .. i .. ", " .. tostring(v.value))
    end
  end
end)

t.case("applying again reuses the set and the collection", function()
  local s = t.session({ catalog = { photos = photos({
    { uuid = "a", fileName = "A.ARW" }, { uuid = "b", fileName = "B.ARW" },
  }) } })
  pending(s, "1.json", { project_title = "T", photos = { keep("A.jpg", 2) } })
  s:call("Apply", "processPending")
  pending(s, "2.json", { project_title = "T", photos = { keep("A.jpg", 2), keep("B.jpg", 1) } })
  s:call("Apply", "processPending")
  t.eq(s:state().collectionSets, {
    { name = "moravend", collectionSets = {}, collections = { { name = "T", photos = { "a", "b" } } } },
  })
end)

t.case("nothing kept, or nothing found, ends with its own dialog", function()
  local cases = {
    { selection = { project_title = "T", photos = { { original_filename = "A.jpg", status = "reject" } } },
      dialog = { message = "「T」", info = "のこす写真がありません。", style = "info" } },
    { selection = { project_title = "T", photos = {} },
      dialog = { message = "「T」", info = "のこす写真がありません。", style = "info" } },
    { selection = { project_title = "T", photos = { keep("NOPE.jpg", 3) } },
      dialog = { message = "「T」の写真がカタログに見つかりません",
        info = "元の写真がこのカタログに入っているか確かめてください。\n書き出すときにファイル名を変えていると見つかりません(例: 元の名前のまま書き出した DSC00002.jpg なら DSC00002.ARW と結び付きます)。",
        style = "warning" } },
  }
  for i, c in ipairs(cases) do
    local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) } })
    pending(s, "s.json", c.selection)
    t.eq(s:call("Apply", "processPending"), true)
    local messages = s:logged("message")
    t.eq(#messages, 1, "case " .. i)
    t.eq({ message = messages[1].message, info = messages[1].info, style = messages[1].style }, c.dialog, "case " .. i)
    t.eq(s:logged("confirm"), {}, "case " .. i)
    t.eq(s:logged("write"), {}, "case " .. i)
    t.eq(t.listDir(s.pluginDir .. "/pending"), {}, "case " .. i)
  end
end)

t.case("only pending .json files are taken; none leaves processPending false", function()
  local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) } })
  t.eq(s:call("Apply", "processPending"), false, "no pending folder")
  local selection = t.encode({ project_title = "T", photos = { keep("A.jpg") } })
  pending(s, "a.tmp", selection)
  pending(s, "b.json.bad", selection)
  pending(s, "sub.json/inner.json", selection)
  t.eq(s:call("Apply", "processPending"), false)
  t.eq(s:logged("confirm"), {})
end)

t.case("a pending file that cannot be read is shown once, set aside as .bad, and blocks nothing", function()
  local cases = {
    { text = '{"photos":[1,}', detail = "選定ファイルを読めません(14 文字目)" },
    { text = '{"project_title":"T"}', detail = "moravend の選定ファイルではありません" },
    { text = '"just text"', detail = "moravend の選定ファイルではありません" },
  }
  for _, c in ipairs(cases) do
    local s = t.session({
      catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) },
      answers = { openPanel = { "" } },
    })
    pending(s, "s.json", c.text)
    t.writeFile(s.pluginDir .. "/pending/s.json.bad", "older")
    pending(s, "t.json", { project_title = "T", photos = { keep("A.jpg", 1) } })
    t.eq(s:call("Apply", "processPending"), true)
    local messages = s:logged("message")
    t.eq(#messages, 1, c.text)
    t.eq({ messages[1].message, messages[1].info, messages[1].style },
      { "moravend の選定を反映できませんでした", c.detail, "critical" }, c.text)
    t.eq(#s:logged("write"), 2, "the next file is still applied")
    t.eq(t.listDir(s.pluginDir .. "/pending"), { "s.json.bad" })
    t.eq(t.readFile(s.pluginDir .. "/pending/s.json.bad"), c.text)
    -- Shown once: the next pass finds nothing, and the menu opens its picker.
    t.eq(s:call("Apply", "processPending"), false)
    s:call("Apply", "fromMenu")
    t.eq(#s:logged("message"), 1)
    t.eq(#s:logged("openPanel"), 1)
  end
end)

t.case("an error while applying is shown and the next pending file still runs", function()
  local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) } })
  pending(s, "1.json", { project_title = "T", photos = { keep("A.jpg", 1) } })
  pending(s, "2.json", { project_title = "U", photos = { keep("A.jpg", 2) } })
  -- Another task holds write access for 35 seconds: the first selection gives
  -- up after 30, the second gets it.
  local catalog = s.host.catalog
  s.host.scheduler:spawn(function()
    catalog:withWriteAccessDo("other", function()
      s.host.namespaces.LrTasks.sleep(35)
    end)
  end, "holder")
  local passed = s:call("Apply", "processPending")
  t.eq(passed, true)
  local messages = s:logged("message")
  t.eq(#messages, 1)
  t.eq(messages[1].message, "moravend の選定を反映できませんでした")
  t.truthy(messages[1].info:find("write access", 1, true), messages[1].info)
  t.eq(byUuid(s:state()).a.rating, 2)
end)

t.case("two passes at once apply each pending file once and show no error", function()
  local s = t.session({ catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" }, { uuid = "b", fileName = "B.ARW" } }) } })
  pending(s, "1.json", { project_title = "T", photos = { keep("A.jpg", 1) } })
  pending(s, "2.json", { project_title = "U", photos = { keep("B.jpg", 2) } })
  local apply = s:module("Apply")
  for i = 1, 2 do
    s.host.scheduler:spawn(function()
      apply.processPending()
    end, "pass " .. i)
  end
  s:run()
  t.eq(#s:logged("confirm"), 2)
  t.eq(s:logged("message"), {})
  t.eq(s:logged("taskError"), {})
end)

t.case("the menu applies what is pending, else lets the user pick a file", function()
  local selection = { project_title = "T", photos = { keep("A.jpg", 4) } }
  local catalog = { photos = photos({ { uuid = "a", fileName = "A.ARW" } }) }

  local s = t.session({ catalog = catalog })
  pending(s, "s.json", selection)
  s:call("Apply", "fromMenu")
  t.eq(s:logged("openPanel"), {})
  t.eq(#s:logged("write"), 2)

  local picked = t.writeFile(t.tempDir() .. "/selection.json", t.encode(selection))
  s = t.session({ catalog = catalog, answers = { openPanel = { picked } } })
  s:call("Apply", "fromMenu")
  local panels = s:logged("openPanel")
  t.eq(#panels, 1)
  t.eq({ panels[1].title, panels[1].canChooseFiles, panels[1].canChooseDirectories,
    panels[1].allowsMultipleSelection, panels[1].fileTypes },
    { "moravend の選定ファイル(selection.json)を選ぶ", true, false, false, "json" })
  t.eq(byUuid(s:state()).a.rating, 4)
  t.truthy(t.exists(picked), "the picked file stays")

  s = t.session({ catalog = catalog })
  s:call("Apply", "fromMenu")
  t.eq(#s:logged("openPanel"), 1)
  t.eq(s:logged("confirm"), {})
end)

t.case("kept names are searched 100 stems at a time and read in one batch per kind", function()
  local list, selection = {}, { project_title = "T", photos = {} }
  for i = 1, 150 do
    list[i] = { uuid = "u" .. i, fileName = string.format("IMG_%04d.CR2", i) }
    selection.photos[i] = keep(string.format("IMG_%04d.jpg", i), 1)
  end
  local s = t.session({ catalog = { photos = photos(list) } })
  pending(s, "s.json", selection)
  s:call("Apply", "processPending")
  local searches = s:logged("findPhotos")
  t.eq(#searches, 2)
  local _, spaces = searches[1].value:gsub(" ", "")
  t.eq({ spaces + 1, select(2, searches[2].value:gsub(" ", "")) + 1 }, { 100, 50 })
  t.truthy(searches[1].value:find("IMG_0001 IMG_0002", 1, true), "stems keep their case")
  local batches = {}
  for _, b in ipairs(s:logged("batch")) do
    batches[#batches + 1] = b.method .. ":" .. b.photos
  end
  t.eq(batches, { "batchGetRawMetadata:150", "batchGetFormattedMetadata:150" })
  t.eq({ s.host.counts.getRawMetadata, s.host.counts.getFormattedMetadata }, {})
  t.eq(s:logged("bezel")[1].message, "150枚を反映しました(★を付けた写真 150枚)")
end)

t.run()
