# The Kubernetes manifests brought up on this machine with podman, a bot quick-playing into a
# yard, and everything torn down (skipped where podman cannot run containers).
add_test(NAME deploy.local_quick_play
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/deploy/deploy_local_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(deploy.local_quick_play PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS "deploy")
