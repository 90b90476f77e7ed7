// Strikes, claw jabs, chirps and knock-outs.
//
// Strikes, jabs and grab candidates see rivals through `_pose_of`, so the server can rewind
// them to what the attacking player saw; whatever lands always acts on the live rival.
// Chirps use live positions.
#include "sim/bird.h"

#include "engine/scene_tree.h"
#include "sim/bird_combat_math.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

constexpr double CHIRP_FLASH_S = 0.35;
constexpr double HIT_GLOW_S = 0.35;
constexpr double MIN_TARGET_M = 0.001;  // a rival this close sits inside the attacker: no aim
constexpr double MIN_SHOVE_M = 0.01;    // a rival this close to a chirper has no push direction
constexpr double DRAIN_FLASH_MIN = 0.005;
const Vec3 NECK_OFFSET(0.0, 0.02, -0.05);  // up and forward of the body's centre

}  // namespace

double Bird::aura01() const { return clampd(aura / std::max(config().aura_max, 0.001), 0.0, 1.0); }

double Bird::damage_scale() const { return 1.0 + aura01() * config().aura_attack_power_bonus; }

double Bird::energy_cost_scale() const { return 1.0 - aura01() * config().aura_energy_efficiency; }

Vec3 Bird::aim_dir(const Basis& body, double yaw, double pitch) {
  const Vec3 pitched = basis_from_axis_angle(Vec3(1, 0, 0), pitch) * Vec3(0, 0, -1);
  return body * (basis_from_axis_angle(Vec3(0, 1, 0), yaw) * pitched);
}

BirdPose Bird::_pose_of(const Bird& rival) const {
  if (opponent_pose) {
    if (std::optional<BirdPose> p = opponent_pose(rival)) return *p;
  }
  return BirdPose{rival.position(), rival.basis(), rival.head_yaw, rival.head_pitch};
}

std::vector<Bird*> Bird::_rivals() const {
  std::vector<Bird*> out;
  SceneTree* t = tree();
  if (!t) return out;
  // A copy: a rival's events (a perch let go) may change the group while we walk it.
  for (Bird* b : t->get_nodes_in_group_as<Bird>("birds"))
    if (b != this) out.push_back(b);
  return out;
}

// Step 14 of the tick.
void Bird::_combat_step(const BirdInputFrame& f, double dt) {
  const MatchConfig& c = config();
  _grip_held = f.grab_left || f.grab_right;
  // The landing lock may have begun an autoland earlier in this very tick.
  if (retreating || landing) return;
  if (is_protected()) {
    attacking = false;
    windup = -1.0;
    grab_aim = 0.0;
    return;
  }
  if (f.chirp && chirp_cd <= 0.0) {
    chirp_cd = guard::duration(c.chirp_cooldown_s);
    _chirp();
  }
  if (f.grab_pressed && !perched && regrab) _claw_jab();
  _grab_attempt(f, dt);
  // A strike still winding up is not started over, whatever the cooldown: it always resolves.
  if (f.attack_pressed && !drinking && att_cd <= 0.0 && windup < 0.0) {
    att_cd = guard::duration(c.attack_cooldown_s);
    // A window below zero is none: the strike resolves on the press tick.
    windup = guard::duration(c.parry_window_s);
    attacking = true;
    // Paid up front: a strike that finds nobody still costs.
    energy = clamp_meter(energy - c.attack_energy_cost * energy_cost_scale(), c.energy_max);
  }
  if (windup >= 0.0) {
    // Lowered on the press tick already: the default window resolves on the 7th tick.
    windup -= dt;
    if (windup < 0.0) {
      _resolve_strike();
      attacking = false;
    }
  }
}

void Bird::_resolve_strike() {
  const MatchConfig& c = config();
  const Vec3 me = position();
  const Vec3 aim = aim_dir(basis(), head_yaw, head_pitch);
  const double cone = deg_to_rad(c.attack_cone_deg);

  Bird* target = nullptr;
  BirdPose target_pose;
  double best_d = c.attack_range_m;
  for (Bird* r : _rivals()) {
    if (r->ko || r->is_protected()) continue;
    const BirdPose pose = _pose_of(*r);
    const Vec3 off = pose.pos - me;
    const double d = glm::length(off);
    // Not strictly nearer is enough: at equal distance the later rival takes it.
    if (d > best_d || d < MIN_TARGET_M) continue;
    if (angle_between(off, aim) > cone) continue;
    target = r;
    target_pose = pose;
    best_d = d;
  }
  if (!target) return;

  const Vec3 to_attacker = glm::normalize(me - target_pose.pos);
  const Vec3 defender_aim = aim_dir(target_pose.basis, target_pose.head_yaw, target_pose.head_pitch);
  if (angle_between(defender_aim, to_attacker) <= deg_to_rad(c.parry_cone_deg)) {
    target->aura = clamp_meter(target->aura + c.confrontation_aura_reward, c.aura_max);
    return;
  }

  double damage = guard::amount(c.attack_damage * damage_scale());
  const Vec3 defender_fwd = -target_pose.basis[2];
  if (glm::dot(defender_fwd, to_attacker) > 0.5) {
    const Vec3 to_neck = target_pose.pos + target_pose.basis * NECK_OFFSET - me;
    if (glm::length(to_neck) >= MIN_TARGET_M && angle_between(to_neck, aim) <= deg_to_rad(c.neck_hit_cone_deg))
      damage *= c.neck_hit_damage_bonus;
  }

  _bank_damage(*target, damage);
  if (target->take_hit(damage, aim * static_cast<double>(c.attack_knockback))) {
    aura = clamp_meter(aura + c.confrontation_aura_reward, c.aura_max);
    ++stats.kos_dealt;
  }
  hit_landed.emit(damage);
}

// The body's forward, not the head: a jab is a kick straight ahead.
void Bird::_claw_jab() {
  const MatchConfig& c = config();
  const Vec3 me = position();
  const Vec3 fwd = -basis()[2];
  const double cone = deg_to_rad(c.attack_cone_deg);
  for (Bird* r : _rivals()) {
    if (r->ko || r->is_protected()) continue;
    const Vec3 off = _pose_of(*r).pos - me;
    const double d = glm::length(off);
    if (d > c.claw_range_m || d < MIN_TARGET_M) continue;
    if (angle_between(off, fwd) > cone) continue;
    // The first listed rival that qualifies, not the nearest.
    const double damage = guard::amount(c.claw_damage * damage_scale());
    _bank_damage(*r, damage);
    if (r->take_hit(damage, fwd * (c.attack_knockback * 0.5))) ++stats.kos_dealt;
    hit_landed.emit(damage);
    return;
  }
}

void Bird::_bank_damage(Bird& victim, double damage) {
  if (victim.ko || victim.is_protected()) return;
  // Overkill is not credited.
  stats.damage_dealt += std::min(damage, victim.energy);
}

void Bird::_chirp() {
  const MatchConfig& c = config();
  _chirp_flash = CHIRP_FLASH_S;
  chirping = true;
  energy = clamp_meter(energy - c.chirp_energy_cost * energy_cost_scale(), c.energy_max);
  const double potency = guard::amount(c.chirp_aura_drain_base * (1.0 + aura01() * c.aura_chirp_potency_bonus));
  const double range = c.chirp_max_range_m;
  const Vec3 me = position();

  double drained = 0.0;
  for (Bird* r : _rivals()) {
    if (r->ko || r->is_protected()) continue;
    const Vec3 off = r->position() - me;
    const double d = glm::length(off);
    if (!(d <= range)) continue;
    const double near01 = range > 0.0 ? clampd(1.0 - d / range, 0.0, 1.0) : 1.0;
    // A negative exponent from a settings file must not blow the falloff past 1.
    const double falloff = clampd(std::pow(near01, c.chirp_decay_exponent), 0.0, 1.0);
    const double take = std::max(0.0, std::min(potency * falloff, r->aura));
    r->aura -= take;
    drained += take;
    if (take > DRAIN_FLASH_MIN) r->flash_drained.emit();
    if (d > MIN_SHOVE_M) {
      // A bather shoved off its seat turns to leaving the fountain.
      if (r->perched) r->_release_perch();
      r->vel += off / d * lerpd(guard::signed_speed(c.chirp_knockback_min),
                                      guard::signed_speed(c.chirp_knockback_max), falloff);
    }
  }
  aura = clamp_meter(aura + drained * c.chirp_steal_ratio, c.aura_max);
  stats.aura_drained += drained;
}

bool Bird::take_hit(double damage, const Vec3& impulse) {
  if (ko || is_protected()) return false;
  hit_glow_left = HIT_GLOW_S;
  energy = clamp_meter(energy - damage, config().energy_max);
  // A seated bird keeps its seat.
  if (!perched) vel += impulse;
  if (energy > 0.0) return false;
  _enter_ko();
  return true;
}

void Bird::_enter_ko() {
  const MatchConfig& c = config();
  if (perched) _release_perch();
  release_grab();
  if (Bird* holder = grabbed_by.get()) holder->release_grab();
  // A holder that vanished leaves a dangling link; a knocked-out bird is held by nobody.
  grabbed_by.reset();
  grab_fall = 0.0;

  ko = true;
  ++stats.times_kod;

  retreating = false;
  landing = false;
  exiting = false;
  _collide = true;

  attacking = false;
  windup = -1.0;
  drinking = false;

  ko_left = guard::duration(c.ko_penalty_s);
  ko_red = 0.0;
  aura = 0.0;

  _set_mode(Mode::HOVER);
  set_basis(basis_from_yaw(FlightModel::get_yaw(basis())));
}

// Replaces the whole tick while `ko` is set.
void Bird::_ko_tick(const BirdInputFrame& f, double dt) {
  const MatchConfig& c = config();
  const int mashes = (f.attack_pressed ? 1 : 0) + (f.chirp ? 1 : 0);
  for (int i = 0; i < mashes; ++i) {
    // Each mash shaves a second, down to the minimum penalty.
    if (ko_red < c.ko_penalty_s - c.ko_penalty_min_s) {
      ko_red += 1.0;
      ko_left -= 1.0;
    }
  }
  ko_left -= dt;
  _fall_step(dt);
  if (ko_left <= 0.0) {
    ko = false;
    _start_retreat();
  }
}

}  // namespace flink
