# The layer rule as a test: no source includes a header of a layer above its own.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME layers.includes_point_down
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/check_layers.py ${CMAKE_SOURCE_DIR}
      --server-side ${flink_server_side} server_main)
endif()
