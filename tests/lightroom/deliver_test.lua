-- The list and export service against the stand-in catalogue: which
-- requests run, how the shoot's photos are found, the photo records and
-- their fingerprints, and the export's answers, folder and settings.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"
local cjson = require "cjson"

local NOW = 1714550400 -- 2024-05-01 08:00:00 UTC
local PREFIX = "moravend-deliver-"

local function session(catalog, options)
  options = options or {}
  options.catalog = catalog
  options.now = options.now or NOW
  return t.session(options)
end

local function request(s, id, fields, suffix)
  fields.id = fields.id or id
  if fields.at == nil then
    fields.at = NOW
  end
  return t.writeFile(s.pluginDir .. "/requests/" .. id .. (suffix or ("." .. (fields.kind or "x") .. ".json")),
    t.encode(fields))
end

local function answer(s, name)
  return t.readJson(s.pluginDir .. "/answers/" .. name .. ".json")
end

local function process(s)
  s:call("Deliver", "processRequests")
end

local function uuids(list)
  local out = {}
  for i, p in ipairs(list.photos) do
    out[i] = p.uuid
  end
  return out
end

local function catalogOf(list, extra)
  local photos = {}
  for i, p in ipairs(list) do
    photos[i] = t.photo(p)
  end
  local c = { photos = photos }
  for k, v in pairs(extra or {}) do
    c[k] = v
  end
  return c
end

t.case("a request runs only when fresh, an object with a plain id; every read one is deleted", function()
  local cases = {
    { name = "d300", fields = { kind = "list", at = NOW - 300 }, answered = true },
    { name = "d301", fields = { kind = "list", at = NOW - 301 }, answered = false },
    { name = "dfuture", fields = { kind = "list", at = NOW + 60 }, answered = true },
    { name = "dnoat", fields = { kind = "list", at = false }, answered = false },
    { name = "dtextat", fields = { kind = "list", at = "1714550400" }, answered = true },
    { name = "dbadat", fields = { kind = "list", at = { 1 } }, answered = false },
    { name = "dunknown", fields = { kind = "other" }, answered = false },
  }
  local s = session(catalogOf({}))
  for _, c in ipairs(cases) do
    if c.fields.at == false then
      c.fields.at = nil
      local text = t.encode(c.fields):gsub("}$", ',"id":"dnoat"}')
      t.writeFile(s.pluginDir .. "/requests/dnoat.list.json", text)
    else
      request(s, c.name, c.fields)
    end
  end
  local dropped = {
    ["bad1.list.json"] = "{",
    ["bad2.list.json"] = '{"id":"d1","at":1e}',
    ["bad3.list.json"] = "[1,2]",
    ["bad4.list.json"] = t.encode({ kind = "list", at = NOW }),
    ["bad5.list.json"] = t.encode({ id = "../escape", kind = "list", at = NOW }),
    ["bad6.list.json"] = t.encode({ id = "a b", kind = "list", at = NOW }),
    ["bad7.list.json"] = t.encode({ id = "", kind = "list", at = NOW }),
    ["bad8.list.json"] = t.encode({ id = 12, kind = "list", at = NOW }),
    ["bad9.list.json"] = t.encode({ id = "dé", kind = "list", at = NOW }),
  }
  for name, text in pairs(dropped) do
    t.writeFile(s.pluginDir .. "/requests/" .. name, text)
  end
  t.writeFile(s.pluginDir .. "/requests/dx.cancel", "")
  t.writeFile(s.pluginDir .. "/requests/dy.list.tmp", "{")
  process(s)
  local expected = {}
  for _, c in ipairs(cases) do
    if c.answered then
      expected[#expected + 1] = c.name .. ".list.json"
    end
  end
  table.sort(expected)
  t.eq(t.listDir(s.pluginDir .. "/answers"), expected)
  t.eq(t.listDir(s.pluginDir .. "/requests"), { "dx.cancel", "dy.list.tmp" })
  local inPlugin = { "answers", "requests" }
  for _, name in ipairs(t.PLUGIN_FILES) do
    inPlugin[#inPlugin + 1] = name
  end
  table.sort(inPlugin)
  t.eq(t.listDir(s.pluginDir), inPlugin, "no answer outside the answers folder")
  t.eq(t.listDir(s.root .. "/home/.config/Adobe/Lightroom/Modules"), { "moravend.lrplugin" }, "nothing written outside")
end)

t.case("the shoot's photos come from its collections, else the kept names, else the selection", function()
  local photos = {
    { uuid = "t1", fileName = "T1.ARW" }, { uuid = "t2", fileName = "T2.ARW" }, { uuid = "a1", fileName = "A1.ARW" },
    { uuid = "b1", fileName = "B1.ARW" }, { uuid = "x1", fileName = "X1.ARW" }, { uuid = "x2", fileName = "X2.ARW" },
    { uuid = "x3", fileName = "X3.ARW" }, { uuid = "x4", fileName = "X4.ARW" }, { uuid = "m1", fileName = "M1.ARW" },
    { uuid = "k1", fileName = "DSC00002.ARW", taken = "2024-04-30T10:00:00" },
    { uuid = "k2", fileName = "DSC00002.ARW", taken = "2023-01-01T10:00:00" },
  }
  local sets = {
    { name = "moravend", collections = {
      { name = "T", photos = { "t1", "t2" } },
      { name = "T - A", photos = { "a1", "t1" } },
      { name = "T2", photos = { "x1" } },
      { name = "T-A", photos = { "x2" } },
      { name = "T - B", photos = { "b1" } },
    }, collectionSets = { { name = "T", collections = { { name = "T", photos = { "x3" } } } } } },
    { name = "other", collections = { { name = "T", photos = { "x4" } } } },
    { name = "moravend", collections = { { name = "T - C", photos = { "m1", "b1" } } } },
  }
  local cases = {
    { request = { title = "T" }, source = "collection", photos = { "t1", "t2", "a1", "b1", "m1" } },
    { request = { title = "Nothing", keep = { { original_filename = "DSC00002.jpg" }, { original_filename = "NONE.jpg" } },
      shot_on = "2024-05-01" }, source = "selection", photos = { "k1" } },
    { request = { title = "Nothing", keep = { { original_filename = "DSC00002.jpg", captured_at = "2023-01-01T10:00:00" } } },
      source = "selection", photos = { "k2" } },
    { request = { title = "Nothing", keep = { { original_filename = "DSC00002.jpg" } } },
      source = "selected", photos = { "x2", "t1" }, targets = { "x2", "t1" } },
    -- Nothing selected: Lightroom would offer the whole view; the list stays empty.
    { request = { title = "Nothing", keep = {} }, source = "selected", photos = {} },
    { request = {}, source = "selected", photos = {} },
  }
  for i, c in ipairs(cases) do
    local s = session(catalogOf(photos, { collectionSets = sets, targetPhotos = c.targets }))
    c.request.kind = "list"
    request(s, "d" .. i, c.request)
    process(s)
    local got = answer(s, "d" .. i .. ".list")
    t.eq({ got.source, uuids(got) }, { c.source, c.photos }, "case " .. i)
  end
end)

t.case("each listed photo carries its name, edit time, fingerprint and whether its file exists", function()
  local root = t.tempDir()
  local present = t.writeFile(root .. "/present.arw", "raw")
  local s = session(catalogOf({
    { uuid = "u1", fileName = "写真1.ARW", path = present, lastEditTime = 700000000.9 },
    { uuid = "u2", fileName = "P2.DNG", path = root .. "/gone.dng" },
    { uuid = "u3", fileName = "P3.JPG" },
  }, { targetPhotos = { "u1", "u2", "u3" } }))
  request(s, "dlist", { kind = "list" })
  process(s)
  local got = answer(s, "dlist.list")
  local empty = "d41d8cd98f00b204e9800998ecf8427e"
  t.eq(got, { source = "selected", photos = {
    { uuid = "u1", name = "写真1.ARW", edited_at = 700000000 + 978307200, fingerprint = empty, available = true },
    { uuid = "u2", name = "P2.DNG", edited_at = 0, fingerprint = empty, available = false },
    { uuid = "u3", name = "P3.JPG", edited_at = 0, fingerprint = empty, available = false },
  } })
end)

local function md5sum(text)
  local file = t.writeFile(t.tempDir() .. "/flat.txt", text)
  local pipe = assert(io.popen("md5sum '" .. file .. "'"))
  local out = pipe:read("*a")
  pipe:close()
  return out:match("^(%x+)")
end

local function fingerprintOf(settingsJson)
  local s = session({ photos = { cjson.decode('{"uuid":"u","fileName":"F.ARW","developSettings":' .. settingsJson .. "}") },
    targetPhotos = { "u" } })
  request(s, "dfp", { kind = "list" })
  process(s)
  return answer(s, "dfp.list").photos[1].fingerprint
end

t.case("the fingerprint is the MD5 of the flattened settings, blind to order and to zero, empty and false", function()
  local settings = [[{"WhiteBalance":"As Shot","Exposure2012":0.5,"Contrast2012":0,"CameraProfile":"",
    "AutoTone":false,"EnableGrayscale":true,"RedHue":-10,"Look":{"Name":"X","Parameters":{}},
    "ToneCurvePV2012":[0,0,255,255],"Curve":[1,2,3,4,5,6,7,8,9,10,11],"Missing":null}]]
  local flattened = "Curve{1=1;10=10;11=11;2=2;3=3;4=4;5=5;6=6;7=7;8=8;9=9};EnableGrayscale=true;"
    .. "Exposure2012=0.5;Look{Name=X};RedHue=-10;ToneCurvePV2012{3=255;4=255};WhiteBalance=As Shot"
  local expected = md5sum(flattened)
  t.eq(fingerprintOf(settings), expected)
  local reordered = [[{"Curve":[1,2,3,4,5,6,7,8,9,10,11],"ToneCurvePV2012":[0,0,255,255],"RedHue":-10,
    "Look":{"Parameters":{},"Name":"X"},"EnableGrayscale":true,"Exposure2012":0.5,"WhiteBalance":"As Shot",
    "NewSetting":0,"NewText":"","NewFlag":false,"NewGroup":{"Inner":0}}]]
  t.eq(fingerprintOf(reordered), expected, "order and defaults")
  t.truthy(fingerprintOf(settings:gsub("0%.5", "0.6")) ~= expected, "an edit changes it")
end)

local function exportCatalog(root, photo_defs)
  local list = {}
  for i, photo_def in ipairs(photo_defs) do
    local p = { uuid = photo_def.uuid, fileName = photo_def.fileName, developSettings = photo_def.developSettings,
      renderError = photo_def.renderError, renderDelay = photo_def.renderDelay }
    if photo_def.content then
      p.path = t.writeFile(root .. "/src/" .. photo_def.fileName, photo_def.content)
    end
    list[i] = p
  end
  return catalogOf(list)
end

local function folderName(id)
  return PREFIX .. os.date("%Y%m%d-%H%M%S", NOW) .. "-" .. id
end

t.case("an export renders the found photos into its own folder with the fixed settings", function()
  local root = t.tempDir()
  local s = session(exportCatalog(root, {
    { uuid = "u1", fileName = "A.ARW", content = "jpeg A", developSettings = { Exposure2012 = 1 } },
    { uuid = "u2", fileName = "B.ARW", renderError = "disk full" },
    { uuid = "u3", fileName = "C.CR2", content = "jpeg C" },
  }))
  local progressSeen = {}
  s.host.hooks.render = function()
    local p = answer(s, "dexp.progress")
    progressSeen[#progressSeen + 1] = p and p.done or "none"
  end
  request(s, "dexp", { kind = "export", uuids = { "u1", "gone", "u2", "u3" } })
  process(s)
  local folder = s.tmpdir .. "/" .. folderName("dexp")
  t.eq(answer(s, "dexp.done"), {
    folder = folder, count = 2, canceled = false,
    failed = { { name = "B.ARW", reason = "disk full" } },
    exported = { { name = "A.ARW", fingerprint = md5sum("Exposure2012=1") },
      { name = "C.CR2", fingerprint = md5sum("") } },
  })
  t.eq(t.listDir(folder), { "A.jpg", "C.jpg" })
  t.eq(t.readFile(folder .. "/C.jpg"), "jpeg C")
  t.eq(progressSeen, { "none", 1, 2 }, "progress answer after every photo")
  t.eq(answer(s, "dexp.progress"), { done = 3, total = 3 })
  local progress = {}
  for _, p in ipairs(s:logged("progress")) do
    progress[#progress + 1] = p.done .. "/" .. p.total
  end
  t.eq(progress, { "1/3", "2/3", "3/3" })
  t.eq(s:logged("progressScope")[1].title, "moravend に 3枚を書き出しています")
  t.eq(s:logged("functionContext")[1].name, "moravend-deliver")
  local sessions = s:logged("exportSession")
  t.eq(#sessions, 1)
  t.eq(sessions[1].settings, {
    LR_exportServiceProvider = "com.adobe.ag.export.file",
    LR_export_destinationType = "specificFolder",
    LR_export_destinationPathPrefix = folder,
    LR_export_useSubfolder = false,
    LR_export_postProcessing = "doNothing",
    LR_collisionHandling = "rename",
    LR_format = "JPEG",
    LR_jpeg_quality = 1,
    LR_jpeg_useLimitSize = false,
    LR_export_colorSpace = "sRGB",
    LR_export_bitDepth = 8,
    LR_size_doConstrain = false,
    LR_size_userWantsConstrain = false,
    LR_outputSharpeningOn = false,
    LR_useWatermark = false,
    LR_renamingTokensOn = false,
    LR_extensionCase = "lowercase",
    LR_reimportExportedPhoto = false,
    LR_includeVideoFiles = false,
  })
end)

t.case("an export with nothing to show answers count 0 and leaves no folder", function()
  local cases = {
    { name = "no id in the catalogue", uuids = { "x", "y" }, failed = {} },
    { name = "no ids", uuids = nil, failed = {} },
    { name = "every render fails", uuids = { "u1", "u2" },
      failed = { { name = "A.ARW", reason = "bad raw" }, { name = "B.ARW", reason = "source file is missing: nil" } } },
  }
  for i, c in ipairs(cases) do
    local root = t.tempDir()
    local s = session(exportCatalog(root, {
      { uuid = "u1", fileName = "A.ARW", renderError = "bad raw" }, { uuid = "u2", fileName = "B.ARW" },
    }))
    local id = "dempty" .. i
    request(s, id, { kind = "export", uuids = c.uuids })
    process(s)
    t.eq(answer(s, id .. ".done"), { count = 0, failed = c.failed, canceled = false }, c.name)
    t.eq(t.listDir(s.tmpdir), {}, c.name)
  end
end)

t.case("a cancel file stops the export after the current photo and removes its folder", function()
  local root = t.tempDir()
  local s = session(exportCatalog(root, {
    { uuid = "u1", fileName = "A.ARW", renderError = "bad raw" },
    { uuid = "u2", fileName = "B.ARW", content = "b" },
    { uuid = "u3", fileName = "C.ARW", content = "c" },
    { uuid = "u4", fileName = "D.ARW", content = "d" },
  }))
  local renders = 0
  s.host.hooks.render = function()
    renders = renders + 1
    if renders == 2 then
      t.writeFile(s.pluginDir .. "/requests/dcancel.cancel", "")
    end
  end
  request(s, "dcancel", { kind = "export", uuids = { "u1", "u2", "u3", "u4" } })
  process(s)
  t.eq(renders, 2)
  t.eq(answer(s, "dcancel.done"), { count = 0, failed = { { name = "A.ARW", reason = "bad raw" } }, canceled = true })
  t.eq(answer(s, "dcancel.progress"), { done = 2, total = 4 })
  t.eq(t.listDir(s.tmpdir), {})
  t.eq(t.listDir(s.pluginDir .. "/requests"), {})
end)

t.case("two exports in one second get folders of their own", function()
  local root = t.tempDir()
  local s = session(exportCatalog(root, {
    { uuid = "u1", fileName = "A.ARW", content = "a", renderDelay = 2 },
    { uuid = "u2", fileName = "B.ARW", renderError = "bad raw" },
  }))
  request(s, "dfirst", { kind = "export", uuids = { "u1" } })
  request(s, "dsecond", { kind = "export", uuids = { "u2" } })
  process(s)
  t.eq(answer(s, "dfirst.done").folder, s.tmpdir .. "/" .. folderName("dfirst"))
  t.eq(answer(s, "dsecond.done").count, 0)
  t.eq(t.listDir(s.tmpdir), { folderName("dfirst") })
  t.eq(t.listDir(s.tmpdir .. "/" .. folderName("dfirst")), { "A.jpg" })
end)

t.case("a failing export answers with its error, and a list is not held up by an export", function()
  local root = t.tempDir()
  local s = session(exportCatalog(root, {
    { uuid = "u1", fileName = "A.ARW", content = "a", renderDelay = 5 },
  }))
  s.host.hooks.render = function(rendition)
    -- The folder vanishes under the export.
    s.host.namespaces.LrFileUtils.delete(rendition.session.settings.LR_export_destinationPathPrefix)
  end
  request(s, "dexport", { kind = "export", uuids = { "u1" } })
  request(s, "dlist", { kind = "list" })
  process(s)
  local done = answer(s, "dexport.done")
  t.eq(type(done.error), "string")
  t.truthy(done.error:find("export destination is not a folder", 1, true), done.error)
  t.eq(answer(s, "dlist.list"), { source = "selected", photos = {} })
  local moves = {}
  for _, m in ipairs(s:logged("move")) do
    moves[#moves + 1] = m.to:match("[^/]*$")
  end
  t.eq(moves, { "dlist.list.json", "dexport.done.json" })
end)

t.case("a list reads its metadata in one batch call per kind", function()
  local list, members = {}, {}
  for i = 1, 120 do
    list[i] = { uuid = "u" .. i, fileName = "P" .. i .. ".ARW", lastEditTime = i }
    members[i] = "u" .. i
  end
  local s = session(catalogOf(list, { collectionSets = { { name = "moravend", collections = { { name = "T", photos = members } } } } }))
  request(s, "dbig", { kind = "list", title = "T" })
  process(s)
  local got = answer(s, "dbig.list")
  t.eq(#got.photos, 120)
  t.eq(got.photos[120].edited_at, 120 + 978307200)
  local batches = {}
  for _, b in ipairs(s:logged("batch")) do
    batches[#batches + 1] = b.method .. ":" .. b.photos
  end
  t.eq(batches, { "batchGetRawMetadata:120", "batchGetFormattedMetadata:120" })
  t.eq({ s.host.counts.getRawMetadata, s.host.counts.getFormattedMetadata, s.host.counts.getDevelopSettings },
    { nil, nil, 120 })
  t.eq(s.host.counts.yield, 2, "gives way after every 50 photos")
end)

t.run()
