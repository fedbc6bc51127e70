# The layers test: what the include directories of cmake/layers.cmake cannot
# stop.
# - An include by a relative ("../") or absolute path reaches any folder
#   without its include directory.
# - A function declared by hand instead of through its header compiles in
#   any folder; its folder's library then needs a symbol of a folder it does
#   not link. Every undefined symbol of a folder's library that lies in the
#   namespace of a folder (one namespace per folder) must lie in one it sees.
#
#   cmake -DDATA=<build>/layers/layers_data.cmake -DNM=<nm> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${DATA})

set(faults)

file(GLOB_RECURSE files ${source_dir}/*.cpp ${source_dir}/*.hpp)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\.|/)")
  foreach(line IN LISTS lines)
    list(APPEND faults "${file}: ${line}")
  endforeach()
endforeach()

foreach(folder IN LISTS folders)
  execute_process(COMMAND ${NM} -C --undefined-only ${archive_${folder}}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${archive_${folder}}")
  endif()
  # Brackets ("[abi:cxx11]") would join list items; only the leading namespace matters.
  string(REPLACE "[" "(" listing "${listing}")
  string(REPLACE "]" ")" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(line IN LISTS listing)
    # "                 U api::client()", "U typeinfo for shell::App", ...
    if(NOT line MATCHES "^ *U (.*)$")
      continue()
    endif()
    string(REGEX REPLACE "^([a-z -]+ (for|to) )+" "" symbol "${CMAKE_MATCH_1}")
    if(NOT symbol MATCHES "^([a-z_]+)::")
      continue()
    endif()
    set(namespace ${CMAKE_MATCH_1})
    if(namespace IN_LIST folders AND NOT namespace IN_LIST sees_${folder})
      list(APPEND faults "src/${folder} needs ${symbol}, but does not link src/${namespace}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Dependencies that run around the layers:\n${text}")
endif()
