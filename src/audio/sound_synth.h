// One voice's synthesiser: the mono signal of one sound, block by block. Everything here is
// plain arithmetic on a fixed state (table oscillators, a noise generator, small filters), so a
// voice can run on the audio thread without allocating or touching a file.
#pragma once

#include "audio/sfx.h"

#include <cstdint>

namespace flink {

// A broad band of noise: the difference of two one-pole low-passes, whose corners are the band's
// edges; the lower one is also a low-pass output of its own. Two short independent recurrences,
// so it costs a few cycles a sample (the noise sounds here need no sharper filter).
struct NoiseBand {
  float a_lo = 0.0f, a_hi = 0.0f;
  float z_lo = 0.0f, z_hi = 0.0f;
  void tune(float lo_hz, float hi_hz, float rate);
  // Returns the band; `low` is the signal below the band's lower edge.
  float run(float in, float& low) {
    z_lo += a_lo * (in - z_lo);
    z_hi += a_hi * (in - z_hi);
    low = z_lo;
    return z_hi - z_lo;
  }
};

class SynthVoice {
 public:
  // `pitch` is the base frequency of a chirp (0 picks a default); p1 and p2 are a loop's live
  // parameters (see Sfx). `seed` varies the noise and the random grains.
  void start(Sfx sfx, float pitch, float p1, float p2, uint32_t seed, float rate);
  // A loop's new parameters; they glide there over a few milliseconds.
  void retune(float p1, float p2) {
    _p1_target = p1;
    _p2_target = p2;
  }
  // Writes `n` mono samples; false once a one-shot has ended (the rest of `out` is silence).
  bool render(float* __restrict out, int n);

  Sfx sfx() const { return _sfx; }
  float time() const { return _t; }
  bool finished() const;
  // How loud the sound is now, 0..1 before its own gain: what decides which voice to drop.
  float level_now() const;

 private:
  void _chirp(float* __restrict out, int n);
  void _wing_buzz(float* __restrict out, int n);
  void _windup(float* __restrict out, int n);
  void _strike_hit(float* __restrict out, int n);
  void _neck_hit(float* __restrict out, int n);
  void _parry(float* __restrict out, int n);
  void _knock_out(float* __restrict out, int n);
  void _claw_jab(float* __restrict out, int n);
  void _grab(float* __restrict out, int n);
  void _escape(float* __restrict out, int n);
  void _drink(float* __restrict out, int n);
  void _fountain(float* __restrict out, int n);
  void _bug_hum(float* __restrict out, int n);
  void _heartbeat(float* __restrict out, int n);
  void _beep(float* __restrict out, int n, float hz, float release_s);
  void _whistle(float* __restrict out, int n);
  void _click(float* __restrict out, int n);

  uint32_t _inc(float hz) const;
  // A linear congruential generator read from its top bits: short enough a recurrence to run
  // alongside the filters.
  float _noise() {
    _rng = _rng * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(_rng)) * 4.656613e-10f;
  }
  float _rand01() { return 0.5f * (_noise() + 1.0f); }

  Sfx _sfx = Sfx::CHIRP;
  float _rate = 48000.0f;
  float _inv_rate = 1.0f / 48000.0f;
  float _t = 0.0f;  // seconds since the start, at the current block
  float _dur = 0.0f;
  float _pitch = 0.0f;
  float _p1 = 0.0f, _p2 = 0.0f, _p1_target = 0.0f, _p2_target = 0.0f;
  uint32_t _ph[3] = {0, 0, 0};
  uint32_t _rng = 1;
  NoiseBand _f1;
  float _z = 0.0f;
  // A grain (bubble, droplet) that started at `_grain_t0` with frequency `_grain_f`; the
  // next one is due at `_grain_next`.
  float _grain_t0 = -1.0f, _grain_f = 0.0f, _grain_amp = 0.0f, _grain_next = 0.0f;
};

}  // namespace flink
