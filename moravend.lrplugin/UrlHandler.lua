-- lightroom://jp.moravend.lightroom/... wakes the plug-in. The path makes no
-- difference: every URL answers the waiting requests, then applies the
-- waiting selections.

local LrPathUtils = import "LrPathUtils"
local LrTasks = import "LrTasks"

local function markNeedsRestart()
  local file = io.open(LrPathUtils.child(_PLUGIN.path, "needs-restart"), "wb")
  if file then
    file:close()
  end
end

return {
  URLHandler = function(url)
    LrTasks.startAsyncTask(function()
      local ok = LrTasks.pcall(function()
        require("Deliver").processRequests()
      end)
      if not ok then
        -- A Lightroom started before the plug-in files were added cannot
        -- load them until it restarts; the programs watch for this marker
        -- and ask the user to reopen Lightroom.
        markNeedsRestart()
      end
      require("Apply").processPending()
    end, "moravend URL")
  end,
}
