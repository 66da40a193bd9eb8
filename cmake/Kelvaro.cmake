# kelvaro_library(<folder> [SOURCES ...] [DEPENDS targets...])
# Builds src/<folder> as the static library kelvaro_<folder> (alias kelvaro::<folder>).
# Without SOURCES every .cpp and .h of the folder (subfolders included) is built.
function(kelvaro_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(kelvaro_${folder} STATIC ${ARG_SOURCES})
  add_library(kelvaro::${folder} ALIAS kelvaro_${folder})
  target_include_directories(kelvaro_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelvaro_${folder} PUBLIC ${ARG_DEPENDS})
endfunction()

# kelvaro_test(<folder> LABELS unit|widget|x11... [SOURCES ...] [DEPENDS targets...])
# One GoogleTest binary per folder; without SOURCES every .cpp of tests/<folder> is built. Each label becomes one CTest entry that runs the test
# suites of that kind: suites named Widget* are widget tests, X11* are x11 tests, all
# others are unit tests. Unit and widget tests run on Qt's offscreen platform; x11 tests
# use the X server named by DISPLAY (scripts/test starts Xvfb).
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
  endforeach()
endfunction()

# kelvaro_bench(<name> SOURCES ... DEPENDS ...)
function(kelvaro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE benchmark::benchmark ${ARG_DEPENDS})
endfunction()
