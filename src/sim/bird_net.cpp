// The networked client's tools: the state record it predicts with, puppets updated from
// snapshots, and corrections hidden behind the display offset.
#include "sim/bird.h"

#include "sim/bird_combat_math.h"

namespace flink {

BirdState Bird::capture_state() const {
  BirdState s;
  s.pos = position();
  s.basis = basis();
  s.vel = _velocity;
  s.mode = mode;
  s.perched = perched;
  s.latched = _perch_latched;
  s.regrab = _regrab_armed;
  s.energy = energy;
  s.aura = aura;
  s.ko = ko;
  s.ko_left = ko_time_left;
  s.ko_red = _ko_reduced;
  s.att_cd = _attack_cooldown;
  s.windup = _attack_windup;
  s.chirp_cd = _chirp_cooldown;
  s.attacking = attacking;
  s.retreating = retreating;
  s.retreat_pt = _retreat_point;
  s.landing = landing;
  s.bathing = bathing;
  s.bathe_left = bathe_left;
  s.exiting = exiting;
  s.exit_left = _exit_left;
  s.grabbing = grabbing;
  s.grabbed_by = grabbed_by;
  s.grab_left = grab_hold_left;
  s.grab_aim = _grab_aim_s;
  s.grab_imm = _grab_immunity;
  s.grab_fall = _grab_fall;
  s.waggles = _escape_waggles;
  s.waggle_sign = _waggle_sign;
  s.flight = _flight;
  return s;
}

void Bird::restore_state(const BirdState& s) {
  set_transform(Transform(s.basis, s.pos));
  _velocity = s.vel;
  mode = s.mode;
  perched = s.perched;
  _perch_latched = s.latched;
  _regrab_armed = s.regrab;
  energy = s.energy;
  aura = s.aura;
  ko = s.ko;
  ko_time_left = s.ko_left;
  _ko_reduced = s.ko_red;
  _attack_cooldown = s.att_cd;
  _attack_windup = s.windup;
  _chirp_cooldown = s.chirp_cd;
  attacking = s.attacking;
  retreating = s.retreating;
  _retreat_point = s.retreat_pt;
  landing = s.landing;
  bathing = s.bathing;
  bathe_left = s.bathe_left;
  exiting = s.exiting;
  _exit_left = s.exit_left;
  grabbing = s.grabbing;
  grabbed_by = s.grabbed_by;
  grab_hold_left = s.grab_left;
  _grab_aim_s = s.grab_aim;
  _grab_immunity = s.grab_imm;
  _grab_fall = s.grab_fall;
  _escape_waggles = s.waggles;
  _waggle_sign = s.waggle_sign;
  if (s.flight) _flight = *s.flight;
  _collide = !(retreating || landing);
}

void Bird::_apply_snapshot(const Vec3& pos, const Quat& quat, const Vec3& vel, bool perched_now, bool drinking_now,
                           bool acro, double energy01, double aura01_now) {
  set_transform(Transform(basis_from_quat(glm::normalize(quat)), pos));
  _velocity = vel;
  perched = perched_now;
  drinking = drinking_now;
  mode = acro ? Mode::ACRO : Mode::HOVER;
  energy = clamp_meter(energy01 * config().energy_max, config().energy_max);
  aura = clamp_meter(aura01_now * config().aura_max, config().aura_max);
  bathing = _on_fountain_perch();
}

void Bird::correct_to(const Vec3& p) {
  const Vec3 displacement = p - position();
  set_position(p);
  hide_correction(displacement);
}

void Bird::hide_correction(const Vec3& displacement) {
  if (glm::length(displacement) < VISUAL_CORRECT_MAX) _visual_offset -= displacement;
}

}  // namespace flink
