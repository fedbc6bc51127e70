-- LrDialogs: every dialog is logged with its texts and buttons. Confirm and
-- open-panel answers come in order from the host's scripted answers; when
-- they run out, confirm presses its first button and the open panel is
-- cancelled.

local strict = require "strict"

local function nextAnswer(host, kind)
  local list = host.answers[kind]
  if type(list) ~= "table" or #list == 0 then
    return nil
  end
  return table.remove(list, 1)
end

return function(host)
  return strict.namespace("LrDialogs", {
    message = function(message, info, style)
      host:log({ kind = "message", message = message, info = info, style = style or "info" })
    end,
    confirm = function(message, info, actionVerb, cancelVerb, otherVerb)
      local buttons = { actionVerb or "OK", cancelVerb or "Cancel" }
      if otherVerb then
        buttons[3] = otherVerb
      end
      local answer = nextAnswer(host, "confirm") or "ok"
      -- An answer may also name the button by its text.
      if answer == buttons[1] then
        answer = "ok"
      elseif answer == buttons[2] then
        answer = "cancel"
      elseif otherVerb and answer == otherVerb then
        answer = "other"
      end
      if answer ~= "ok" and answer ~= "cancel" and not (answer == "other" and otherVerb) then
        error("scripted confirm answer " .. tostring(answer) .. " matches no button", 2)
      end
      host:log({ kind = "confirm", message = message, info = info, buttons = buttons, answer = answer })
      return answer
    end,
    runOpenPanel = function(args)
      local answer = nextAnswer(host, "openPanel")
      local entry = { kind = "openPanel", answer = answer }
      for key, value in pairs(args) do
        entry[key] = value
      end
      host:log(entry)
      if type(answer) ~= "string" or answer == "" then
        return nil
      end
      return { answer }
    end,
    showBezel = function(message, fadeDelay)
      host:log({ kind = "bezel", message = message, fadeDelay = fadeDelay })
    end,
  })
end
