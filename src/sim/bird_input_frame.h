// One tick of pilot input. The rig, the bots and the wire decoder all make this same record,
// so the simulation cannot tell them apart. A neutral frame is a default-constructed frame.
#pragma once

#include "core/math.h"

namespace flink {

struct BirdInputFrame {
  // Left stick: x turns (positive right), y climbs (hover vertical speed, acro throttle,
  // perch release).
  Vec2 left{0.0, 0.0};
  // Right stick: hover x sideways / y forward; acro x roll / y pitch (positive nose down);
  // a grabbed bird waggles with x.
  Vec2 right{0.0, 0.0};
  bool grab_left = false;
  bool grab_right = false;
  bool attack = false;
  bool mode_held = false;
  bool chirp_held = false;
  double head_yaw = 0.0;    // radians, relative to the body, positive looks left
  double head_pitch = 0.0;  // radians, relative to the body, positive looks up
  Vec3 perch_point = unset_point();
  // Derived by InputEdges before the frame is applied.
  bool grab = false;
  bool grab_pressed = false;
  bool attack_pressed = false;
  bool mode_toggle = false;
  bool chirp = false;

  // Clamps each of the four stick components to [-1, 1].
  void clamp_sticks();
};

}  // namespace flink
