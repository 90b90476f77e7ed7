// Carrying rivals in the feet.
//
// TODO(grab): the grab attempt (inside the combat step), the carrier's tick and the carried
// bird's tick are still to be written. Releasing a hold, the hold point and the grab check are
// complete: the match reset and the autoland already rely on them.
#include "sim/bird.h"

namespace flink {

Vec3 Bird::grab_hold_point() const { return position() - basis()[2] * config().opponent_grab_hold_offset_m; }

bool Bird::can_be_grabbed() {
  return !ko && !perched && !is_protected() && !retreating && !landing && !grabbed_by.is_set() &&
         !grabbing.is_set() && _grab_immunity <= 0.0 && _grab_fall <= 0.0;
}

void Bird::_release_grab() {
  if (!grabbing.is_set()) return;
  Bird* rival = grabbing.get();
  grabbing.reset();
  grab_hold_left = 0.0;
  _grab_aim_s = 0.0;
  if (rival && rival->grabbed_by.refers_to(this)) {
    rival->grabbed_by.reset();
    rival->_escape_waggles = 0;
    rival->_waggle_sign = 0;
    rival->_grab_fall = config().grab_escape_fall_s;
    rival->_grab_immunity = config().opponent_grab_immunity_s;
  }
}

// Replaces the tick of a carried bird (after the timers; the head aim follows). Until the
// carrying rules exist, a link to a carrier that is gone or no longer holds it is dropped so
// the bird is not frozen.
void Bird::_grabbed_tick(const BirdInputFrame& /*f*/, double /*dt*/) {
  Bird* holder = grabbed_by.get();
  if (!holder || !holder->grabbing.refers_to(this)) grabbed_by.reset();
}

// Step 15 of the tick: the carrier moves and drains the rival it holds. Stub: holds nobody.
void Bird::_carry_tick(double /*dt*/) {}

}  // namespace flink
