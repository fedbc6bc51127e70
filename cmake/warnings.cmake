# Warnings are on for every build; they stop the build only for developers
# (MORAVEND_WERROR, which scripts/test turns on). A user's or packager's build
# with another compiler version must never fail on a new warning.
option(MORAVEND_WERROR "Treat compiler warnings as errors (developer builds)" OFF)

function(moravend_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers)
  if(MORAVEND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
