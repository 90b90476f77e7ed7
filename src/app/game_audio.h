// The game's sound device as the command line asks for it: none under --mute, otherwise the
// default output at the --volume level. Neither option touches the player's settings file.
#pragma once

#include "app/launch_options.h"
#include "audio/audio_output.h"

#include <memory>

namespace flink {

// --volume PERCENT as a master level: 0..100 maps to 0..1 (clamped); 1 when not given.
float master_volume(const LaunchOptions& opts);

// Null under --mute (no device is touched) or when the device could not be opened (one line).
std::unique_ptr<AudioOutput> open_game_audio(const LaunchOptions& opts);

}  // namespace flink
