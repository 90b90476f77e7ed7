// The sound card: SDL's default output device, whose own thread asks the mixer for every
// buffer it plays. Opening it is the only thing here that can fail, and a failure is soft: one
// "[audio]" line and no sound, while the game plays on.
#pragma once

#include "audio/audio_mixer.h"

#include <memory>

namespace flink {

class AudioOutput {
 public:
  static constexpr int WANT_RATE = 48000;
  static constexpr int WANT_FRAMES = 512;  // about 11 ms per buffer at 48 kHz

  // Opens the device and starts playing at `volume` (0..1); null, after one line, when there
  // is no device, it is busy or the audio driver does not start.
  static std::unique_ptr<AudioOutput> open(float volume);
  // Stops the device's thread before the mixer goes.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  AudioMixer& mixer() { return *_mixer; }
  int sample_rate() const { return _mixer->sample_rate(); }

 private:
  AudioOutput() = default;
  static void _fill(void* self, unsigned char* stream, int len);

  unsigned _device = 0;
  std::unique_ptr<AudioMixer> _mixer;
};

}  // namespace flink
