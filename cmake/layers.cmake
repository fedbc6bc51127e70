# The folders under src/ as layers that the build enforces. Each folder is one
# static library, moravend_<folder>, made of its sources (not the tests, fuzz
# entry points, program mains or window code beside them). What a folder gives
# the targets that link it is an include directory holding nothing but a link
# to that folder (build/layers/<folder>/<folder>), and no target sees src/ as a
# whole: a folder's sources see their own folder and the folders its library
# links, directly or through them. An include of any other folder is "file not
# found" at compile time.
#
# Folders are declared from the ground up, and a folder links only folders
# declared before it, so the links point down and cannot form a cycle;
# configuring stops otherwise, and when a folder under src/ is declared
# nowhere (moravend_layers_done).
#
#   moravend_layer(<folder> [LINKS folders...] [LIBS private...] [PUBLIC_LIBS public...])
#
# LINKS are the folders its files include; LIBS the outside libraries its
# sources use, PUBLIC_LIBS those its headers need as well. Its unit tests
# (<folder>_tests) build with the same outside libraries.

set(MORAVEND_FOLDERS)

function(moravend_layer folder)
  cmake_parse_arguments(L "" "" "LINKS;LIBS;PUBLIC_LIBS" ${ARGN})
  if(folder IN_LIST MORAVEND_FOLDERS)
    message(FATAL_ERROR "src/${folder} is declared twice")
  endif()
  set(sees ${folder})
  foreach(below IN LISTS L_LINKS)
    if(NOT below IN_LIST MORAVEND_FOLDERS)
      message(FATAL_ERROR "src/${folder} may link only folders declared before it, and ${below} is not one")
    endif()
    get_property(below_sees GLOBAL PROPERTY MORAVEND_SEES_${below})
    list(APPEND sees ${below_sees})
  endforeach()
  list(REMOVE_DUPLICATES sees)

  set(dir ${PROJECT_SOURCE_DIR}/src/${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main|_gtk)\\.cpp$")
  set(view ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${dir} ${view}/${folder} SYMBOLIC)

  add_library(moravend_${folder} STATIC ${sources})
  target_include_directories(moravend_${folder} PUBLIC ${view})
  list(TRANSFORM L_LINKS PREPEND moravend_ OUTPUT_VARIABLE folder_targets)
  target_link_libraries(moravend_${folder} PUBLIC ${folder_targets} ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS})
  moravend_warnings(moravend_${folder})

  set_property(GLOBAL PROPERTY MORAVEND_SEES_${folder} ${sees})
  set_property(GLOBAL PROPERTY MORAVEND_LIBS_${folder} ${L_LIBS})
  set(MORAVEND_FOLDERS ${MORAVEND_FOLDERS} ${folder} PARENT_SCOPE)
endfunction()

# After the last folder: every folder under src/ has its layer, and moravend_core
# is all of them, for what may see every folder (tests, benchmarks). The data
# that the layers test (cmake/check_layers.cmake) reads is written here.
function(moravend_layers_done)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST MORAVEND_FOLDERS)
      message(FATAL_ERROR "src/${name} is no layer: declare it with moravend_layer")
    endif()
  endforeach()

  add_library(moravend_core INTERFACE)
  set(data "set(source_dir \"${PROJECT_SOURCE_DIR}/src\")\nset(folders ${MORAVEND_FOLDERS})\n")
  foreach(folder IN LISTS MORAVEND_FOLDERS)
    target_link_libraries(moravend_core INTERFACE moravend_${folder})
    get_property(sees GLOBAL PROPERTY MORAVEND_SEES_${folder})
    string(APPEND data "set(archive_${folder} \"$<TARGET_FILE:moravend_${folder}>\")\nset(sees_${folder} ${sees})\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers/layers_data.cmake CONTENT "${data}")
endfunction()
