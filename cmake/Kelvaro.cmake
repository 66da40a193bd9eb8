# kelvaro_read_layers(<file>)
# Reads the layers (src/layers: a folder, then the folders it uses, lowest first) into
# KELVARO_FOLDERS and, for each folder, KELVARO_USES_<folder>: every folder it may use, those
# it names and what they use, in the order of the layers. scripts/check-includes reads the
# same file, so the links and the include rule cannot drift apart.
macro(kelvaro_read_layers file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} layer_lines REGEX "^[a-z]")
  set(KELVARO_FOLDERS)
  foreach(layer_line IN LISTS layer_lines)
    string(REGEX MATCH "^[a-z]+" layer_folder "${layer_line}")
    string(REGEX REPLACE "^[a-z]+:?" "" layer_uses "${layer_line}")
    separate_arguments(layer_uses UNIX_COMMAND "${layer_uses}")
    # Every folder reached through the ones named, in the order of the layers.
    set(layer_reach)
    foreach(used IN LISTS layer_uses)
      if(NOT used IN_LIST KELVARO_FOLDERS)
        message(FATAL_ERROR "${file}: ${layer_folder} uses ${used}, which is not listed above it")
      endif()
      list(APPEND layer_reach ${used} ${KELVARO_USES_${used}})
    endforeach()
    set(KELVARO_USES_${layer_folder})
    foreach(earlier IN LISTS KELVARO_FOLDERS)
      if(earlier IN_LIST layer_reach)
        list(APPEND KELVARO_USES_${layer_folder} ${earlier})
      endif()
    endforeach()
    list(APPEND KELVARO_FOLDERS ${layer_folder})
  endforeach()
endmacro()

# kelvaro_library(<folder> [SOURCES ...] [EXCLUDE ...] [DEPENDS targets...] [PRIVATE targets...])
# Builds src/<folder> as the static library kelvaro_<folder> (alias kelvaro::<folder>), linked
# (PUBLIC) to every folder src/layers lets it use. Without SOURCES every .cpp and .h of the
# folder (subfolders included) is built, less the files named in EXCLUDE (those of a separate
# kelvaro_component). DEPENDS are the other libraries the folder's public headers need and are
# passed on to its users; PRIVATE are for its sources only. Neither names a folder of the
# layers: src/layers alone says which folder uses which.
#
# A folder exports only itself: `#include "<folder>/x.h"` resolves through
# <build>/include/<folder>/<folder>, a link to src/<folder>, so a folder reaches the headers of
# exactly the folders it links. scripts/check-includes states the same rule with clearer words.
function(kelvaro_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPENDS;PRIVATE" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  foreach(library IN LISTS ARG_DEPENDS ARG_PRIVATE)
    string(REGEX REPLACE "^kelvaro::" "" named "${library}")
    if(named IN_LIST KELVARO_FOLDERS)
      message(FATAL_ERROR "${folder} links ${library} by hand; name the layer in src/layers")
    endif()
  endforeach()
  list(TRANSFORM KELVARO_USES_${folder} PREPEND kelvaro:: OUTPUT_VARIABLE layer_links)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(kelvaro_${folder} STATIC ${ARG_SOURCES})
  add_library(kelvaro::${folder} ALIAS kelvaro_${folder})
  set(include_root ${PROJECT_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${include_root}/${folder})
    file(MAKE_DIRECTORY ${include_root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${include_root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(kelvaro_${folder} PUBLIC ${include_root})
  target_link_libraries(kelvaro_${folder} PUBLIC ${layer_links} ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE})
endfunction()

# kelvaro_component(<name> FOLDER <folder> SOURCES ... [DEPENDS ...] [PRIVATE ...])
# A library of its own made of a few files of a folder, for an implementation only the program
# and its tests link (PP-OCR, the desktop Trash): kelvaro_<name>, alias kelvaro::<name>.
# It sees its folder's headers through kelvaro::<folder>.
function(kelvaro_component name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;DEPENDS;PRIVATE" ${ARGN})
  add_library(kelvaro_${name} STATIC ${ARG_SOURCES})
  add_library(kelvaro::${name} ALIAS kelvaro_${name})
  target_link_libraries(kelvaro_${name} PUBLIC kelvaro::${ARG_FOLDER} ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE})
endfunction()

# kelvaro_test(<folder> LABELS unit|widget|x11... [SOURCES ...] [DEPENDS targets...])
# One GoogleTest binary per folder; without SOURCES every .cpp of tests/<folder> is built. Each label becomes one CTest entry that runs the test
# suites of that kind: suites named Widget* are widget tests, X11* are x11 tests, all
# others are unit tests. Unit and widget tests run on Qt's offscreen platform; x11 tests
# use the X server named by DISPLAY (scripts/test starts Xvfb) and never run two at once.
function(kelvaro_test folder)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set(target test_${folder})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kelvaro_testsupport ${ARG_DEPENDS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(label IN LISTS ARG_LABELS)
    if(label STREQUAL "unit")
      set(filter "*-Widget*:X11*")
      set(env "QT_QPA_PLATFORM=offscreen")
    elseif(label STREQUAL "widget")
      set(filter "Widget*")
      set(env "QT_QPA_PLATFORM=offscreen")
    elseif(label STREQUAL "x11")
      set(filter "X11*")
      set(env "QT_QPA_PLATFORM=xcb")
    else()
      message(FATAL_ERROR "unknown test label ${label}")
    endif()
    add_test(NAME ${folder}.${label} COMMAND ${target} --gtest_filter=${filter}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${folder}.${label} PROPERTIES LABELS ${label}
      ENVIRONMENT "${env};KELVARO_TEST_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}")
    if(label STREQUAL "x11")
      # The x11 tests share one server and change its modifier map: one at a time.
      set_tests_properties(${folder}.${label} PROPERTIES RESOURCE_LOCK x11_server)
    endif()
  endforeach()
endfunction()

# kelvaro_bench(<name> SOURCES ... DEPENDS ...)
function(kelvaro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE benchmark::benchmark ${ARG_DEPENDS})
endfunction()
