// Carrying rivals in the feet: aiming the grip at a rival, latching, carrying it at the hold
// point while draining it, and every way a hold ends. Each side checks the other's link on its
// own tick, so a partner that vanishes ends the hold on the next tick.
#include "sim/bird.h"

#include "sim/bird_combat_math.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

constexpr double MIN_TARGET_M = 0.001;
constexpr double WAGGLE_STICK = 0.5;  // the right stick's x past this counts as a side

}  // namespace

Vec3 Bird::grab_hold_point() const { return position() - basis()[2] * guard::hold_offset(config()); }

bool Bird::can_be_grabbed() {
  return !ko && !perched && !is_protected() && !retreating && !landing && !grabbed_by.is_set() &&
         !grabbing.is_set() && grab_imm <= 0.0 && grab_fall <= 0.0;
}

// Step 4 of the combat step.
void Bird::_grab_attempt(const BirdInputFrame& f, double dt) {
  const MatchConfig& c = config();
  if (grabbing.is_set() || perched || !(f.grab_left || f.grab_right) || !regrab) {
    grab_aim = 0.0;
    return;
  }
  const Vec3 me = position();
  const Vec3 aim = aim_dir(basis(), head_yaw, head_pitch);
  const double cone = deg_to_rad(c.attack_cone_deg);
  Bird* candidate = nullptr;
  double best_d = c.opponent_grab_range_m;
  for (Bird* r : _rivals()) {
    if (!r->can_be_grabbed()) continue;
    const Vec3 off = _pose_of(*r).pos - me;
    const double d = glm::length(off);
    if (d > best_d || d < MIN_TARGET_M) continue;
    if (angle_between(off, aim) > cone) continue;
    candidate = r;
    best_d = d;
  }
  if (!candidate) {
    grab_aim = 0.0;
    return;
  }
  // The time counts whichever rival is in the cone on each tick.
  grab_aim += dt;
  if (grab_aim >= c.opponent_grab_target_hold_s) {
    grab_aim = 0.0;
    _latch(*candidate);
  }
}

void Bird::_latch(Bird& rival) {
  grabbing = BirdRef(&rival);
  grab_left = guard::duration(config().opponent_grab_duration_s);
  rival.grabbed_by = BirdRef(this);
  rival.waggles = 0;
  rival.waggle_sign = 0;
  rival.attacking = false;
  rival.windup = -1.0;
  rival.drinking = false;
  // Carried off, it is no longer leaving the fountain (only a bird outside the safe zone's
  // protection can be seized, so this happens with the zone switched off); its exit grace,
  // which its carried ticks do not count down, must not outlast the hold.
  rival.exiting = false;
}

void Bird::release_grab() {
  if (!grabbing.is_set()) return;
  Bird* rival = grabbing.get();
  grabbing.reset();
  grab_left = 0.0;
  grab_aim = 0.0;
  if (rival && rival->grabbed_by.refers_to(this)) {
    rival->grabbed_by.reset();
    rival->waggles = 0;
    rival->waggle_sign = 0;
    // Every way out of a hold drops the rival and keeps it from being seized straight again.
    rival->grab_fall = guard::duration(config().grab_escape_fall_s);
    rival->grab_imm = guard::duration(config().opponent_grab_immunity_s);
  }
}

// Replaces the tick of a carried bird (after the timers; the head aim follows).
void Bird::_grabbed_tick(const BirdInputFrame& f, double /*dt*/) {
  Bird* holder = grabbed_by.get();
  if (!holder || !holder->grabbing.refers_to(this)) {
    grabbed_by.reset();
    return;
  }
  set_position(holder->grab_hold_point());
  vel = holder->vel;
  perched = false;
  latched = false;

  const int side = f.right.x > WAGGLE_STICK ? 1 : (f.right.x < -WAGGLE_STICK ? -1 : 0);
  if (side != 0 && side != waggle_sign) {
    waggle_sign = side;
    ++waggles;
  }
  if (waggles >= config().opponent_grab_escape_waggles) holder->release_grab();
}

// Step 15 of the tick: the carrier moves and drains the rival it holds.
void Bird::_carry_tick(double dt) {
  if (!grabbing.is_set()) return;
  const MatchConfig& c = config();
  Bird* rival = grabbing.get();
  if (!rival || !rival->grabbed_by.refers_to(this) || !_grip_held || ko || rival->ko || perched ||
      is_protected() || rival->is_protected()) {
    release_grab();
    return;
  }
  grab_left -= dt;
  rival->set_position(grab_hold_point());
  rival->vel = vel;
  const double drain = c.grab_energy_drain * dt;
  _bank_damage(*rival, drain);
  // Carried dry is no knock-out: the rival just has nothing left once it is let go.
  rival->energy = clamp_meter(rival->energy - drain, c.energy_max);
  rival->aura = clamp_meter(rival->aura - c.grab_aura_drain * dt, c.aura_max);
  if (grab_left <= 0.0) release_grab();
}

}  // namespace flink
