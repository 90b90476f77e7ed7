# Headset play against the test runtime, under a virtual X display with the OpenXR core
# validation layer on (tests/xr builds the binary; one CTest runs it under xvfb-run).
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/xr/CMakeLists.txt AND TARGET flink-xr-test-runtime)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/xr ${CMAKE_BINARY_DIR}/tests/xr)
endif()
