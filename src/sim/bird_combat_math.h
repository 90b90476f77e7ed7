// Small arithmetic that strikes, jabs, chirps and grabs share.
#pragma once

#include "core/math.h"

#include <algorithm>
#include <cmath>

namespace flink {

// The angle between two directions; PI when either has no length, so no aim cone holds it.
inline double angle_between(const Vec3& a, const Vec3& b) {
  const double la = glm::length(a);
  const double lb = glm::length(b);
  if (la <= 0.0 || lb <= 0.0) return PI;
  return std::acos(clampd(glm::dot(a, b) / (la * lb), -1.0, 1.0));
}

// Settings are taken as given: a negative cost, damage, reward, ratio or drain must still leave
// the meter between 0 and its maximum.
inline double clamp_meter(double v, double max) { return std::max(0.0, std::min(v, max)); }

}  // namespace flink
