// The mixer: a fixed set of voices, each a synthesised sound placed around the listener, summed
// into interleaved stereo. The game thread only posts records (play this, keep that loop going,
// the listener moved, the master volume) into a lock-free ring; `render`, called by the audio
// device's thread or by a test, takes them and fills the buffer. Nothing in `render` allocates,
// locks or reads a file.
//
// When every voice is busy a new sound takes the place of the quietest one, or is dropped when
// it would itself be the quietest. A loop keeps its voice while the game refreshes it; one that
// is not refreshed for LOOP_TIMEOUT_S fades out (so a vanished bird falls silent by itself).
#pragma once

#include "audio/sfx.h"
#include "audio/sound_synth.h"
#include "audio/spatial.h"
#include "audio/spsc_ring.h"

#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>

namespace flink {

class AudioMixer {
 public:
  static constexpr int MAX_VOICES = 32;
  static constexpr int BLOCK = 128;  // frames mixed at once (2.7 ms at 48 kHz)
  static constexpr float LOOP_TIMEOUT_S = 0.5f;
  static constexpr float LOOP_FADE_S = 0.06f;
  // Every voice is scaled by this before the limiter, so a few loud sounds at once stay clean.
  static constexpr float HEADROOM = 0.7f;
  // Output above this knee is bent smoothly toward the ceiling (-1 dBFS) and never passes it;
  // it approaches without sitting flat there, so a loud passage keeps its shape.
  static constexpr float LIMIT_KNEE = 0.75f;
  static constexpr float LIMIT_CEILING = 0.891f;

  explicit AudioMixer(int sample_rate = 48000);

  // --- game thread -------------------------------------------------------------------------
  // Each returns false when the ring is full and the record was dropped.
  bool set_listener(const Listener& listener);
  // A one-shot at a point in the world. `pitch` is a chirp's base frequency (0: default).
  bool play(Sfx sfx, const glm::vec3& pos, float gain = 1.0f, float pitch = 0.0f);
  // A one-shot straight into both ears (the HUD's and the match's sounds); `p1` is the
  // heartbeat's strength.
  bool play_2d(Sfx sfx, float gain = 1.0f, float p1 = 0.0f);
  // Starts or refreshes loop `id` (any number but 0, chosen by the caller).
  bool loop(uint32_t id, Sfx sfx, const glm::vec3& pos, float gain, float p1, float p2);
  bool stop_loop(uint32_t id);
  // 0 silences, 1 is full level.
  bool set_master(float volume);

  // --- audio thread --------------------------------------------------------------------------
  // Takes every waiting record, then mixes `frames` stereo frames into `out` (2 floats each).
  void render(float* out, int frames);

  int sample_rate() const { return _rate; }
  // Voices sounding after the last render.
  int active_voices() const { return _active.load(std::memory_order_relaxed); }
  // Records dropped because the ring was full.
  uint64_t dropped_commands() const { return _dropped.load(std::memory_order_relaxed); }

 private:
  struct Command {
    enum class Type : uint8_t { PLAY, PLAY_2D, LOOP, STOP_LOOP, LISTENER, MASTER };
    Type type = Type::PLAY;
    Sfx sfx = Sfx::CHIRP;
    uint32_t id = 0;
    glm::vec3 pos{0.0f};
    float gain = 1.0f, p1 = 0.0f, p2 = 0.0f;
    Listener listener{};
  };

  struct Voice {
    bool active = false;
    bool spatial = true;
    uint32_t loop_id = 0;  // 0 for a one-shot
    glm::vec3 pos{0.0f};
    float gain = 1.0f;
    float ref_distance = 1.0f;
    SynthVoice synth;
    // The channel gains and low-pass of the last block, ramped from to avoid clicks.
    float gain_l = 0.0f, gain_r = 0.0f;
    bool placed = false;
    float lp_a = 1.0f, lp_z = 0.0f;
    uint32_t stale = 0;  // frames since a loop's last refresh
    float fade = 1.0f;   // a loop fading out after it went stale or was stopped
    bool stopping = false;
    float loudness = 0.0f;
  };

  bool _post(const Command& c);
  void _apply(const Command& c);
  void _start(const Command& c, bool spatial, uint32_t loop_id);
  float _loudness_at(const glm::vec3& pos, bool spatial, float gain, float ref, float level) const;
  void _mix_block(float* out);

  int _rate;
  SpscRing<Command, 1024> _ring;
  std::array<Voice, MAX_VOICES> _voices{};
  std::array<float, 2 * BLOCK> _block{};
  int _block_used = BLOCK;  // frames of `_block` already handed out
  Listener _listener{};
  float _master = 1.0f;
  float _master_now = 1.0f;
  uint32_t _seed = 1;
  std::atomic<int> _active{0};
  std::atomic<uint64_t> _dropped{0};
};

}  // namespace flink
