# The real server and clients through a network lab of namespaces (skipped where that cannot
# be built, for instance without root).
add_test(NAME netlab.smoke COMMAND bash ${CMAKE_SOURCE_DIR}/tests/net/netlab_smoke.sh ${CMAKE_BINARY_DIR}/flink)
set_tests_properties(netlab.smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
  ENVIRONMENT "FLINK_APP_DIR=${CMAKE_SOURCE_DIR}/data")
