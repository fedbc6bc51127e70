-- The start-up pass: requests and selections that arrived while Lightroom
-- was closed.

local LrTasks = import "LrTasks"

LrTasks.startAsyncTask(function()
  -- Give Lightroom time to open the catalogue.
  LrTasks.sleep(3)
  -- A failure here must not stop the selections; the desktop program's wait
  -- ends with its own message.
  LrTasks.pcall(function()
    require("Deliver").processRequests()
  end)
  require("Apply").processPending()
end, "moravend start-up")
