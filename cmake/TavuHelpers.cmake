# Adds every source of the calling folder (recursively) to the core library.
function(tavu_core_sources)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_srcs)
    target_sources(halvek_core PRIVATE ${_srcs})
  endif()
endfunction()

# One test executable per subsystem folder under tests/. Tests in files named
# *WindowTest.cpp open real windows and build into a program of their own
# (tavu_window_tests).
function(tavu_test_suite name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "WindowTest\\.cpp$")
  if(_srcs)
    add_executable(tests_${name} ${_srcs})
    target_link_libraries(tests_${name} PRIVATE halvek_test_support halvek_fixtures halvek_core GTest::gtest)
    target_include_directories(tests_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(tests_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} TIMEOUT 300)
  endif()
  tavu_window_tests(${name})
endfunction()

# The real-window tests of a folder (files named *WindowTest.cpp) as the program
# tests_<name>_window. CTest runs the whole program once on a private X server
# (xvfb-run) with TAVU_REQUIRE_DISPLAY set, so that a missing display fails
# instead of skipping; one such program runs at a time. Run directly without a
# display, its tests skip.
function(tavu_window_tests name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*WindowTest.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(tests_${name}_window ${_srcs})
  target_link_libraries(tests_${name}_window
    PRIVATE halvek_test_support halvek_test_window halvek_fixtures halvek_core GTest::gtest)
  target_include_directories(tests_${name}_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(TAVU_XVFB_RUN)
    add_test(NAME ${name}_window
      COMMAND ${TAVU_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:tests_${name}_window>)
  else()
    # Without xvfb (scripts/setup.sh installs it) the program needs the session's own display.
    add_test(NAME ${name}_window COMMAND tests_${name}_window)
  endif()
  set_tests_properties(${name}_window PROPERTIES
    LABELS ${name} TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT TAVU_REQUIRE_DISPLAY=1)
endfunction()
