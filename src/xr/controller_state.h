// What a pair of hand controllers reads right now, in the terms the rig uses: the headset's
// tracked controllers fill it, and so does a game pad on the desktop, so both fly the bird
// and drive the menu through the same mapping. Plain values; no device types.
#pragma once

#include "core/math.h"

namespace flink {

enum class Hand { LEFT, RIGHT };

struct HandControls {
  bool active = false;  // the controller is there and its inputs are bound
  Vec2 stick{0.0, 0.0};  // "primary": x right, y forward/up, each in [-1, 1]
  bool stick_click = false;    // "primary_click"
  bool trigger_click = false;  // "trigger_click"
  bool grip_click = false;     // "grip_click"
  bool ax_button = false;      // "ax_button": A on the right, X on the left
  bool by_button = false;      // "by_button": B on the right, Y on the left
};

struct ControllerState {
  HandControls left, right;
  const HandControls& hand(Hand h) const { return h == Hand::LEFT ? left : right; }
  HandControls& hand(Hand h) { return h == Hand::LEFT ? left : right; }
};

}  // namespace flink
