// Double-precision 3D math shared by the simulation, the world and the renderer.
// Conventions: +Y is up, a body's forward is its local -Z axis, its right is +X.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include <cmath>
#include <limits>

namespace flink {

using Vec2 = glm::dvec2;
using Vec3 = glm::dvec3;
using Vec4 = glm::dvec4;
using Basis = glm::dmat3;   // columns are the local x, y, z axes in parent space
using Quat = glm::dquat;

constexpr double PI = 3.14159265358979323846;
constexpr double TAU = 2.0 * PI;

inline double deg_to_rad(double d) { return d * (PI / 180.0); }
inline double rad_to_deg(double r) { return r * (180.0 / PI); }

// An unset point (perch point, waypoint, retreat point) has infinite coordinates.
inline Vec3 unset_point() {
  const double inf = std::numeric_limits<double>::infinity();
  return Vec3(inf, inf, inf);
}
inline bool is_set(const Vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A rigid placement: rotation/scale basis plus origin.
struct Transform {
  Basis basis{1.0};
  Vec3 origin{0.0};

  Transform() = default;
  Transform(const Basis& b, const Vec3& o) : basis(b), origin(o) {}

  Vec3 xform(const Vec3& p) const { return basis * p + origin; }
  Vec3 forward() const { return -basis[2]; }
  Vec3 up() const { return basis[1]; }
  Vec3 right() const { return basis[0]; }

  Transform operator*(const Transform& o) const { return {basis * o.basis, basis * o.origin + origin}; }
  Transform affine_inverse() const {
    Basis inv = glm::inverse(basis);
    return {inv, inv * -origin};
  }
  bool operator==(const Transform&) const = default;
};

inline Basis basis_from_quat(const Quat& q) { return glm::mat3_cast(q); }
inline Quat quat_from_basis(const Basis& b) { return glm::normalize(glm::quat_cast(b)); }

// Rotation by `angle` radians about the unit `axis`.
inline Basis basis_from_axis_angle(const Vec3& axis, double angle) {
  return glm::mat3_cast(glm::angleAxis(angle, axis));
}
// The level orientation with heading `yaw` (yaw 0 faces -Z, positive turns left).
inline Basis basis_from_yaw(double yaw) { return basis_from_axis_angle(Vec3(0, 1, 0), yaw); }

// Column lengths of a basis (its scale).
inline Vec3 basis_scale(const Basis& b) { return {glm::length(b[0]), glm::length(b[1]), glm::length(b[2])}; }

// Basis whose forward (-Z) points along `dir`, with `up` as the preferred up.
inline Basis basis_looking(const Vec3& dir, const Vec3& up = Vec3(0, 1, 0)) {
  Vec3 z = -glm::normalize(dir);
  Vec3 x = glm::cross(up, z);
  if (glm::length(x) < 1e-9) x = glm::cross(Vec3(1, 0, 0), z);
  x = glm::normalize(x);
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double lerpd(double a, double b, double t) { return a + (b - a) * t; }
inline double signd(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
// Moves `from` toward `to` by at most `delta` without overshooting.
inline Vec3 move_toward(const Vec3& from, const Vec3& to, double delta) {
  Vec3 d = to - from;
  double len = glm::length(d);
  if (len <= delta || len < 1e-12) return to;
  return from + d / len * delta;
}
inline double move_toward(double from, double to, double delta) {
  if (std::abs(to - from) <= delta) return to;
  return from + signd(to - from) * delta;
}
// Wraps an angle into [-PI, PI).
inline double wrap_angle(double a) {
  a = std::fmod(a + PI, TAU);
  if (a < 0) a += TAU;
  return a - PI;
}

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

}  // namespace flink
