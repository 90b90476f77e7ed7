// The networked client's counters, over its whole life (reconnects included): snapshots,
// replays and the prediction error at each comparison, split along and across the predicted
// velocity when the bird was moving, so that "behind" and "off to the side" tell apart; and
// what the player sees of it: every correction (a replay or a hard correction that moved the
// predicted bird), how far it moved the bird, and how many moved it far enough to show.
#pragma once

#include "core/math.h"

#include <algorithm>
#include <cstdint>

namespace flink {

struct NetStats {
  // Below this predicted speed (m/s) an error is not split along the velocity.
  static constexpr double SPLIT_MIN_SPEED = 0.5;
  // A correction that moves the bird further than this (m) is a glitch the player can see.
  static constexpr double GLITCH_M = 0.05;
  // Shorter moves are float noise, not corrections.
  static constexpr double MOVE_MIN_M = 1e-6;

  uint64_t snapshots = 0;
  uint64_t replays = 0;
  uint64_t comparisons = 0;
  double error_sum = 0.0;
  double error_max = 0.0;
  double along_sum = 0.0;
  double across_sum = 0.0;
  uint64_t splits = 0;
  uint64_t corrections = 0;
  uint64_t glitches = 0;
  double jump_sum = 0.0;
  double jump_max = 0.0;
  uint64_t bytes_in = 0;   // datagrams received, protocol bytes
  uint64_t bytes_out = 0;  // datagrams sent
  double joined_s = 0.0;   // seconds of joined ticks

  // One comparison of a predicted position (moving at `predicted_vel`) with the server's.
  void add_error(const Vec3& predicted, const Vec3& predicted_vel, const Vec3& server) {
    const Vec3 err = server - predicted;
    const double len = glm::length(err);
    ++comparisons;
    error_sum += len;
    error_max = std::max(error_max, len);
    const double speed = glm::length(predicted_vel);
    if (speed > SPLIT_MIN_SPEED) {
      const Vec3 dir = predicted_vel / speed;
      const double along = glm::dot(err, dir);
      along_sum += along;
      across_sum += glm::length(err - dir * along);
      ++splits;
    }
  }
  // A replay or hard correction that moved the predicted bird by `jump` metres.
  void add_correction(double jump) {
    if (jump < MOVE_MIN_M) return;
    ++corrections;
    glitches += jump > GLITCH_M;
    jump_sum += jump;
    jump_max = std::max(jump_max, jump);
  }
  // The mean over the comparisons made (snapshots without a prediction to compare add none).
  double error_mean() const { return error_sum / static_cast<double>(std::max<uint64_t>(comparisons, 1)); }
  double jump_mean() const { return jump_sum / static_cast<double>(std::max<uint64_t>(corrections, 1)); }
  double along_mean() const { return along_sum / static_cast<double>(std::max<uint64_t>(splits, 1)); }
  double across_mean() const { return across_sum / static_cast<double>(std::max<uint64_t>(splits, 1)); }
};

}  // namespace flink
