/*
 * Advances a bird by one tick and implements its flight, collision response, falling, energy drain
 * and reset. apply_input() counts down timers, lets a knock-out, hold, fall or autoland take over
 * the tick, and otherwise runs perching, movement, feeding and combat in fixed order. Flight steps
 * the velocity, sweeps the body through the world, then uses the contact result for crashes and
 * stuck recovery. Position lives in the node's transform, while velocity and the flight memory
 * carry over between ticks.
 */
#include "sim/bird.h"

#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird_combat_math.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

std::string vec_text(const Vec3& v) { return strfmt("(%.2f, %.2f, %.2f)", v.x, v.y, v.z); }

// Stops at exactly 0, so the "> 0.0" tests on timers end cleanly.
double count_down(double t, double dt) { return std::max(0.0, t - dt); }

// A head angle off the wire may be anything; NaN would otherwise survive the clamp.
double clamp_angle(double v, double limit) { return std::isnan(v) ? 0.0 : clampd(v, -limit, limit); }

}  // namespace

Bird::Bird(std::shared_ptr<MatchConfig> config, std::string name)
    : Node3D(std::move(name)), _life(std::make_shared<Bird* const>(this)) {
  // Must come before the meters below, which read their limits from _config.
  set_config(std::move(config));
  energy = guard::meter_max(_config->energy_max);
  aura = clamp_meter(_config->spawn_aura, _config->aura_max);
  add_to_group("birds");
}

Bird::~Bird() = default;

void Bird::set_config(std::shared_ptr<MatchConfig> config) {
  // Keeps _config non-null, which config() relies on when it dereferences it.
  _config = config ? std::move(config) : std::make_shared<MatchConfig>();
}

const BirdMarkerIndex* Bird::markers(BirdMarkerIndex BirdMarkers::*which) {
  SceneTree* t = tree();
  if (!t) return nullptr;
  // The first call borrows the set of another bird in the tree or makes a new one; later calls
  // keep it and only refresh the requested index.
  if (!_marker_sets) {
    for (Node* n : t->get_nodes_in_group("birds")) {
      const auto* o = dynamic_cast<const Bird*>(n);
      if (o && o != this && o->_marker_sets) {
        _marker_sets = o->_marker_sets;
        break;
      }
    }
    if (!_marker_sets) _marker_sets = std::make_shared<BirdMarkers>();
  }
  BirdMarkerIndex& index = (*_marker_sets).*which;
  index.refresh(*t);
  return &index;
}

void Bird::_set_mode(Mode m) {
  // Setting the current mode again emits nothing, so listeners hear real changes only.
  if (mode == m) return;
  mode = m;
  mode_changed.emit(m);
}

// The early branches rank knocked out, held, falling, then autoland, and the first that applies
// ends the tick. Perching comes before movement, so a bird that latches this tick turns on its
// perch instead of flying on.
void Bird::apply_input(BirdInputFrame& f, double dt) {
  // 1. Timers run in every condition, knocked out included.
  att_cd = count_down(att_cd, dt);
  chirp_cd = count_down(chirp_cd, dt);
  _chirp_flash = count_down(_chirp_flash, dt);
  grab_imm = count_down(grab_imm, dt);
  chirping = _chirp_flash > 0.0;

  // 2-5. Conditions that replace the rest of the tick.
  if (ko) {
    _ko_tick(f, dt);
    return;
  }
  if (grabbed_by.is_set()) {
    _grabbed_tick(f, dt);
    _update_head(f);
    return;
  }
  if (grab_fall > 0.0) {
    grab_fall = count_down(grab_fall, dt);
    _fall_step(dt);
    _update_head(f);
    return;
  }
  if (retreating || landing) {
    _tick_autoland(dt);
    _update_head(f);
    return;
  }

  // 6. Mode toggle; a perched bird keeps its mode.
  if (f.mode_toggle && !perched) _set_mode(mode == Mode::HOVER ? Mode::ACRO : Mode::HOVER);
  // 7. Letting go of the grip re-arms it.
  if (!f.grab) regrab = true;
  // 8. Perch hold, latch and release, or an attempt to perch.
  _update_perch(f);
  // 9. Movement.
  if (perched) {
    _perched_turn(f, dt);
  } else {
    _fly(f, dt);
  }
  // 10-16.
  _update_head(f);
  _update_feeding(f, dt);
  _update_bathing(dt);
  _update_safe_zone(dt);
  _combat_step(f, dt);  // chirp, claw jab, grab attempt, strike
  _carry_tick(dt);      // a rival held in the feet
  _drain_energy(dt);
}

void Bird::_update_head(const BirdInputFrame& f) {
  head_pitch = clamp_angle(f.head_pitch, 0.9);
  head_yaw = clamp_angle(f.head_yaw, 1.2);
}

bool Bird::_move(Vec3& pos, double dt, Vec3& best_normal) {
  best_normal = Vec3(0.0);
  // Whatever a shove or a setting made of it, the body moves no faster than this.
  vel = guard::limit_length(vel, guard::MAX_SPEED);
  const double speed = glm::length(vel);
  // Short steps keep a fast bird from skipping thin geometry. At 10 m/s and 1/60 s it travels
  // 0.167 m, giving 4 steps of about 0.042 m. Beyond 0.4 m per tick the cap of 8 holds and the
  // steps grow longer.
  const int n = static_cast<int>(clampd(std::ceil(speed * dt / SUBSTEP_M), 1.0, MAX_SUBSTEPS));
  SceneTree* t = tree();
  const CollisionWorld* world = (t && _collide) ? &t->collision_world() : nullptr;
  bool hit = false;
  for (int i = 0; i < n; ++i) {
    // Read from vel at each substep, so a slide in one step bends the path of the next.
    const Vec3 motion = vel * (dt / n);
    if (!world) {
      pos += motion;
      continue;
    }
    const SphereMove m = world->move_sphere(pos, COLLISION_RADIUS, motion, LAYER_WORLD);
    pos = m.position;
    if (!m.collided) continue;
    hit = true;
    // Starting from zero, this picks up upward-facing contacts only and keeps the one closest to a
    // floor.
    if (m.normal.y > best_normal.y) best_normal = m.normal;
    // Slide: drop only the part of the velocity that drives into the surface.
    const double into = glm::dot(vel, m.normal);
    // With velocity (3, -2, 0) on a floor normal of (0, 1, 0), into is -2 and (3, 0, 0) remains. A
    // velocity already leaving the surface is untouched.
    if (into < 0.0) vel -= m.normal * into;
  }
  return hit;
}

void Bird::_fly(const BirdInputFrame& f, double dt) {
  const MatchConfig& c = config();
  // An autoland runs with collisions off; normal flight turns them back on.
  _collide = true;

  Transform body = transform();
  FlightModel::step(body, vel, f, c, mode, dt);
  // Applied after the flight step, so thrust gained this tick cannot exceed the exit speed.
  if (exiting) vel = guard::limit_length(vel, guard::speed(c.flight_hover_max_speed_h * c.exit_slow_factor));

  // Taken before _move(), which strips the speed into the surface and would hide how hard the hit
  // was.
  const double impact = glm::length(vel);
  const Vec3 start = body.origin;
  Vec3 best;
  const bool hit = _move(body.origin, dt, best);

  // A normal with y above 0.5 leans less than 60 degrees from vertical, so walls and ceilings
  // never cause a crash.
  if (hit && best.y > 0.5) {
    if (debug_trace && impact >= c.crash_speed_threshold)
      log_line(strfmt("  [bird] crash-pop at %s ny=%.2f v=%.1f", vec_text(body.origin).c_str(), best.y, impact));
    _crash_check(body, impact);
  }
  BirdFlightMemory& fm = _flight;
  fm.prev_hit = hit;
  fm.prev_contact_ny = hit ? best.y : 1.0;
  // Storing contact-free positions only gives the stuck rescue a place known to be clear of
  // contact.
  if (!hit && _collide) _push_free_position(body.origin);

  bool rescued = false;
  const double moved = glm::length(body.origin - start);
  // Stuck means touching something while covering under 15% of the expected distance. At 6 m/s and
  // 1/60 s that is less than 0.015 m out of 0.1 m.
  if (hit && impact > 1.0 && moved < 0.15 * impact * dt) {
    ++fm.stuck_ticks;
    // Ten such ticks must come in a row, as one that fails the test clears the count.
    if (fm.stuck_ticks >= 10 && fm.free_count > 0) {
      fm.stuck_ticks = 0;
      // This is the newest entry; free_head marks the oldest.
      const Vec3 back = fm.free_ring[(fm.free_head + fm.free_count - 1) % FREE_POS_HISTORY];
      if (debug_trace)
        log_line(strfmt("  [bird] stuck-rescue %s -> %s", vec_text(body.origin).c_str(), vec_text(back).c_str()));
      body.origin = back;
      vel = Vec3(0.0);
      rescued = true;
    }
  } else {
    fm.stuck_ticks = 0;
  }
  set_transform(body);
  if (rescued) reset_physics_interpolation();
}

void Bird::_crash_check(Transform& body, double impact_speed) {
  const MatchConfig& c = config();
  if (impact_speed < c.crash_speed_threshold) return;
  _set_mode(Mode::HOVER);
  // Keeps the heading but drops pitch and roll, so the bird pops straight up in a level hover.
  body.basis = basis_from_yaw(FlightModel::get_yaw(body.basis));
  vel = Vec3(0.0, guard::crash_pop_speed(c), 0.0);
}

void Bird::_fall_step(double dt) {
  vel.y -= FALL_GRAVITY * dt;
  // Each horizontal axis brakes by itself and stops at zero: 2 m/s is gone after 0.5 s.
  vel.x = move_toward(vel.x, 0.0, FALL_BRAKE * dt);
  vel.z = move_toward(vel.z, 0.0, FALL_BRAKE * dt);
  Vec3 pos = position();
  Vec3 best;
  _move(pos, dt, best);
  set_position(pos);
}

void Bird::_push_free_position(const Vec3& p) {
  BirdFlightMemory& fm = _flight;
  if (fm.free_count < FREE_POS_HISTORY) {
    fm.free_ring[(fm.free_head + fm.free_count) % FREE_POS_HISTORY] = p;
    ++fm.free_count;
  } else {
    // When full, the new point replaces the oldest and the head moves on to the next oldest.
    fm.free_ring[fm.free_head] = p;
    fm.free_head = (fm.free_head + 1) % FREE_POS_HISTORY;
  }
}

std::vector<Vec3> Bird::free_positions() const {
  std::vector<Vec3> out;
  out.reserve(_flight.free_count);
  for (int i = 0; i < _flight.free_count; ++i)
    out.push_back(_flight.free_ring[(_flight.free_head + i) % FREE_POS_HISTORY]);
  return out;
}

void Bird::_drain_energy(double dt) {
  // A perched or drinking bird spends nothing, and cannot start a retreat from here either.
  if (perched || drinking) return;
  const MatchConfig& c = config();
  const double rate = (mode == Mode::HOVER ? c.energy_drain_hover_per_s : c.energy_drain_flight_per_s) *
                      energy_cost_scale();
  energy = clamp_meter(energy - rate * dt, c.energy_max);
  // Running dry is no knock-out: the bird just flies itself home.
  if (energy <= 0.0 && !retreating) _start_retreat();
}

void Bird::reset_for_match() {
  release_grab();
  // Both releases come before the fields are cleared, because letting go drops the held bird into
  // a fall and grab_fall must end at zero.
  if (Bird* holder = grabbed_by.get()) holder->release_grab();
  grabbed_by.reset();
  grab_fall = 0.0;
  grab_imm = 0.0;
  grab_aim = 0.0;
  waggles = 0;
  waggle_sign = 0;
  bathing = false;
  bathe_left = 0.0;
  exiting = false;
  exit_left = 0.0;
  if (perched) _release_perch();
  ko = false;
  ko_left = 0.0;
  ko_red = 0.0;
  retreating = false;
  landing = false;
  retreat_pt = unset_point();
  drinking = false;
  attacking = false;
  windup = -1.0;
  att_cd = 0.0;
  chirp_cd = 0.0;
  _chirp_flash = 0.0;
  chirping = false;
  energy = guard::meter_max(config().energy_max);
  aura = clamp_meter(config().spawn_aura, config().aura_max);
  vel = Vec3(0.0);
  _collide = true;
  // Emits mode_changed if the bird was in ACRO.
  _set_mode(Mode::HOVER);
  stats = BirdStats{};
}

void Bird::_process(double delta) {
  if (_visual_offset == Vec3(0.0)) return;
  // The min stops the offset from overshooting past zero. A 1/60 s frame removes about 13% of it,
  // and one of 0.125 s or longer removes it whole.
  _visual_offset *= 1.0 - std::min(VISUAL_CORRECT_RATE * delta, 1.0);
  // Decay alone would never quite reach zero; snapping below 1 mm lets the early return above take
  // over.
  if (glm::length(_visual_offset) < 0.001) _visual_offset = Vec3(0.0);
}

}  // namespace flink
