// Perching: gripping branch markers, fountain seats or the ground; latching with both grips;
// letting go. The point perched on travels in the frame so the server perches on the very
// point the predicting client chose.
#include "sim/bird.h"

#include "engine/scene_tree.h"
#include "core/match_config_guards.h"

#include <limits>

namespace flink {

namespace {

constexpr double OCCUPIED_RADIUS_M = 0.15;   // another bird this close to a seat holds it
constexpr double MARKER_MATCH_M = 0.12;      // a given point this close to a marker is that marker
constexpr double GROUND_POINT_MAX_Y = 0.02;  // a given point this low is the ground

}  // namespace

void Bird::_update_perch(BirdInputFrame& f) {
  const MatchConfig& c = config();
  const bool any_grip = f.grab_left || f.grab_right;
  const bool both_grips = f.grab_left && f.grab_right;
  if (perched && latched) {
    if (_held_by_bath()) return;
    if (f.grab_pressed) {
      _release_perch();
      // A grip still held after unlatching must not perch again at once.
      regrab = false;
    } else if (f.left.y >= c.perch_release_climb) {
      _release_perch();
    }
    return;
  }
  if (perched) {
    if (both_grips) {
      latched = true;
    } else if (!any_grip && !_held_by_bath()) {
      _release_perch();
    }
    return;
  }
  if (any_grip && regrab) {
    _try_perch(f);
    if (perched && both_grips) latched = true;
  }
}

void Bird::_perched_turn(const BirdInputFrame& f, double dt) {
  const double yaw =
      FlightModel::get_yaw(basis()) - f.left.x * deg_to_rad(config().flight_hover_yaw_rate_dps) * dt;
  set_basis(basis_from_yaw(yaw));
  vel = Vec3(0.0);
}

void Bird::_try_perch(BirdInputFrame& f) {
  if (is_set(f.perch_point)) {
    if (_validate_perch_point(f.perch_point)) _do_perch(f.perch_point);
    return;
  }
  const BirdMarkerIndex* perches = markers(&BirdMarkers::perch);
  if (!perches) return;
  const MatchConfig& c = config();
  const Vec3 me = position();

  // The nearest free marker in reach; on equal distances the first listed.
  int best = -1;
  double best_d = std::numeric_limits<double>::infinity();
  perches->visit_near(me, c.perch_grab_range_m, [&](int i, const Vec3& p) {
    const double d = glm::distance(p, me);
    if (d >= c.perch_grab_range_m) return;
    if (d > best_d || (d == best_d && i > best)) return;
    if (is_spot_occupied(p)) return;
    best = i;
    best_d = d;
  });
  if (best >= 0) {
    const Vec3 p = perches->points()[best];
    f.perch_point = p;
    _do_perch(p);
    return;
  }

  const Vec3 ground(me.x, 0.0, me.z);
  if (me.y <= c.perch_grab_range_m + guard::sit_height(c) && _floor_condition() && !is_spot_occupied(ground)) {
    f.perch_point = ground;
    _do_perch(ground);
  }
}

bool Bird::_validate_perch_point(const Vec3& point) {
  const MatchConfig& c = config();
  if (glm::distance(point, position()) > 2.0 * c.perch_grab_range_m) return false;
  if (is_spot_occupied(point)) return false;
  if (point.y <= GROUND_POINT_MAX_Y) return _floor_condition();
  const BirdMarkerIndex* perches = markers(&BirdMarkers::perch);
  if (!perches) return false;
  bool near_marker = false;
  perches->visit_near(point, MARKER_MATCH_M, [&](int, const Vec3& p) {
    if (glm::distance(p, point) <= MARKER_MATCH_M) near_marker = true;
  });
  return near_marker;
}

bool Bird::is_spot_occupied(const Vec3& point) {
  SceneTree* t = tree();
  if (!t) return false;
  const Vec3 seat = point + Vec3(0.0, guard::sit_height(config()), 0.0);
  for (const Bird* b : t->get_nodes_in_group_as<Bird>("birds")) {
    if (b == this) continue;
    if (b->perched && glm::distance(b->position(), seat) <= OCCUPIED_RADIUS_M) return true;
  }
  return false;
}

void Bird::_do_perch(const Vec3& point) {
  Transform t(basis_from_yaw(FlightModel::get_yaw(basis())), point + Vec3(0.0, guard::sit_height(config()), 0.0));
  set_transform(t);
  perched = true;
  vel = Vec3(0.0);
  reset_physics_interpolation();
  perched_changed.emit(true);
}

void Bird::_release_perch() {
  if (!perched) return;
  if (bathing) {
    bathing = false;
    exiting = true;
    exit_left = guard::duration(config().safe_zone_exit_grace_s);
  }
  perched = false;
  latched = false;
  vel = Vec3(0.0);
  perched_changed.emit(false);
}

}  // namespace flink
