-- The stand-in's own promises, which the plug-in's tests and the native
-- side's journeys rely on: strict namespaces, write actions, protected calls
-- that may yield, the file-name search, renders, dialogs and the state form.

local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. here .. "/sdk/?.lua;" .. package.path
local t = require "support"

local function raises(body, fragment, label)
  local ok, message = pcall(body)
  t.truthy(not ok, (label or fragment) .. ": no error")
  t.truthy(tostring(message):find(fragment, 1, true), (label or fragment) .. ": " .. tostring(message))
end

-- Runs body as a task of the session and returns its results.
local function inTask(s, body)
  local results
  local before = #s:logged("taskError")
  s.host.scheduler:spawn(function()
    results = { body() }
  end, "sdk test")
  s:run()
  local errors = s:logged("taskError")
  if #errors > before then
    error(errors[#errors].message, 2)
  end
  return unpack(results or {})
end

t.case("calls outside the plug-in's set raise an error naming them", function()
  local s = t.session({ catalog = { photos = { t.photo({ uuid = "a", fileName = "A.ARW" }) } } })
  local ns = s.host.namespaces
  raises(function() return ns.LrDialogs.presentModalDialog end, "LrDialogs.presentModalDialog")
  raises(function() return ns.LrPathUtils.getStandardFilePath("desktop") end, "only \"temp\"")
  raises(function() return s.host.catalog.getAllPhotos end, "LrCatalog:getAllPhotos")
  local photo = s.host.catalog:findPhotoByUuid("a")
  raises(function() return photo:getRawMetadata("keywords") end, "getRawMetadata(\"keywords\")")
  raises(function() return ns.LrTasks.sleep(1) end, "must be called from a task")
  raises(function() return ns.LrDate.timeFromComponents(2024, 1, 1, 0, 0, 0, "UTC") end, "\"local\"")
end)

t.case("catalogue writes need a write action; a new collection waits for its end", function()
  local s = t.session({ catalog = { photos = { t.photo({ uuid = "a", fileName = "A.ARW" }) } } })
  local catalog = s.host.catalog
  local photo = catalog:findPhotoByUuid("a")
  raises(function() photo:setRawMetadata("rating", 3) end, "outside catalog:withWriteAccessDo")
  raises(function() catalog:createCollectionSet("x", nil, true) end, "outside catalog:withWriteAccessDo")
  local collection
  raises(function()
    inTask(s, function()
      catalog:withWriteAccessDo("one", function()
        local set = catalog:createCollectionSet("moravend", nil, true)
        collection = catalog:createCollection("T", set, true)
        collection:addPhotos({ photo })
      end)
    end)
  end, "cannot be used until the action ends")
  inTask(s, function()
    catalog:withWriteAccessDo("two", function()
      collection:addPhotos({ photo })
    end)
  end)
  t.eq(s:state().collectionSets, { { name = "moravend", collectionSets = {}, collections = { { name = "T", photos = { "a" } } } } })
end)

t.case("LrTasks.pcall lets its body sleep and yield", function()
  local s = t.session({})
  local tasks = s.host.namespaces.LrTasks
  local ok, a, b = inTask(s, function()
    return tasks.pcall(function(x)
      tasks.sleep(2)
      tasks.yield()
      return x, "done"
    end, 7)
  end)
  t.eq({ ok, a, b }, { true, 7, "done" })
  t.eq(s.host.scheduler:now(), 2)
  local failed, message = inTask(s, function()
    return tasks.pcall(function()
      tasks.sleep(1)
      error("stop", 0)
    end)
  end)
  t.eq({ failed, message }, { false, "stop" })
end)

t.case("the file-name search finds any word as a case-insensitive part of the name", function()
  local s = t.session({ catalog = { photos = {
    t.photo({ uuid = "a", fileName = "DSC00002.ARW" }), t.photo({ uuid = "b", fileName = "xdsc00002-2.jpg" }),
    t.photo({ uuid = "c", fileName = "IMG_1.CR2" }), t.photo({ uuid = "d", fileName = "other.arw" }),
  } } })
  local found = s.host.catalog:findPhotos({ searchDesc = { criteria = "filename", operation = "any", value = "dsc00002 img_1", value2 = "" } })
  local ids = {}
  for i, p in ipairs(found) do
    ids[i] = p:getRawMetadata("uuid")
  end
  t.eq(ids, { "a", "b", "c" })
  raises(function()
    s.host.catalog:findPhotos({ searchDesc = { criteria = "filename", operation = "all", value = "x" } })
  end, "only a filename search")
end)

t.case("with nothing selected the target photos are every photo in view and there is no target photo", function()
  local all = { t.photo({ uuid = "a", fileName = "A.ARW" }), t.photo({ uuid = "b", fileName = "B.ARW" }) }
  local cases = {
    { targets = nil, photos = { "a", "b" }, first = nil },
    { targets = { "b" }, photos = { "b" }, first = "b" },
  }
  for i, c in ipairs(cases) do
    local catalog = t.session({ catalog = { photos = all, targetPhotos = c.targets } }).host.catalog
    local uuids = {}
    for j, photo in ipairs(catalog:getTargetPhotos()) do
      uuids[j] = photo:getRawMetadata("uuid")
    end
    local first = catalog:getTargetPhoto()
    t.eq({ uuids, first and first:getRawMetadata("uuid") }, { c.photos, c.first }, "case " .. i)
  end
end)

t.case("renders copy the source file, renaming on a taken name", function()
  local root = t.tempDir()
  local src = t.writeFile(root .. "/a.arw", "pixels")
  local s = t.session({ catalog = { photos = {
    t.photo({ uuid = "a", fileName = "A.ARW", path = src }), t.photo({ uuid = "b", fileName = "A.DNG", path = src }),
  } } })
  local ns = s.host.namespaces
  local dest = t.mkdirs(root .. "/out")
  local results = inTask(s, function()
    local session = ns.LrExportSession({
      photosToExport = { s.host.catalog:findPhotoByUuid("a"), s.host.catalog:findPhotoByUuid("b") },
      exportSettings = { LR_export_destinationPathPrefix = dest },
    })
    local out = {}
    for rendition in session:renditions({}) do
      local ok, path = rendition:waitForRender()
      out[#out + 1] = tostring(ok) .. " " .. path:match("[^/]*$")
    end
    return out
  end)
  t.eq(results, { "true A.jpg", "true A-2.jpg" })
  t.eq(t.readFile(dest .. "/A-2.jpg"), "pixels")
end)

t.case("confirm answers come in order, by result or button text", function()
  local s = t.session({ answers = { confirm = { "やめる", "other", "ok", "nonsense" } } })
  local dialogs = s.host.namespaces.LrDialogs
  t.eq(dialogs.confirm("m", "i", "はい", "やめる", "別"), "cancel")
  t.eq(dialogs.confirm("m", "i", "はい", "やめる", "別"), "other")
  t.eq(dialogs.confirm("m", "i", "はい", "やめる"), "ok")
  raises(function() dialogs.confirm("m", "i", "はい", "やめる") end, "matches no button")
  t.eq(dialogs.confirm("m", "i", "はい", "やめる"), "ok", "the first button when none is left")
  t.eq(s:logged("confirm")[1].buttons, { "はい", "やめる", "別" })
end)

t.case("the catalogue comes back in its own form", function()
  local data = {
    photos = {
      { uuid = "a", fileName = "A.ARW", path = "/x/A.ARW", fileFormat = "RAW", isVirtualCopy = false,
        dateTimeOriginal = 700000000, dateTimeOriginalISO8601 = "2023-03-07T12:00:00", rating = 2,
        caption = "c", lastEditTime = 700000100.5, developSettings = { Exposure2012 = 0.5, Curve = { 1, 2 } },
        renderError = "e", renderDelay = 1 },
      { uuid = "b", fileName = "B.ARW", fileFormat = "RAW" },
    },
    collectionSets = { { name = "moravend", collections = { { name = "T", photos = { "a", "b" } } },
      collectionSets = { { name = "inner", collections = {}, collectionSets = {} } } } },
    targetPhotos = { "b" },
  }
  local s = t.session({ catalog = data })
  local text = t.encode(s:state())
  t.truthy(text:find('"developSettings":{"Curve":[1,2],"Exposure2012":0.5}', 1, true), text)
  local cjson = require "cjson"
  t.eq(cjson.decode(text), data)
end)

t.run()
