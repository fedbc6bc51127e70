-- Answers the desktop program's list and export requests. The desktop
-- program writes them into "requests"; the answers go into "answers". The
-- export settings are fixed here: with the export dialog in between, settings
-- hidden in the dialog did not take effect.

local LrApplication = import "LrApplication"
local LrDate = import "LrDate"
local LrExportSession = import "LrExportSession"
local LrFileUtils = import "LrFileUtils"
local LrFunctionContext = import "LrFunctionContext"
local LrMD5 = import "LrMD5"
local LrPathUtils = import "LrPathUtils"
local LrProgressScope = import "LrProgressScope"
local LrTasks = import "LrTasks"

local Apply = require "Apply"
local Json = require "Json"
local Match = require "Match"

local Deliver = {}

-- The set that Apply files selections into is the one searched here.
Deliver.COLLECTION_SET = Apply.COLLECTION_SET
Deliver.FOLDER_PREFIX = "moravend-deliver-"
-- Lightroom times count from 2001-01-01 00:00:00 UTC.
Deliver.LIGHTROOM_EPOCH = 978307200
Deliver.REQUEST_LIFETIME = 300
local YIELD_EVERY = 50

-- Full-size JPEG at the top quality, files keeping their names.
function Deliver.exportSettings(folder)
  return {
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
  }
end

local function now()
  return LrDate.currentTime() + Deliver.LIGHTROOM_EPOCH
end

local function pluginChild(name)
  return LrPathUtils.child(_PLUGIN.path, name)
end

local function sortedKeys(t)
  local keys = {}
  for k in pairs(t) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(a, b)
    return tostring(a) < tostring(b)
  end)
  return keys
end

-- Settings at 0, empty or false are left out: a Lightroom update can add new
-- settings at those defaults, which must not count as an edit.
local function flatten(settings)
  local items = {}
  for _, key in ipairs(sortedKeys(settings)) do
    local value = settings[key]
    local kind = type(value)
    if kind == "table" then
      local inner = flatten(value)
      if #inner > 0 then
        items[#items + 1] = tostring(key) .. "{" .. table.concat(inner, ";") .. "}"
      end
    elseif (kind == "number" and value ~= 0) or (kind == "string" and value ~= "") or value == true then
      items[#items + 1] = tostring(key) .. "=" .. tostring(value)
    end
  end
  return items
end

-- The develop-settings fingerprint: edits are judged by the settings
-- themselves, since the last-edit time does not move when settings are
-- synchronised to many photos at once.
function Deliver.fingerprint(photo)
  return LrMD5.digest(table.concat(flatten(photo:getDevelopSettings() or {}), ";"))
end

local function writeAnswer(name, value)
  local folder = pluginChild("answers")
  LrFileUtils.createAllDirectories(folder)
  local temporary = LrPathUtils.child(folder, name .. ".tmp")
  local final = LrPathUtils.child(folder, name .. ".json")
  local file, message = io.open(temporary, "wb")
  if not file then
    error(message, 0)
  end
  file:write(Json.encode(value))
  file:close()
  if LrFileUtils.exists(final) then
    LrFileUtils.delete(final)
  end
  LrFileUtils.move(temporary, final)
  -- Judged by the files, not by what move returns.
  if LrFileUtils.exists(final) ~= "file" or LrFileUtils.exists(temporary) then
    error("cannot move " .. temporary .. " to " .. final, 0)
  end
end

local function startsWith(text, prefix)
  return text:sub(1, #prefix) == prefix
end

local function collectionPhotos(catalog, title)
  local photos, seen = {}, {}
  for _, set in ipairs(catalog:getChildCollectionSets()) do
    if set:getName() == Deliver.COLLECTION_SET then
      for _, collection in ipairs(set:getChildCollections()) do
        local name = collection:getName()
        if name == title or startsWith(name, title .. " - ") then
          for _, photo in ipairs(collection:getPhotos()) do
            if not seen[photo] then
              seen[photo] = true
              photos[#photos + 1] = photo
            end
          end
        end
      end
    end
  end
  return photos
end

local function selectionPhotos(catalog, request)
  local keep = {}
  if type(request.keep) == "table" then
    for _, photo in ipairs(request.keep) do
      if type(photo) == "table" and type(photo.original_filename) == "string" then
        keep[#keep + 1] = photo
      end
    end
  end
  local photos, seen = {}, {}
  if #keep == 0 then
    return photos
  end
  local result = Match.match(keep, Apply.loadCatalogEntries(catalog, keep), Apply.shotOnTime(request))
  for _, pair in ipairs(result.matched) do
    for _, entry in ipairs(pair.entries) do
      if not seen[entry.photo] then
        seen[entry.photo] = true
        photos[#photos + 1] = entry.photo
      end
    end
  end
  return photos
end

-- The shoot's photos: its collections, else the client's kept names, else
-- whatever is selected in Lightroom. With nothing selected, getTargetPhotos
-- gives every photo in view (the whole filmstrip), which is not the shoot:
-- then the list is empty.
local function shootPhotos(catalog, request)
  local title = request.title
  if title == nil then
    title = ""
  end
  local photos = collectionPhotos(catalog, tostring(title))
  if #photos > 0 then
    return photos, "collection"
  end
  photos = selectionPhotos(catalog, request)
  if #photos > 0 then
    return photos, "selection"
  end
  if catalog:getTargetPhoto() == nil then
    return {}, "selected"
  end
  return catalog:getTargetPhotos(), "selected"
end

local function list(request)
  local catalog = LrApplication.activeCatalog()
  local photos, source = shootPhotos(catalog, request)
  local answer = {}
  if #photos > 0 then
    local raw = catalog:batchGetRawMetadata(photos, { "uuid", "path", "lastEditTime" })
    local formatted = catalog:batchGetFormattedMetadata(photos, { "fileName" })
    for i, photo in ipairs(photos) do
      local r, f = raw[photo] or {}, formatted[photo] or {}
      local editedAt = 0
      if r.lastEditTime ~= nil then
        editedAt = math.floor(r.lastEditTime + Deliver.LIGHTROOM_EPOCH)
      end
      answer[i] = {
        uuid = r.uuid,
        name = f.fileName,
        edited_at = editedAt,
        fingerprint = Deliver.fingerprint(photo),
        available = r.path ~= nil and LrFileUtils.exists(r.path) and true or false,
      }
      if i % YIELD_EVERY == 0 then
        LrTasks.yield()
      end
    end
  end
  writeAnswer(request.id .. ".list", { source = source, photos = answer })
end

local function export(request)
  local id = request.id
  local catalog = LrApplication.activeCatalog()
  local photos, fingerprints = {}, {}
  for _, uuid in ipairs(type(request.uuids) == "table" and request.uuids or {}) do
    local photo = catalog:findPhotoByUuid(uuid)
    if photo then
      photos[#photos + 1] = photo
      fingerprints[uuid] = Deliver.fingerprint(photo)
    end
  end
  if #photos == 0 then
    writeAnswer(id .. ".done", { count = 0, failed = {}, canceled = false })
    return
  end
  -- The request id keeps two exports of one second apart: a shared folder
  -- would be deleted under the other by an empty or cancelled one.
  local folder = LrPathUtils.child(LrPathUtils.getStandardFilePath("temp"),
    Deliver.FOLDER_PREFIX .. LrDate.timeToUserFormat(LrDate.currentTime(), "%Y%m%d-%H%M%S") .. "-" .. id)
  LrFileUtils.createAllDirectories(folder)
  local cancelFile = LrPathUtils.child(pluginChild("requests"), id .. ".cancel")
  local count, failed, exported, canceled = 0, {}, {}, false
  LrFunctionContext.callWithContext("moravend-deliver", function(context)
    local scope = LrProgressScope({
      title = "moravend に " .. #photos .. "枚を書き出しています",
      functionContext = context,
    })
    local session = LrExportSession({
      photosToExport = photos,
      exportSettings = Deliver.exportSettings(folder),
    })
    -- Never left with a break: the session would go on exporting in the
    -- background. Stop-if-canceled ends it at the next rendition.
    for rendition in session:renditions({
      progressScope = scope,
      renderProgressPortion = 1,
      stopIfCanceled = true,
    }) do
      local success, message = rendition:waitForRender()
      local name = rendition.photo:getFormattedMetadata("fileName")
      if success then
        count = count + 1
        exported[#exported + 1] = {
          name = name,
          fingerprint = fingerprints[rendition.photo:getRawMetadata("uuid")],
        }
      else
        failed[#failed + 1] = { name = name, reason = tostring(message) }
      end
      writeAnswer(id .. ".progress", { done = count + #failed, total = #photos })
      if LrFileUtils.exists(cancelFile) then
        scope:cancel()
      end
    end
    canceled = scope:isCanceled()
    scope:done()
  end)
  if LrFileUtils.exists(cancelFile) then
    LrFileUtils.delete(cancelFile)
  end
  if canceled or count == 0 then
    LrFileUtils.delete(folder)
    writeAnswer(id .. ".done", { count = 0, failed = failed, canceled = canceled })
    return
  end
  writeAnswer(id .. ".done", {
    folder = folder,
    count = count,
    failed = failed,
    exported = exported,
    canceled = false,
  })
end

local function run(request)
  local ok, message = LrTasks.pcall(function()
    if request.kind == "list" then
      list(request)
    elseif request.kind == "export" then
      export(request)
    end
  end)
  if not ok then
    -- Always answer: without one the desktop program waits until its own
    -- time-out.
    local suffix = request.kind == "list" and ".list" or ".done"
    writeAnswer(request.id .. suffix, { error = tostring(message) })
  end
end

-- The id names the answer files, so only plain names are taken.
local function acceptableId(id)
  return type(id) == "string" and id:match("^[%w_%-]+$") ~= nil
end

local function readRequest(path)
  local file = io.open(path, "rb")
  if not file then
    return false
  end
  local text = file:read("*a")
  file:close()
  return LrTasks.pcall(Json.decode, text)
end

-- Takes every waiting request, deletes it and runs each fresh one in a task
-- of its own. A request that cannot be read is dropped like a stale one: it
-- would otherwise stop every later request, and its sender's wait ends with
-- its own message.
function Deliver.processRequests()
  local folder = pluginChild("requests")
  if LrFileUtils.exists(folder) ~= "directory" then
    return
  end
  local paths = {}
  for path in LrFileUtils.directoryEntries(folder) do
    if path:sub(-5) == ".json" then
      paths[#paths + 1] = path
    end
  end
  for _, path in ipairs(paths) do
    local ok, request = readRequest(path)
    if LrFileUtils.exists(path) then
      LrFileUtils.delete(path)
    end
    if ok and type(request) == "table" and acceptableId(request.id) then
      local at = tonumber(request.at) or 0
      if now() - at <= Deliver.REQUEST_LIFETIME then
        LrTasks.startAsyncTask(function()
          run(request)
        end, "moravend " .. request.id)
      end
    end
  end
end

return Deliver
