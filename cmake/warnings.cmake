# Warnings are on for every build; they stop the build only for developers
# (MORAVEND_WERROR, which scripts/test turns on). A user's or packager's build
# with another compiler version must never fail on a new warning.
option(MORAVEND_WERROR "Treat compiler warnings as errors (developer builds)" OFF)

function(moravend_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers)
  # g++ 12 at -O3 (Release) reports overlaps that cannot happen inside the
  # inlined std::string insert of `"x" + std::string` (a known false -Wrestrict
  # of that version); later versions check it correctly.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(MORAVEND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
