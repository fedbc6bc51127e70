// The desktop program's top: what its start-up installs and runs. The command
// dispatcher is handed every command invocation of the web UI.
#pragma once

#include "commands/commands.hpp"

namespace lib {

using Invocation = commands::Invocation;

// Called by the shell on its main thread for every command invocation of the
// UI; owns the invocation from then on. False when the name is no command:
// the invocation is dropped unanswered and the shell rejects the call with
// commands::not_found_text(name) through the resolver copy it kept. True
// otherwise; the call is then answered exactly once, before the return for a
// synchronous command and later from the command task for the others.
bool invoke_handler(Invocation invocation);

}  // namespace lib
