-- LrExportSession: "renders" a photo by copying its source file into the
-- destination folder as a .jpg (a taken name gets "-2", "-3", ...), or fails
-- with the photo's scripted renderError. renderDelay (Lightroom seconds)
-- makes a render take time. Stop-if-canceled ends the renditions at the next
-- photo once the progress scope is cancelled.

local fileio = require "files"
local strict = require "strict"

local function copyFile(from, to)
  local data = fileio.read(from)
  if not data then
    return false
  end
  fileio.write(to, data)
  return true
end

local function freeName(files, folder, stem)
  local path = folder .. "/" .. stem .. ".jpg"
  local n = 1
  while files.exists(path) do
    n = n + 1
    path = folder .. "/" .. stem .. "-" .. n .. ".jpg"
  end
  return path
end

return function(host)
  local files = host.namespaces.LrFileUtils
  local tasks = host.namespaces.LrTasks

  local Rendition = strict.class("LrExportRendition", {
    waitForRender = function(self)
      local record = self.photo.record
      host:fire("render", self)
      if record.renderDelay then
        tasks.sleep(record.renderDelay)
      else
        tasks.yield()
      end
      local ok, result
      if record.renderError then
        ok, result = false, record.renderError
      else
        local folder = self.session.settings.LR_export_destinationPathPrefix
        if files.exists(folder) ~= "directory" then
          error("export destination is not a folder: " .. tostring(folder), 2)
        end
        local stem = (record.fileName or "photo"):match("^(.*)%.[^.]*$") or record.fileName or "photo"
        local path = freeName(files, folder, stem)
        if record.path and copyFile(record.path, path) then
          ok, result = true, path
        else
          ok, result = false, "source file is missing: " .. tostring(record.path)
        end
      end
      host:log({ kind = "render", uuid = record.uuid, ok = ok, result = result })
      return ok, result
    end,
  })

  local Session = strict.class("LrExportSession", {
    renditions = function(self, params)
      local scope = params.progressScope
      local i = 0
      local total = #self.photos
      -- The iterator itself must not yield (5.1 cannot yield across a for
      -- iterator call); rendering waits in waitForRender.
      return function()
        if i > 0 and scope then
          scope:setPortionComplete(i, total)
        end
        if params.stopIfCanceled and scope and scope:isCanceled() then
          return nil
        end
        i = i + 1
        local photo = self.photos[i]
        if photo == nil then
          return nil
        end
        return setmetatable({ photo = photo, session = self }, Rendition)
      end
    end,
  })

  local namespace = {}
  setmetatable(namespace, {
    __call = function(_, args)
      local settings = {}
      for key, value in pairs(args.exportSettings or {}) do
        settings[key] = value
      end
      host:log({ kind = "exportSession", settings = settings, photos = #args.photosToExport })
      return setmetatable({ photos = args.photosToExport, settings = settings }, Session)
    end,
    __index = function(_, key)
      error("LrExportSession." .. tostring(key) .. " is not available in the stand-in Lightroom", 2)
    end,
  })
  return namespace
end
