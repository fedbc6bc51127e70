-- The open catalogue: photos with raw and formatted metadata and develop
-- settings, collection sets and collections, the photos selected in the
-- current view (which shows the whole catalogue). Reads are counted and
-- logged; writes need a write action, and a collection made in an action
-- cannot be used until the action ends, as in Lightroom.
--
-- File form (catalogue and state.json):
-- {"photos":[{uuid, fileName, path, fileFormat, isVirtualCopy,
--   dateTimeOriginal, dateTimeOriginalISO8601, rating, caption, lastEditTime,
--   developSettings, renderError, renderDelay}],
--  "collectionSets":[{name, collections:[{name, photos:[uuid]}], collectionSets}],
--  "targetPhotos":[uuid]}

local files = require "files"
local jsonout = require "jsonout"
local strict = require "strict"

local Catalog = {}

local RAW_KEYS = {
  uuid = true, path = true, fileFormat = true, isVirtualCopy = true, dateTimeOriginal = true,
  dateTimeOriginalISO8601 = true, rating = true, lastEditTime = true,
}
local FORMATTED_KEYS = { fileName = true, caption = true }
local WRITABLE_KEYS = { rating = true, caption = true }
local PHOTO_FIELDS = {
  "uuid", "fileName", "path", "fileFormat", "isVirtualCopy", "dateTimeOriginal",
  "dateTimeOriginalISO8601", "rating", "caption", "lastEditTime", "developSettings",
  "renderError", "renderDelay",
}

local function deepCopy(value)
  if type(value) ~= "table" then
    return value
  end
  local copy = {}
  for key, element in pairs(value) do
    copy[key] = deepCopy(element)
  end
  return copy
end

function Catalog.new(host, data)
  data = files.withoutNulls(data or {})
  local catalog = {}
  local photos, byUuid = {}, {}
  local writeAction = nil -- name of the running write action
  local madeInAction = {}  -- collections made in the running action

  local function count(name, n)
    host.counts[name] = (host.counts[name] or 0) + (n or 1)
  end

  local function requireWrite(call)
    if not writeAction then
      error(call .. " outside catalog:withWriteAccessDo", 3)
    end
  end

  local Photo = strict.class("LrPhoto", {
    getRawMetadata = function(self, key)
      if not RAW_KEYS[key] then
        error("LrPhoto:getRawMetadata(\"" .. tostring(key) .. "\") is not available in the stand-in Lightroom", 2)
      end
      count("getRawMetadata")
      return self.record[key]
    end,
    getFormattedMetadata = function(self, key)
      if not FORMATTED_KEYS[key] then
        error("LrPhoto:getFormattedMetadata(\"" .. tostring(key) .. "\") is not available in the stand-in Lightroom", 2)
      end
      count("getFormattedMetadata")
      return self.record[key]
    end,
    setRawMetadata = function(self, key, value)
      requireWrite("LrPhoto:setRawMetadata")
      if not WRITABLE_KEYS[key] then
        error("LrPhoto:setRawMetadata(\"" .. tostring(key) .. "\") is not available in the stand-in Lightroom", 2)
      end
      self.record[key] = value
      host:log({ kind = "setMetadata", uuid = self.record.uuid, key = key, value = value })
    end,
    getDevelopSettings = function(self)
      count("getDevelopSettings")
      return deepCopy(self.record.developSettings or {})
    end,
  })

  local Collection, CollectionSet

  local function usable(collection, call)
    if madeInAction[collection] then
      error(call .. ": a collection made in a write action cannot be used until the action ends", 3)
    end
  end

  Collection = strict.class("LrCollection", {
    getName = function(self)
      return self.name
    end,
    getPhotos = function(self)
      usable(self, "LrCollection:getPhotos")
      local list = {}
      for i, photo in ipairs(self.photos) do
        list[i] = photo
      end
      return list
    end,
    addPhotos = function(self, list)
      requireWrite("LrCollection:addPhotos")
      usable(self, "LrCollection:addPhotos")
      local present = {}
      for _, photo in ipairs(self.photos) do
        present[photo] = true
      end
      for _, photo in ipairs(list) do
        if getmetatable(photo) ~= Photo then
          error("LrCollection:addPhotos: not a photo", 2)
        end
        if not present[photo] then
          present[photo] = true
          self.photos[#self.photos + 1] = photo
        end
      end
      host:log({ kind = "addPhotos", collection = self.name, photos = #list })
    end,
  })

  CollectionSet = strict.class("LrCollectionSet", {
    getName = function(self)
      return self.name
    end,
    getChildCollections = function(self)
      usable(self, "LrCollectionSet:getChildCollections")
      local list = {}
      for i, c in ipairs(self.collections) do
        list[i] = c
      end
      return list
    end,
    getChildCollectionSets = function(self)
      usable(self, "LrCollectionSet:getChildCollectionSets")
      local list = {}
      for i, s in ipairs(self.sets) do
        list[i] = s
      end
      return list
    end,
  })

  for _, record in ipairs(data.photos or {}) do
    local photo = setmetatable({ record = record }, Photo)
    photos[#photos + 1] = photo
    if record.uuid then
      byUuid[record.uuid] = photo
    end
  end

  local function loadSet(setData)
    local set = setmetatable({ name = setData.name, collections = {}, sets = {} }, CollectionSet)
    for _, c in ipairs(setData.collections or {}) do
      local collection = setmetatable({ name = c.name, photos = {} }, Collection)
      for _, uuid in ipairs(c.photos or {}) do
        collection.photos[#collection.photos + 1] = assert(byUuid[uuid], "catalogue: unknown photo " .. uuid)
      end
      set.collections[#set.collections + 1] = collection
    end
    for _, child in ipairs(setData.collectionSets or {}) do
      set.sets[#set.sets + 1] = loadSet(child)
    end
    return set
  end
  local root = { collections = {}, sets = {} }
  for _, setData in ipairs(data.collectionSets or {}) do
    root.sets[#root.sets + 1] = loadSet(setData)
  end
  local targets = {}
  for _, uuid in ipairs(data.targetPhotos or {}) do
    targets[#targets + 1] = assert(byUuid[uuid], "catalogue: unknown target photo " .. uuid)
  end

  local function batch(method, list, keys, allowed)
    local result = {}
    for _, key in ipairs(keys) do
      if not allowed[key] then
        error("LrCatalog:" .. method .. "(\"" .. tostring(key) .. "\") is not available in the stand-in Lightroom", 3)
      end
    end
    for _, photo in ipairs(list) do
      local values = {}
      for _, key in ipairs(keys) do
        values[key] = photo.record[key]
      end
      result[photo] = values
    end
    count(method)
    host:log({ kind = "batch", method = method, keys = keys, photos = #list })
    return result
  end

  local function findOrMake(parent, list, name, canReturnPrior, make)
    for _, existing in ipairs(list) do
      if existing.name == name then
        if canReturnPrior then
          return existing
        end
        return nil
      end
    end
    local made = make()
    list[#list + 1] = made
    madeInAction[made] = true
    return made
  end

  local methods = {
    findPhotos = function(self, args)
      local desc = args.searchDesc or {}
      if desc.criteria ~= "filename" or desc.operation ~= "any" then
        error("LrCatalog:findPhotos: only a filename search with the operation \"any\" is available in the stand-in", 2)
      end
      local words = {}
      for word in tostring(desc.value or ""):gmatch("%S+") do
        words[#words + 1] = word:lower()
      end
      local found = {}
      for _, photo in ipairs(photos) do
        local name = (photo.record.fileName or ""):lower()
        for _, word in ipairs(words) do
          if name:find(word, 1, true) then
            found[#found + 1] = photo
            break
          end
        end
      end
      count("findPhotos")
      host:log({ kind = "findPhotos", value = desc.value, found = #found })
      return found
    end,
    findPhotoByUuid = function(self, uuid)
      return byUuid[uuid]
    end,
    -- As in Lightroom, with nothing selected the call falls back to every
    -- photo in view (here the whole catalogue, as under "All Photographs").
    getTargetPhotos = function(self)
      local list = {}
      for i, photo in ipairs(#targets > 0 and targets or photos) do
        list[i] = photo
      end
      return list
    end,
    -- The photo that is selected first; nil when nothing is selected.
    getTargetPhoto = function(self)
      return targets[1]
    end,
    batchGetRawMetadata = function(self, list, keys)
      return batch("batchGetRawMetadata", list, keys, RAW_KEYS)
    end,
    batchGetFormattedMetadata = function(self, list, keys)
      return batch("batchGetFormattedMetadata", list, keys, FORMATTED_KEYS)
    end,
    getChildCollectionSets = function(self)
      local list = {}
      for i, s in ipairs(root.sets) do
        list[i] = s
      end
      return list
    end,
    createCollectionSet = function(self, name, parent, canReturnPrior)
      requireWrite("LrCatalog:createCollectionSet")
      local holder = parent or root
      return findOrMake(holder, holder.sets, name, canReturnPrior, function()
        return setmetatable({ name = name, collections = {}, sets = {} }, CollectionSet)
      end)
    end,
    createCollection = function(self, name, parent, canReturnPrior)
      requireWrite("LrCatalog:createCollection")
      local holder = parent or root
      return findOrMake(holder, holder.collections, name, canReturnPrior, function()
        return setmetatable({ name = name, photos = {} }, Collection)
      end)
    end,
    withWriteAccessDo = function(self, name, body, params)
      local tasks = host.namespaces.LrTasks
      local timeout = params and params.timeout or 0
      local waited = host.scheduler:now()
      while writeAction do
        if host.scheduler:now() - waited > timeout * host.scale then
          error("LrCatalog:withWriteAccessDo: write access not obtained for " .. name, 2)
        end
        tasks.sleep(0.1)
      end
      writeAction = name
      local result = { tasks._protected(body) }
      writeAction = nil
      madeInAction = {}
      host:log({ kind = "write", name = name, ok = result[1] })
      host:saveState()
      if not result[1] then
        error(result[2], 0)
      end
      return "executed"
    end,
    setActiveSources = function(self, sources)
      local names = {}
      for i, source in ipairs(sources) do
        names[i] = source.name
      end
      host:log({ kind = "activeSources", sources = names })
    end,
  }
  setmetatable(catalog, strict.class("LrCatalog", methods))

  -- The catalogue in its file form.
  function host.catalogData()
    local out = { photos = {}, collectionSets = {}, targetPhotos = {} }
    for _, photo in ipairs(photos) do
      local record = {}
      for _, field in ipairs(PHOTO_FIELDS) do
        record[field] = photo.record[field]
      end
      if record.developSettings then
        record.developSettings = jsonout.object(deepCopy(record.developSettings))
      end
      out.photos[#out.photos + 1] = record
    end
    local function dumpSet(set)
      local d = { name = set.name, collections = {}, collectionSets = {} }
      for _, c in ipairs(set.collections) do
        local uuids = {}
        for i, photo in ipairs(c.photos) do
          uuids[i] = photo.record.uuid
        end
        d.collections[#d.collections + 1] = { name = c.name, photos = uuids }
      end
      for _, child in ipairs(set.sets) do
        d.collectionSets[#d.collectionSets + 1] = dumpSet(child)
      end
      return d
    end
    for _, set in ipairs(root.sets) do
      out.collectionSets[#out.collectionSets + 1] = dumpSet(set)
    end
    for i, photo in ipairs(targets) do
      out.targetPhotos[i] = photo.record.uuid
    end
    return out
  end

  return catalog
end

return Catalog
