/*
 * Opens the sound output at the command line's volume, unless muted.
 */
#include "app/game_audio.h"

#include <algorithm>
#include <cmath>

namespace flink {

float master_volume(const LaunchOptions& opts) {
  const double percent = opts.volume.value_or(100.0);
  // std::clamp would let a NaN through; it plays at full level.
  if (!std::isfinite(percent)) return 1.0f;
  return static_cast<float>(std::clamp(percent / 100.0, 0.0, 1.0));
}

std::unique_ptr<AudioOutput> open_game_audio(const LaunchOptions& opts) {
  if (opts.mute) return nullptr;
  return AudioOutput::open(master_volume(opts));
}

}  // namespace flink
