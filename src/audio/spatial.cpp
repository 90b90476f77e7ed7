/*
 * Turns a sound's position into left and right gains, taking the level from distance and the
 * balance and behind factor from the listener's axes.
 */
#include "audio/spatial.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace flink {

EarGains ear_gains(const Listener& listener, const glm::vec3& pos, float ref_distance) {
  const glm::vec3 rel = pos - listener.pos;
  const float d = glm::length(rel);
  EarGains g;
  const float ref = std::max(ref_distance, 0.01f);
  g.attenuation = d <= ref ? 1.0f : ref / d;
  // A NaN position becomes silence here, and the direction step below is skipped.
  if (!std::isfinite(g.attenuation)) g.attenuation = 0.0f;
  float pan = 0.0f;
  if (d > 1e-4f && std::isfinite(d)) {
    // Close to the head direction stops mattering, so the balance fades in with distance.
    const float near = std::min(d / CENTRE_RADIUS_M, 1.0f);
    const glm::vec3 dir = rel / d;
    pan = std::clamp(glm::dot(dir, listener.right), -1.0f, 1.0f) * near * PAN_WIDTH;
    g.behind = std::clamp(glm::dot(dir, listener.back), 0.0f, 1.0f) * near;
  }
  // At the furthest lean right, pan 0.8, left gets 0.32 and right 0.95 of the attenuation.
  g.left = g.attenuation * std::sqrt(0.5f * (1.0f - pan));
  g.right = g.attenuation * std::sqrt(0.5f * (1.0f + pan));
  return g;
}

}  // namespace flink
