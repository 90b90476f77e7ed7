// The match settings as the simulation may use them. A match file may hold any number, and the
// record keeps what it was given (it crosses files and the wire as it is); the readers that a
// raw value could break — a square root of a negative, a timer that never runs out, a loop over
// an unbounded range, a product that overflows into infinity or NaN — take the value through
// these, which give the nearest sound one. For every value a sane file holds they change
// nothing.
#pragma once

#include "core/math.h"
#include "core/match_config.h"

#include <algorithm>
#include <cmath>

namespace flink::guard {

// Nothing in the yard moves faster: a faster speed or shove from the settings is taken as this.
constexpr double MAX_SPEED = 100.0;  // m/s
// An acceleration beyond this reaches MAX_SPEED within a tick at any tick rate.
constexpr double MAX_ACCEL = 1e6;  // m/s^2
// A duration this long outlasts any match; longer ones still count down.
constexpr double MAX_DURATION_S = 1e9;
// An amount of energy, aura or damage beyond this exceeds any meter; products of it with the
// other settings stay finite.
constexpr double MAX_AMOUNT = 1e100;
// An autoland always gets there: it flies at least this fast and arrives within this distance.
constexpr double MIN_AUTOLAND_SPEED = 1.0;  // m/s
constexpr double MIN_AUTOLAND_ARRIVAL_M = 0.02;
// A perched body sits at most this high above its perch point; a held rival is carried at most
// this far ahead of its holder.
constexpr double MAX_SIT_HEIGHT_M = 1.0;
constexpr double MAX_HOLD_OFFSET_M = 1.0;

// Within [lo, hi]; NaN reads as lo.
inline double within(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
inline double nonneg(double v) { return v > 0.0 ? v : 0.0; }
inline double duration(double s) { return within(s, 0.0, MAX_DURATION_S); }
inline double speed(double v) { return within(v, 0.0, MAX_SPEED); }
inline double signed_speed(double v) { return std::isnan(v) ? 0.0 : within(v, -MAX_SPEED, MAX_SPEED); }
inline double accel(double a) { return within(a, 0.0, MAX_ACCEL); }
inline double amount(double a) { return std::isnan(a) ? 0.0 : within(a, -MAX_AMOUNT, MAX_AMOUNT); }
// The top of a meter: a negative maximum leaves the meter at 0.
inline double meter_max(double m) { return nonneg(m); }

// `v` shortened to at most `max` (>= 0). Components too large to square, or infinite, keep
// their direction; a NaN component stops the motion altogether.
inline Vec3 limit_length(const Vec3& v, double max) {
  if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) return Vec3(0.0);
  const double m = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  if (m < 1e150) {
    const double len = glm::length(v);
    return len > max ? v * (max / len) : v;
  }
  const Vec3 d = std::isinf(m) ? Vec3(std::isinf(v.x) ? signd(v.x) : 0.0, std::isinf(v.y) ? signd(v.y) : 0.0,
                                      std::isinf(v.z) ? signd(v.z) : 0.0)
                               : v / m;
  const double len = glm::length(d);
  if (!std::isinf(m) && m * len <= max) return v;
  return d * (max / len);
}

// The flying area's hard limits (containment pushes beyond the extent and the ceiling).
inline double yard_half_extent(const MatchConfig& c) { return within(c.yard_half_extent_m, 0.0, MAX_AMOUNT); }
inline double yard_ceiling(const MatchConfig& c) { return within(c.yard_ceiling_m, -MAX_AMOUNT, MAX_AMOUNT); }

// Upward speed of the crash pop that lifts the bird by `crash_recover_rise_m` under the hover
// acceleration: none when either is not positive.
inline double crash_pop_speed(const MatchConfig& c) {
  return std::min(MAX_SPEED, std::sqrt(2.0 * accel(c.flight_hover_accel) * within(c.crash_recover_rise_m, 0.0, MAX_AMOUNT)));
}

inline double autoland_speed(const MatchConfig& c) {
  return within(c.flight_hover_max_speed_h * c.retreat_speed_factor, MIN_AUTOLAND_SPEED, MAX_SPEED);
}
inline double autoland_arrival(const MatchConfig& c) {
  return within(1.5 * c.perch_grab_range_m, MIN_AUTOLAND_ARRIVAL_M, MAX_AMOUNT);
}

inline double sit_height(const MatchConfig& c) { return within(c.perch_sit_height_m, 0.0, MAX_SIT_HEIGHT_M); }
inline double hold_offset(const MatchConfig& c) {
  return within(c.opponent_grab_hold_offset_m, 0.0, MAX_HOLD_OFFSET_M);
}

}  // namespace flink::guard
