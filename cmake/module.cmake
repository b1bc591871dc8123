# geodock_module(NAME DEPS...): a static library `geodock_NAME` from every .cpp in the
# calling folder, with src/ on the include path.
function(geodock_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(geodock_${name} STATIC ${sources})
    target_include_directories(geodock_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(geodock_${name} PUBLIC ${ARGN})
  else()
    add_library(geodock_${name} INTERFACE)
    target_include_directories(geodock_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(geodock_${name} INTERFACE ${ARGN})
  endif()
endfunction()

# geodock_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(geodock_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A hung test fails on its own instead of holding up the whole run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABEL}" TIMEOUT 900
                       DISCOVERY_TIMEOUT 60)
endfunction()
