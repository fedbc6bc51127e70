# Builds files into a target at build time, bytes unchanged and in the order given.
#
#   moravend_embed_files(TARGET moravend_core NAMESPACE lightroom_classic::detail
#                        FUNCTION plugin_files BASE_DIR dir FILES Info.lua Init.lua ...)
#
# adds a generated source that defines
#   std::span<const embed::File> NAMESPACE::FUNCTION();
# (embed::File from embedded_file.hpp: name as listed, content bytes). A change
# to any listed file regenerates the source at the next build.
set(MORAVEND_EMBED_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_files)

if(NOT TARGET moravend-embed-files)
  add_executable(moravend-embed-files ${MORAVEND_EMBED_TOOL_DIR}/embed_files.cpp)
  set_target_properties(moravend-embed-files PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(moravend_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE;FUNCTION;BASE_DIR" "FILES" ${ARGN})
  set(pairs)
  set(inputs)
  foreach(name IN LISTS ARG_FILES)
    set(path ${ARG_BASE_DIR}/${name})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "moravend_embed_files: ${path} is missing")
    endif()
    list(APPEND pairs "${name}=${path}")
    list(APPEND inputs ${path})
  endforeach()
  string(REPLACE "::" "_" stem "${ARG_NAMESPACE}_${ARG_FUNCTION}")
  set(out ${CMAKE_BINARY_DIR}/embedded/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/embedded
    COMMAND moravend-embed-files ${out} ${ARG_NAMESPACE} ${ARG_FUNCTION} ${pairs}
    DEPENDS moravend-embed-files ${inputs}
    COMMENT "Embedding ${ARG_FUNCTION} into ${ARG_TARGET}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
  target_include_directories(${ARG_TARGET} PUBLIC ${MORAVEND_EMBED_TOOL_DIR})
endfunction()
