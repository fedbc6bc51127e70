-- Puts a client's selection onto the photographer's own photos in the open
-- catalogue: stars as ratings, comments into the caption, and every chosen
-- photo into one collection. Nothing is copied or imported, so the
-- photographer's adjustments stay as they are.

local LrApplication = import "LrApplication"
local LrApplicationView = import "LrApplicationView"
local LrDate = import "LrDate"
local LrDialogs = import "LrDialogs"
local LrFileUtils = import "LrFileUtils"
local LrPathUtils = import "LrPathUtils"
local LrTasks = import "LrTasks"

local Json = require "Json"
local Match = require "Match"

local Apply = {}

Apply.UNDO_NAME = "moravend の選定を反映"
Apply.COLLECTION_SET = "moravend"
Apply.SEARCH_CHUNK = 100
Apply.LIST_LIMIT = 30

local WRITE_TIMEOUT = { timeout = 30 }

local function readSelection(path)
  local file, message = io.open(path, "rb")
  if not file then
    error(message, 0)
  end
  local text = file:read("*a")
  file:close()
  local selection = Json.decode(text)
  if type(selection) ~= "table" or type(selection.photos) ~= "table" then
    error("moravend の選定ファイルではありません", 0)
  end
  return selection
end

-- Runs the work; an error becomes the one error dialog of this module.
local function guarded(work)
  local ok, message = LrTasks.pcall(work)
  if not ok then
    LrDialogs.message("moravend の選定を反映できませんでした", tostring(message), "critical")
  end
  return ok
end

local function keptPhotos(selection)
  local kept = {}
  for _, photo in ipairs(selection.photos) do
    if type(photo) == "table" and photo.status == "keep"
        and type(photo.original_filename) == "string" then
      kept[#kept + 1] = photo
    end
  end
  return kept
end

-- The title and the chooser take text members only, as the programs do when
-- they print the collection's name: any other value counts as missing.
local function titleOf(selection)
  if type(selection.project_title) == "string" then
    return selection.project_title
  elseif type(selection.project_id) == "string" then
    return selection.project_id
  end
  return "moravend"
end

local function chooserOf(selection)
  local selector = selection.selector
  if type(selector) == "table" and type(selector.name) == "string" then
    return selector.name
  end
  local first = selection.photos[1]
  if type(first) == "table" and type(first.selector_id) == "string" then
    return first.selector_id
  end
  return nil
end

local function hasRating(photo)
  return type(photo.rating) == "number"
end

local function hasComment(photo)
  return type(photo.comment) == "string" and photo.comment ~= ""
end

local function nameList(names)
  local shown = {}
  for i = 1, math.min(#names, Apply.LIST_LIMIT) do
    shown[i] = names[i]
  end
  local text = table.concat(shown, ", ")
  if #names > Apply.LIST_LIMIT then
    text = text .. " ほか " .. (#names - Apply.LIST_LIMIT) .. "枚"
  end
  return text
end

local function starCounts(kept)
  local counts = {}
  for _, photo in ipairs(kept) do
    if hasRating(photo) then
      counts[photo.rating] = (counts[photo.rating] or 0) + 1
    end
  end
  local parts = {}
  for rating = 5, 1, -1 do
    if counts[rating] then
      parts[#parts + 1] = "★" .. rating .. "が" .. counts[rating] .. "枚"
    end
  end
  return parts
end

local function countConflicts(matched)
  local conflicts = 0
  for _, pair in ipairs(matched) do
    if hasRating(pair.want) then
      for _, entry in ipairs(pair.entries) do
        local current = entry.rating or 0
        if current ~= 0 and current ~= pair.want.rating then
          conflicts = conflicts + 1
        end
      end
    end
  end
  return conflicts
end

local function confirmDetail(chooser, kept, result, conflicts)
  local lines = {}
  local first = (chooser and (chooser .. " さんが") or "相手が")
    .. "のこした写真: " .. #kept .. "枚"
  local stars = starCounts(kept)
  if #stars > 0 then
    first = first .. "(" .. table.concat(stars, "・") .. ")"
  end
  lines[#lines + 1] = first
  lines[#lines + 1] = "カタログの元の写真に★を付けます: " .. #result.matched .. "枚"
  local comments = 0
  for _, photo in ipairs(kept) do
    if hasComment(photo) then
      comments = comments + 1
    end
  end
  if comments > 0 then
    lines[#lines + 1] = "ひとことは「説明」欄に入れます: " .. comments .. "枚"
  end
  lines[#lines + 1] = "コレクション「" .. Apply.COLLECTION_SET .. "」にまとめます。写真のコピーはしません。"
  if #result.missing > 0 then
    lines[#lines + 1] = ""
    lines[#lines + 1] = "カタログに無い " .. #result.missing .. "枚: " .. nameList(result.missing)
  end
  if #result.ambiguous > 0 then
    lines[#lines + 1] = ""
    lines[#lines + 1] = "同じ名前の別の写真があって決められない " .. #result.ambiguous
      .. "枚(何もしません): " .. nameList(result.ambiguous)
  end
  if conflicts > 0 then
    lines[#lines + 1] = ""
    lines[#lines + 1] = "すでに別の★が付いている写真が " .. conflicts .. "枚あります。"
  end
  return table.concat(lines, "\n")
end

-- The two write actions: a collection made in an action cannot be used
-- before that action ends, so the photos go in with the second one.
local function write(catalog, matched, collectionName, overwrite)
  local collection
  local rated, noted, seen = 0, {}, {}
  catalog:withWriteAccessDo(Apply.UNDO_NAME, function()
    local set = catalog:createCollectionSet(Apply.COLLECTION_SET, nil, true)
    collection = catalog:createCollection(collectionName, set, true)
    for _, pair in ipairs(matched) do
      local want = pair.want
      for _, entry in ipairs(pair.entries) do
        local current = entry.rating or 0
        if hasRating(want) and current ~= want.rating and (overwrite or current == 0) then
          entry.photo:setRawMetadata("rating", want.rating)
          entry.rating = want.rating
          rated = rated + 1
        end
        if hasComment(want) then
          local caption = entry.caption or ""
          if not caption:find(want.comment, 1, true) then
            if caption == "" then
              caption = want.comment
            else
              caption = caption .. "\n" .. want.comment
            end
            entry.photo:setRawMetadata("caption", caption)
            -- Two kept names with one stem share the entry: keep the first
            -- comment when the second is added.
            entry.caption = caption
          end
        end
        if not seen[entry.photo] then
          seen[entry.photo] = true
          noted[#noted + 1] = entry.photo
        end
      end
    end
  end, WRITE_TIMEOUT)
  catalog:withWriteAccessDo(Apply.UNDO_NAME, function()
    collection:addPhotos(noted)
  end, WRITE_TIMEOUT)
  return collection, rated, #noted
end

local function apply(selection)
  local catalog = LrApplication.activeCatalog()
  local kept = keptPhotos(selection)
  local title = titleOf(selection)
  local chooser = chooserOf(selection)
  if #kept == 0 then
    LrDialogs.message("「" .. title .. "」", "のこす写真がありません。", "info")
    return
  end
  local result = Match.match(kept, Apply.loadCatalogEntries(catalog, kept), Apply.shotOnTime(selection))
  if #result.matched == 0 then
    LrDialogs.message("「" .. title .. "」の写真がカタログに見つかりません",
      "元の写真がこのカタログに入っているか確かめてください。\n"
        .. "書き出すときにファイル名を変えていると見つかりません(例: 元の名前のまま書き出した DSC00002.jpg なら DSC00002.ARW と結び付きます)。",
      "warning")
    return
  end
  local conflicts = countConflicts(result.matched)
  local answer = LrDialogs.confirm(
    "「" .. title .. "」の選定を反映します",
    confirmDetail(chooser, kept, result, conflicts),
    conflicts > 0 and "★を上書きして反映" or "反映する",
    "やめる",
    conflicts > 0 and "★が無い写真だけ反映" or nil)
  if answer == "cancel" then
    return
  end
  local collectionName = chooser and (title .. " - " .. chooser) or title
  local collection, rated, count = write(catalog, result.matched, collectionName, answer == "ok")
  -- A separate step in the undo history: undoing the view change must not
  -- take the stars with it.
  LrTasks.sleep(1)
  LrApplicationView.switchToModule("library")
  catalog:setActiveSources({ collection })
  LrDialogs.showBezel(count .. "枚を反映しました(★を付けた写真 " .. rated .. "枚)", 4)
end

local function pendingFiles()
  local folder = LrPathUtils.child(_PLUGIN.path, "pending")
  local files = {}
  if LrFileUtils.exists(folder) ~= "directory" then
    return files
  end
  for path in LrFileUtils.directoryEntries(folder) do
    if path:sub(-5) == ".json" and LrFileUtils.exists(path) == "file" then
      files[#files + 1] = path
    end
  end
  return files
end

-- Applies every waiting selection; true when there was one. A file that
-- cannot be read is shown once and then set aside as "{name}.json.bad", so
-- it neither comes back at every pass nor keeps the menu from its picker.
function Apply.processPending()
  local files = pendingFiles()
  for _, path in ipairs(files) do
    -- Another pass running beside this one may have taken it already.
    if LrFileUtils.exists(path) == "file" then
      local unreadable = false
      guarded(function()
        local ok, selection = LrTasks.pcall(readSelection, path)
        if not ok then
          unreadable = true
          error(selection, 0)
        end
        LrFileUtils.delete(path)
        apply(selection)
      end)
      if unreadable and LrFileUtils.exists(path) then
        local bad = path .. ".bad"
        if LrFileUtils.exists(bad) then
          LrFileUtils.delete(bad)
        end
        LrFileUtils.move(path, bad)
      end
    end
  end
  return #files > 0
end

function Apply.fromMenu()
  if Apply.processPending() then
    return
  end
  local picked = LrDialogs.runOpenPanel({
    title = "moravend の選定ファイル(selection.json)を選ぶ",
    canChooseFiles = true,
    canChooseDirectories = false,
    allowsMultipleSelection = false,
    fileTypes = "json",
  })
  if picked and picked[1] then
    guarded(function()
      apply(readSelection(picked[1]))
    end)
  end
end

-- Catalogue entries for the kept photos, by lower-cased stem. The file-name
-- search matches parts of names and finds more than needed; Match compares
-- the stems exactly.
function Apply.loadCatalogEntries(catalog, kept)
  local stems = {}
  for _, photo in ipairs(kept) do
    stems[#stems + 1] = photo.original_filename:match("^(.*)%.[^.]*$") or photo.original_filename
  end
  local photos, seen = {}, {}
  for first = 1, #stems, Apply.SEARCH_CHUNK do
    local run = {}
    for i = first, math.min(first + Apply.SEARCH_CHUNK - 1, #stems) do
      run[#run + 1] = stems[i]
    end
    local found = catalog:findPhotos({
      searchDesc = {
        criteria = "filename",
        operation = "any",
        value = table.concat(run, " "),
        value2 = "",
      },
    })
    for _, photo in ipairs(found) do
      if not seen[photo] then
        seen[photo] = true
        photos[#photos + 1] = photo
      end
    end
    LrTasks.yield()
  end
  local byStem = {}
  if #photos == 0 then
    return byStem
  end
  local raw = catalog:batchGetRawMetadata(photos,
    { "fileFormat", "isVirtualCopy", "dateTimeOriginal", "dateTimeOriginalISO8601", "rating" })
  local formatted = catalog:batchGetFormattedMetadata(photos, { "fileName", "caption" })
  for _, photo in ipairs(photos) do
    local r, f = raw[photo] or {}, formatted[photo] or {}
    local stem = Match.stem(f.fileName or "")
    local list = byStem[stem]
    if not list then
      list = {}
      byStem[stem] = list
    end
    list[#list + 1] = {
      photo = photo,
      format = r.fileFormat,
      isVirtual = r.isVirtualCopy,
      time = r.dateTimeOriginal,
      iso = r.dateTimeOriginalISO8601,
      rating = r.rating,
      caption = f.caption,
    }
  end
  return byStem
end

-- Lightroom time of local noon on the selection's shoot date, or nil.
function Apply.shotOnTime(selection)
  if type(selection.shot_on) ~= "string" then
    return nil
  end
  local year, month, day = selection.shot_on:match("^(%d+)-(%d+)-(%d+)")
  if not year then
    return nil
  end
  return LrDate.timeFromComponents(tonumber(year), tonumber(month), tonumber(day), 12, 0, 0, "local")
end

return Apply
