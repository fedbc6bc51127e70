-- LrDate: Lightroom times are seconds from 2001-01-01 00:00:00 UTC. The
-- clock is the host's: pinned by MORAVEND_FAKE_LR_NOW, else the wall clock.

local strict = require "strict"

local EPOCH = 978307200

return function(host)
  return strict.namespace("LrDate", {
    currentTime = function()
      return host:unixNow() - EPOCH
    end,
    timeFromComponents = function(year, month, day, hour, minute, second, zone)
      if zone ~= "local" then
        error("LrDate.timeFromComponents: only the \"local\" time zone is available in the stand-in", 2)
      end
      return os.time({ year = year, month = month, day = day, hour = hour, min = minute, sec = second }) - EPOCH
    end,
    timeToUserFormat = function(time, format, useUtc)
      local unix = math.floor(time + EPOCH)
      return os.date((useUtc and "!" or "") .. format, unix)
    end,
  })
end
