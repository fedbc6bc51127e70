-- Library > Plug-in Extras > "moravend の選定を反映…".

local LrTasks = import "LrTasks"

LrTasks.startAsyncTask(function()
  require("Apply").fromMenu()
end, "moravend menu")
