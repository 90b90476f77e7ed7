# What `cmake --install` lays out, and the systemd units it writes, checked from a scratch prefix.
add_test(NAME install.layout_and_units COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install.layout_and_units PROPERTIES TIMEOUT 120)
