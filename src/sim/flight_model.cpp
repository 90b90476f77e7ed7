#include "sim/flight_model.h"

#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// Spherical interpolation along the shorter arc. Close quaternions fall back to a normalised
// lerp, where the slerp formula would divide by a vanishing sine.
Quat slerp_short(const Quat& from, Quat to, double t) {
  double d = glm::dot(from, to);
  if (d < 0.0) {
    to = -to;
    d = -d;
  }
  if (d > 0.9999) return glm::normalize(from + (to - from) * t);
  const double theta = std::acos(d);
  const double s = std::sin(theta);
  return glm::normalize(from * (std::sin((1.0 - t) * theta) / s) + to * (std::sin(t * theta) / s));
}

}  // namespace

double FlightModel::get_yaw(const Basis& basis) {
  const Vec3 f = -basis[2];
  return std::atan2(-f.x, -f.z);
}

void FlightModel::step(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                       Mode mode, double dt) {
  if (mode == Mode::HOVER) {
    _hover(body, velocity, frame, cfg, dt);
  } else {
    _acro(body, velocity, frame, cfg, dt);
  }
  velocity = guard::limit_length(velocity, guard::speed(cfg.flight_max_speed));
  // After the limit on purpose: the push may exceed it for this one tick.
  _contain(body, velocity, cfg, dt);
}

void FlightModel::_hover(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                         double dt) {
  const double yaw = get_yaw(body.basis) - frame.left.x * deg_to_rad(cfg.flight_hover_yaw_rate_dps) * dt;
  const Basis target = basis_from_yaw(yaw);
  const double weight = guard::within(cfg.flight_hover_level_rate * dt, 0.0, 1.0);
  const Quat q = slerp_short(quat_from_basis(body.basis), quat_from_basis(target), weight);
  body.basis = basis_from_quat(q);

  const double h = guard::speed(cfg.flight_hover_max_speed_h);
  Vec3 want = target * Vec3(frame.right.x * h, 0.0, -frame.right.y * h);
  want.y = frame.left.y * guard::speed(cfg.flight_hover_max_speed_v);
  // One budget for horizontal and vertical change alike.
  velocity = move_toward(velocity, want, guard::accel(cfg.flight_hover_accel) * dt);
}

void FlightModel::_acro(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                        double dt) {
  const double pitch = -frame.right.y * deg_to_rad(cfg.flight_acro_pitch_rate_dps) * dt;
  const double yaw = -frame.left.x * deg_to_rad(cfg.flight_acro_yaw_rate_dps) * dt;
  const double roll = -frame.right.x * deg_to_rad(cfg.flight_acro_roll_rate_dps) * dt;
  const Basis inc = basis_from_axis_angle(Vec3(0, 1, 0), yaw) * basis_from_axis_angle(Vec3(1, 0, 0), pitch) *
                    basis_from_axis_angle(Vec3(0, 0, 1), roll);
  // Body-frame increment; the quaternion round trip keeps rounding from skewing the basis.
  body.basis = basis_from_quat(quat_from_basis(body.basis * inc));

  const double throttle = clampd((frame.left.y + 1.0) * 0.5, 0.0, 1.0);
  // Drag takes at most all of the velocity in a tick; it never pushes.
  const double drag = guard::within(cfg.flight_acro_drag, 0.0, 1.0 / dt);
  const Vec3 accel = body.basis[1] * (throttle * guard::accel(cfg.flight_acro_thrust_g * G)) + Vec3(0.0, -G, 0.0) -
                     velocity * drag;
  velocity += accel * dt;
}

void FlightModel::_contain(Transform& body, Vec3& velocity, const MatchConfig& cfg, double dt) {
  const double h = guard::yard_half_extent(cfg);
  const double ceiling = guard::yard_ceiling(cfg);
  Vec3& p = body.origin;
  Vec3 push(0.0);
  if (std::abs(p.x) > h) push.x = -signd(p.x);
  if (std::abs(p.z) > h) push.z = -signd(p.z);
  if (p.y > ceiling) push.y = -1.0;
  if (push != Vec3(0.0)) velocity += glm::normalize(push) * (guard::accel(cfg.containment_accel) * dt);

  const double wall = h + WALL_MARGIN_M;
  p.x = clampd(p.x, -wall, wall);
  p.z = clampd(p.z, -wall, wall);
  p.y = clampd(p.y, FLOOR_M, std::max(FLOOR_M, ceiling + CEILING_MARGIN_M));
}

}  // namespace flink
