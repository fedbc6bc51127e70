// The command dispatcher installed in the application builder.
#include "lib/lib.hpp"

namespace lib {

bool invoke_handler(Invocation invocation) { return commands::dispatch(invocation); }

}  // namespace lib
