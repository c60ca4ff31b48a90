# Adds every source of the calling folder (recursively) to the core library.
function(tavu_core_sources)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_srcs)
    target_sources(halvek_core PRIVATE ${_srcs})
  endif()
endfunction()

# One test executable per subsystem folder under tests/.
function(tavu_test_suite name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  if(NOT _srcs)
    return()
  endif()
  add_executable(tests_${name} ${_srcs})
  target_link_libraries(tests_${name} PRIVATE halvek_test_support halvek_fixtures halvek_core GTest::gtest)
  target_include_directories(tests_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(tests_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
