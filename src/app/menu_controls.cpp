/*
 * Merges both hands into one MenuControls; a right stick at exactly PUSH still leaves the left one
 * in charge.
 */
#include "app/menu_controls.h"

#include <cmath>

namespace flink {

MenuControls menu_controls(const ControllerState& c) {
  MenuControls m;
  m.stick_y = std::abs(c.right.stick.y) > MenuControls::PUSH ? c.right.stick.y : c.left.stick.y;
  m.select = c.right.ax_button || c.right.trigger_click;
  m.back = c.left.by_button || c.right.by_button;
  return m;
}

}  // namespace flink
