# Embedded file tables: the host tool tools/embed turns files into a blob
# (linked with .incbin) and a small table of keys and offsets, read at run time
# through src/embed/embedded.hpp. Any program part can make one:
#
#   moravend_embed(TARGET web_assets NAME web STORAGE brotli
#                  TREE ${PROJECT_SOURCE_DIR}/dist SCRIPT_HASH /main.js)
#   moravend_embed(INTO moravend_qr NAME qr_logo STORAGE raw
#                  FILES /qr-logo.png=${PROJECT_SOURCE_DIR}/icons/icon.png)
#
# gives a static library TARGET that defines `const embed::Table&
# embed_tables::NAME()`; INTO adds that definition to an existing target instead
# (the library of the folder that reads the table, which links src/embed).
# FILES takes KEY=PATH pairs, RGBA takes KEY=PNG pairs (decoded to 8-bit RGBA
# at build time).
add_executable(moravend-embed ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(moravend-embed PRIVATE PkgConfig::BROTLIENC PNG::PNG PkgConfig::SODIUM)
moravend_warnings(moravend-embed)

function(moravend_embed)
  cmake_parse_arguments(E "" "TARGET;INTO;NAME;STORAGE;SCRIPT_HASH" "TREE;FILES;RGBA" ${ARGN})
  set(out_dir ${PROJECT_BINARY_DIR}/embedded)
  set(args --name ${E_NAME} --out-dir ${out_dir} --storage ${E_STORAGE})
  set(depends moravend-embed)
  foreach(tree IN LISTS E_TREE)
    file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${tree}/*)
    list(APPEND depends ${tree_files})
    list(APPEND args --tree ${tree})
  endforeach()
  foreach(entry IN LISTS E_FILES)
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list(APPEND depends ${path})
    list(APPEND args --file ${entry})
  endforeach()
  foreach(entry IN LISTS E_RGBA)
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list(APPEND depends ${path})
    list(APPEND args --rgba ${entry})
  endforeach()
  if(E_SCRIPT_HASH)
    list(APPEND args --script-hash ${E_SCRIPT_HASH})
  endif()
  set(cpp ${out_dir}/${E_NAME}.cpp)
  set(bin ${out_dir}/${E_NAME}.bin)
  add_custom_command(OUTPUT ${cpp} ${bin}
    COMMAND moravend-embed ${args}
    DEPENDS ${depends}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  # The object holds the blob through .incbin, which the compiler's own
  # dependency scan does not see.
  set_source_files_properties(${cpp} PROPERTIES OBJECT_DEPENDS ${bin})
  if(E_INTO)
    target_sources(${E_INTO} PRIVATE ${cpp})
  else()
    add_library(${E_TARGET} STATIC ${cpp})
    target_link_libraries(${E_TARGET} PUBLIC moravend_embed)
  endif()
endfunction()
