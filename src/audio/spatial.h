// Where a sound is heard from: the listener (the active camera or the headset) and what a point
// in the world becomes for its two ears: a level that falls with distance, a stereo balance by
// direction, and how far the sound lies behind (which dulls it a little).
#pragma once

#include <glm/vec3.hpp>

namespace flink {

struct Listener {
  glm::vec3 pos{0.0f};
  // Unit axes in world space; the listener looks along -back.
  glm::vec3 right{1.0f, 0.0f, 0.0f};
  glm::vec3 up{0.0f, 1.0f, 0.0f};
  glm::vec3 back{0.0f, 0.0f, 1.0f};
};

struct EarGains {
  float left = 0.0f;
  float right = 0.0f;
  float attenuation = 0.0f;  // 1 within the reference distance, ref / distance beyond it
  float behind = 0.0f;       // 0 ahead or beside, 1 straight behind
};

// Within this distance a sound sits in the middle of the head: no balance, nothing behind.
constexpr float CENTRE_RADIUS_M = 0.5f;
// How far the balance leans at most (1 would silence the far ear entirely).
constexpr float PAN_WIDTH = 0.8f;
// The low-pass corner for a sound straight behind; ahead the sound passes unfiltered.
constexpr float BEHIND_CUTOFF_HZ = 5000.0f;

// Equal-power balance: left² + right² = attenuation².
EarGains ear_gains(const Listener& listener, const glm::vec3& pos, float ref_distance);

}  // namespace flink
