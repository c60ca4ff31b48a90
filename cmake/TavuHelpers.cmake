# The layer folders, bottom-up, as ARCHITECTURE.md lists them ("1. `platform/` ..."), into TAVU_LAYERS.
function(tavu_read_layers)
  file(STRINGS ${CMAKE_SOURCE_DIR}/ARCHITECTURE.md _lines REGEX "^[0-9]+\\. `[a-z]+/`")
  set(_layers)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[0-9]+\\. `([a-z]+)/`.*" "\\1" _layer "${_line}")
    list(APPEND _layers ${_layer})
  endforeach()
  if(NOT _layers)
    message(FATAL_ERROR "ARCHITECTURE.md lists no layer folders")
  endif()
  set(TAVU_LAYERS ${_layers} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ARCHITECTURE.md)
endfunction()

# Compiles a library of the core with hidden symbols: a plug-in built from it exports only its entry points, so
# that a host which carries its own copy of the framework (and exports it) never binds the plug-in's calls to
# that copy.
function(tavu_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# One library target per layer folder: halvek_<folder> holds every source of the calling folder (recursively,
# minus files matching an EXCLUDE regex) and links the layers named in DEPENDS, each of which must lie below the
# folder in ARCHITECTURE.md. A folder without .cpp files becomes an interface target. Every layer joins the
# halvek_core umbrella.
#   tavu_layer(<folder> [DEPENDS <lower folders>...] [EXCLUDE <regex>...])
function(tavu_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;EXCLUDE")
  list(FIND TAVU_LAYERS ${folder} _rank)
  if(_rank LESS 0)
    message(FATAL_ERROR "${folder}/ is not in the layer order of ARCHITECTURE.md")
  endif()
  set(_links)
  foreach(_dep IN LISTS arg_DEPENDS)
    list(FIND TAVU_LAYERS ${_dep} _depRank)
    if(_depRank LESS 0 OR NOT _depRank LESS _rank)
      message(FATAL_ERROR "${folder}/ may use only folders below it in ARCHITECTURE.md, and ${_dep}/ is not")
    endif()
    list(APPEND _links halvek_${_dep})
  endforeach()

  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_regex IN LISTS arg_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_regex}")
  endforeach()
  set(_cpp ${_srcs})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  set(_target halvek_${folder})
  if(_cpp)
    add_library(${_target} STATIC ${_srcs})
    tavu_hide_symbols(${_target})
    target_link_libraries(${_target} PUBLIC halvek_juce ${_links})
  else()
    add_library(${_target} INTERFACE ${_srcs})
    target_link_libraries(${_target} INTERFACE halvek_juce ${_links})
  endif()
  target_link_libraries(halvek_core INTERFACE ${_target})
endfunction()

# The former way of adding a folder to the one core library.
function(tavu_core_sources)
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  message(FATAL_ERROR "${_folder}/CMakeLists.txt: every folder is a layer of its own now; write "
                      "tavu_layer(${_folder} DEPENDS <the folders below it that it uses>) (see ARCHITECTURE.md)")
endfunction()

# One test executable per subsystem folder under tests/, linking the folder's layer and the further layers
# named in DEPENDS (a test may drive its folder's code through the layers above it). Tests in files named
# *WindowTest.cpp open real windows and build into a program of their own (tavu_window_tests).
#   tavu_test_suite(<name> [DEPENDS <folders>...])
function(tavu_test_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(_layers ${name} ${arg_DEPENDS})
  set(_links)
  foreach(_layer IN LISTS _layers)
    if(TARGET halvek_${_layer})
      list(APPEND _links halvek_${_layer})
    endif()
  endforeach()
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "WindowTest\\.cpp$")
  if(_srcs)
    add_executable(tests_${name} ${_srcs})
    target_link_libraries(tests_${name} PRIVATE halvek_test_support halvek_fixtures ${_links} GTest::gtest)
    target_include_directories(tests_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(tests_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} TIMEOUT 300)
  endif()
  tavu_window_tests(${name} ${_links})
endfunction()

# The real-window tests of a folder (files named *WindowTest.cpp) as the program
# tests_<name>_window, linking the given targets. CTest runs the whole program once on a private X server
# (scripts/with-xvfb.sh) with TAVU_REQUIRE_DISPLAY set, so that a missing display fails
# instead of skipping; one such program runs at a time. Run directly without a
# display, its tests skip.
function(tavu_window_tests name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*WindowTest.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(tests_${name}_window ${_srcs})
  target_link_libraries(tests_${name}_window
    PRIVATE halvek_test_support halvek_test_window halvek_fixtures ${ARGN} GTest::gtest)
  target_include_directories(tests_${name}_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(TAVU_XVFB)
    add_test(NAME ${name}_window
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:tests_${name}_window>)
  else()
    # Without xvfb (scripts/setup.sh installs it) the program needs the session's own display.
    add_test(NAME ${name}_window COMMAND tests_${name}_window)
  endif()
  set_tests_properties(${name}_window PROPERTIES
    LABELS ${name} TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT TAVU_REQUIRE_DISPLAY=1)
endfunction()
