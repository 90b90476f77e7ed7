# Scripted bot scenarios in the real backyard: build/flink-dev scenario NAME prints one line per
# check and exits 0 on PASS, 1 on FAIL. All of them together, the ten simulated minutes of the
# melee included, take a few seconds. They need the baked trees in data/world/trees and fail
# plainly without them.
if(TRUE)
  set(flink_scenarios
    fight_near
    ignore_far
    panic_perch
    recharge_feeder
    retreat_fountain
    ko_wait
    trunk_wedge
    trunk_between
    melee)
  foreach(s ${flink_scenarios})
    add_test(NAME scenario.${s} COMMAND ${CMAKE_BINARY_DIR}/flink-dev scenario ${s})
    set_tests_properties(scenario.${s} PROPERTIES
      LABELS "scenario"
      TIMEOUT 300
      ENVIRONMENT "FLINK_APP_DIR=${CMAKE_SOURCE_DIR}/data;FLINK_USER_DIR=${CMAKE_BINARY_DIR}/scenario-user")
  endforeach()
endif()
