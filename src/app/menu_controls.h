// How hand controllers (the headset's, or a game pad's) drive the in-world menu: a vertical
// stick value that moves the cursor, a select button and a back button, as held states; the
// menu derives the edges and the repeat itself.
#pragma once

#include "xr/controller_state.h"

namespace flink {

struct MenuControls {
  static constexpr double PUSH = 0.6;  // a stick beyond this asks to move

  // The right stick's y when it is pushed beyond PUSH, else the left stick's.
  double stick_y = 0.0;
  bool select = false;  // the right hand's lower face button (A) or its trigger
  bool back = false;    // the upper face button (B or Y) of either hand

  bool up() const { return stick_y > PUSH; }
  bool down() const { return stick_y < -PUSH; }
};

MenuControls menu_controls(const ControllerState& c);

}  // namespace flink
