/*
 * Synthesises the game's sounds as mono blocks of samples. A voice is started once, which wipes
 * its state, and then rendered block after block; each render glides the loop parameters, hands
 * the block to the generator for its sound, fades a one-shot's tail and only then moves the clock
 * on. The generators share one pattern: they read the time at the block's start, compute envelopes
 * at both edges and pitch once per block, then run a short sample loop. Oscillator phases, filter
 * memories and the noise state persist in the voice, so consecutive blocks join without a break.
 */
#include "audio/sound_synth.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace flink {

namespace {

constexpr float PI_F = 3.14159265f;
constexpr float TAU_F = 6.2831853f;

// A one-cycle sine of 4096 steps, looked up by the top 12 bits of a 32-bit phase.
struct SineTable {
  // The size is tied to the shift in osc(): 32 - 20 = 12 bits index exactly 4096 entries, so a
  // lookup needs no bounds check.
  std::array<float, 4096> v;
  SineTable() {
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(TAU_F * static_cast<double>(i) / 4096.0));
  }
};
const SineTable SINE;

// The phase wraps by unsigned overflow, once per cycle. Phase 0x40000000 is a quarter turn:
// shifted by 20 it gives entry 1024, the sine's peak.
inline float osc(uint32_t phase) { return SINE.v[phase >> 20]; }

// Starts at full level at t = 0, with no attack. The zero before that lets callers pass t minus an
// onset to delay a hit.
inline float expf_decay(float t, float tau) { return t < 0.0f ? 0.0f : std::exp(-t / tau); }
// Attack to full in `a` seconds, then exponential decay with `tau`; silent before 0.
inline float hit_env(float t, float a, float tau) {
  if (t < 0.0f) return 0.0f;
  return std::min(t / a, 1.0f) * std::exp(-t / tau);
}
// A tone gated from `from` to `to` with short linear edges.
inline float gate_env(float t, float from, float to, float attack, float release) {
  if (t < from || t >= to) return 0.0f;
  // The lowest of the two edges and the ceiling wins, so a gate shorter than attack plus release
  // peaks below 1 instead of jumping.
  return std::min({(t - from) / attack, (to - t) / release, 1.0f});
}
// One pole low-pass coefficient for a corner frequency.
inline float one_pole(float hz, float rate) { return 1.0f - std::exp(-TAU_F * hz / rate); }

// The levels are set so that each sound at full loudness peaks near 1 before the mix headroom.
const std::array<SfxInfo, static_cast<size_t>(Sfx::COUNT)> INFO = {{
    {"chirp", 0.16f, 1.0f, 0.55f},
    {"wing_buzz", 0.0f, 0.6f, 0.45f},
    {"strike_windup", 0.12f, 1.0f, 0.65f},
    {"strike_hit", 0.16f, 1.0f, 0.80f},
    {"neck_hit", 0.30f, 1.0f, 0.95f},
    {"parry", 0.35f, 1.0f, 0.60f},
    {"knock_out", 0.70f, 1.2f, 0.70f},
    {"claw_jab", 0.07f, 1.0f, 0.80f},
    {"grab", 0.32f, 1.0f, 0.60f},
    {"escape", 0.30f, 1.0f, 0.80f},
    {"drink", 0.0f, 0.8f, 0.50f},
    {"fountain", 0.0f, 2.5f, 0.33f},
    {"bug_hum", 0.0f, 0.35f, 0.30f},
    {"heartbeat", 0.50f, 1.0f, 0.90f},
    {"countdown_beep", 0.14f, 1.0f, 0.35f},
    {"countdown_go", 0.45f, 1.0f, 0.40f},
    {"end_whistle", 1.00f, 1.0f, 0.35f},
    {"menu_click", 0.04f, 1.0f, 0.30f},
}};

}  // namespace

// Rows are found by enum value, so the table must keep the order of Sfx. COUNT or a larger value
// is clamped to the last row, menu_click, rather than read past the end.
const SfxInfo& sfx_info(Sfx sfx) {
  const size_t i = std::min(static_cast<size_t>(sfx), INFO.size() - 1);
  return INFO[i];
}

// Changes only the coefficients and leaves the filter memories alone, so a sweep can retune every
// block without a click. The clamp keeps both coefficients between 0 and 1, where the recurrences
// are stable; at 48000 Hz the corners stay within 10 to 21600 Hz.
void NoiseBand::tune(float lo_hz, float hi_hz, float rate) {
  a_lo = one_pole(std::clamp(lo_hz, 10.0f, 0.45f * rate), rate);
  a_hi = one_pole(std::clamp(hi_hz, 10.0f, 0.45f * rate), rate);
}

void SynthVoice::start(Sfx sfx, float pitch, float p1, float p2, uint32_t seed, float rate) {
  *this = SynthVoice();
  _sfx = sfx;
  _rate = std::max(rate, 8000.0f);
  _inv_rate = 1.0f / _rate;
  // Zero for a loop, and the other methods use that to tell loops from one-shots.
  _dur = sfx_info(sfx).duration_s;
  _pitch = std::isfinite(pitch) && pitch > 0.0f ? pitch : 2800.0f;
  // Current value and target start equal, so a new loop begins at its requested parameters instead
  // of gliding up from zero.
  _p1 = _p1_target = std::isfinite(p1) ? p1 : 0.0f;
  _p2 = _p2_target = std::isfinite(p2) ? std::clamp(p2, 0.0f, 1.0f) : 0.0f;
  // Multiplying by an odd number is one-to-one in 32 bits, so different seeds always give
  // different noise states.
  _rng = seed * 2654435761u + 0x9e3779b9u;
  if (_rng == 0) _rng = 1;
  // The first bubble or droplet falls at a random moment in the first 50 ms, so loops started
  // together with different seeds do not drip in step. It must come after the seeding above.
  _grain_next = 0.05f * _rand01();
  // The fountain's band never moves, so it is tuned once here; the other users of this filter tune
  // it in their own generator.
  if (sfx == Sfx::FOUNTAIN) {
    _f1.tune(300.0f, 2500.0f, _rate);
  }
}

bool SynthVoice::finished() const { return _dur > 0.0f && _t >= _dur; }

float SynthVoice::level_now() const {
  if (_dur <= 0.0f) return _p2;
  return finished() ? 0.0f : 1.0f - 0.8f * (_t / _dur);
}

uint32_t SynthVoice::_inc(float hz) const {
  const float f = hz > 0.0f ? std::min(hz, 0.49f * _rate) : 0.0f;  // NaN reads as 0
  // A full cycle is 2^32 phase steps, so 12000 Hz at 48000 Hz advances 2^30 a sample, a quarter
  // cycle. The limit of 0.49 of the rate keeps the result inside 32 bits and the tone below half
  // the sample rate.
  return static_cast<uint32_t>(static_cast<double>(f) * 4294967296.0 * _inv_rate);
}

bool SynthVoice::render(float* __restrict out, int n) {
  if (finished()) {
    // A finished voice still fills the buffer, so the caller never reads stale samples.
    std::fill(out, out + n, 0.0f);
    return false;
  }
  // Loop parameters glide (a few milliseconds) so frame-rate updates do not crackle.
  _p1 += (_p1_target - _p1) * 0.12f;
  // The step is 12% of the remaining distance per call, not per sample, so the glide time depends
  // on the block length: after 8 calls about 36% of the change is left. The level is clamped here
  // because retune() stores it as given; p1 is bounded by the sounds that use it.
  _p2 += (std::clamp(_p2_target, 0.0f, 1.0f) - _p2) * 0.12f;
  switch (_sfx) {
    case Sfx::CHIRP: _chirp(out, n); break;
    case Sfx::WING_BUZZ: _wing_buzz(out, n); break;
    case Sfx::STRIKE_WINDUP: _windup(out, n); break;
    case Sfx::STRIKE_HIT: _strike_hit(out, n); break;
    case Sfx::NECK_HIT: _neck_hit(out, n); break;
    case Sfx::PARRY: _parry(out, n); break;
    case Sfx::KNOCK_OUT: _knock_out(out, n); break;
    case Sfx::CLAW_JAB: _claw_jab(out, n); break;
    case Sfx::GRAB: _grab(out, n); break;
    case Sfx::ESCAPE: _escape(out, n); break;
    case Sfx::DRINK: _drink(out, n); break;
    case Sfx::FOUNTAIN: _fountain(out, n); break;
    case Sfx::BUG_HUM: _bug_hum(out, n); break;
    case Sfx::HEARTBEAT: _heartbeat(out, n); break;
    case Sfx::COUNTDOWN_BEEP: _beep(out, n, 880.0f, 0.03f); break;
    case Sfx::COUNTDOWN_GO: _beep(out, n, 1320.0f, 0.12f); break;
    case Sfx::END_WHISTLE: _whistle(out, n); break;
    case Sfx::MENU_CLICK: _click(out, n); break;
    case Sfx::COUNT: std::fill(out, out + n, 0.0f); break;
  }
  // Whatever a one-shot still sounds in its last moment fades out instead of stopping dead.
  constexpr float TAIL_S = 0.015f;
  // Tested against the block's end, so a block that only partly reaches the tail is included; its
  // earlier samples clamp to 1 and any past the end to 0. For a 0.16 s sound the fade starts at
  // 0.145 s and is at half by 0.1525 s.
  if (_dur > 0.0f && _t + n * _inv_rate > _dur - TAIL_S) {
    for (int i = 0; i < n; ++i) out[i] *= std::clamp((_dur - (_t + i * _inv_rate)) / TAIL_S, 0.0f, 1.0f);
  }
  // Advanced last, because the generator and the fade both take _t as the start of this block.
  _t += static_cast<float>(n) * _inv_rate;
  // The block that reaches the end already returns false though it still holds sound, so it has to
  // be mixed all the same.
  return !finished();
}

// Envelopes and pitches are worked out at the block's edges (or middle) and ramped linearly
// across it: a block is about a millisecond, far shorter than any shape here.

void SynthVoice::_chirp(float* __restrict out, int n) {
  constexpr float SYL = 0.065f, GAP = 0.015f;
  auto env = [&](float t) {
    // Position within the current syllable, 0 to 1: the notes occupy 0 to 65 ms and 80 to 145 ms,
    // with silence between and after.
    float u = t / SYL;
    if (t >= SYL + GAP) u = (t - SYL - GAP) / SYL;
    else if (t >= SYL) return 0.0f;
    if (u <= 0.0f || u >= 1.0f) return 0.0f;
    return std::min(u / 0.12f, 1.0f) * (1.0f - u) * (1.0f - u) * 1.6f;
  };
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  float f;
  // The pitch formula changes in the middle of the gap, where the envelope is zero, so the jump is
  // not heard. With a base of 2800 Hz the first note sweeps from 2240 to 3640 Hz; the second
  // starts at 2660, peaks near 3130 and ends at 3080.
  if (tm < SYL + 0.5f * GAP) {
    const float u = tm / SYL;
    f = _pitch * (0.8f + 0.5f * u);
  } else {
    const float u = std::clamp((tm - SYL - GAP) / SYL, 0.0f, 1.0f);
    f = _pitch * (0.95f + 0.45f * u - 0.3f * u * u);
  }
  const uint32_t inc = _inc(f);
  float e = env(_t);
  const float de = (env(t1) - e) / n;
  for (int i = 0; i < n; ++i) {
    // Multiplying the phase gives an overtone locked to the fundamental, as the wrap at 2^32 holds
    // for whole multiples. It needs no phase of its own.
    out[i] = (osc(_ph[0]) + 0.2f * osc(_ph[0] * 2u)) * e;
    _ph[0] += inc;
    e += de;
  }
}

void SynthVoice::_wing_buzz(float* __restrict out, int n) {
  const float beats = std::clamp(_p1, 0.0f, 60.0f);
  // Faster wings sound brighter: 20 beats a second put the centre at 930 Hz and the band at about
  // 580 to 1490 Hz.
  const float centre = 170.0f + 38.0f * beats;
  _f1.tune(centre / 1.6f, centre * 1.6f, _rate);
  const uint32_t inc = _inc(beats);
  const float level = _p2 * 4.4f;
  for (int i = 0; i < n; ++i) {
    float low;
    const float band = _f1.run(_noise(), low);
    // Swings between 0 and 1 once per beat. Squared on the band it makes sharp pulses, while the
    // low part follows it more gently. At zero beats the phase stands still and the noise is
    // steady.
    const float m = 0.5f + 0.5f * osc(_ph[0]);
    _ph[0] += inc;
    out[i] = (band * m * m + 0.25f * low * m) * level;
  }
}

void SynthVoice::_windup(float* __restrict out, int n) {
  auto env = [&](float t) {
    const float u = t / _dur;
    if (u <= 0.0f || u >= 1.0f) return 0.0f;
    // Both branches give about 1.01 at u = 0.85, so the quadratic rise meets the linear fall
    // without a step.
    return u < 0.85f ? u * u * 1.4f : (1.0f - u) / 0.15f * 0.85f * 0.85f * 1.4f;
  };
  const float t1 = _t + n * _inv_rate;
  const float u = std::clamp(0.5f * (_t + t1) / _dur, 0.0f, 1.0f);
  // Rises by equal ratios, from 450 Hz through about 1190 Hz halfway to 3150 Hz at the end.
  const float centre = 450.0f * std::pow(7.0f, u);
  _f1.tune(centre / 1.4f, centre * 1.4f, _rate);
  float e = env(_t);
  const float de = (env(t1) - e) / n;
  for (int i = 0; i < n; ++i) {
    float low;
    const float band = _f1.run(_noise(), low);
    out[i] = band * e * 3.8f;
    e += de;
  }
}

void SynthVoice::_strike_hit(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  // The thump drops from 220 Hz towards 60 Hz, which gives it its weight. The noise decays with a
  // shorter time constant, so it colours only the onset.
  const uint32_t inc = _inc(60.0f + 160.0f * std::exp(-tm / 0.035f));
  float et = hit_env(_t, 0.002f, 0.045f), en = expf_decay(_t, 0.012f);
  const float det = (hit_env(t1, 0.002f, 0.045f) - et) / n, den = (expf_decay(t1, 0.012f) - en) / n;
  const float a = one_pole(3500.0f, _rate);
  for (int i = 0; i < n; ++i) {
    _z += a * (_noise() - _z);
    out[i] = 0.9f * osc(_ph[0]) * et + 1.1f * _z * en;
    _ph[0] += inc;
    et += det;
    en += den;
  }
}

void SynthVoice::_neck_hit(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  const uint32_t inc = _inc(45.0f + 140.0f * std::exp(-tm / 0.05f));
  // Two cracks, the second 35 ms later at 0.7 of the level; the delayed term is zero until its
  // time comes.
  auto crack = [](float t) { return expf_decay(t, 0.025f) + 0.7f * expf_decay(t - 0.035f, 0.02f); };
  float et = hit_env(_t, 0.002f, 0.08f), ec = crack(_t);
  const float det = (hit_env(t1, 0.002f, 0.08f) - et) / n, dec = (crack(t1) - ec) / n;
  _f1.tune(1500.0f, 3500.0f, _rate);
  for (int i = 0; i < n; ++i) {
    float low;
    const float band = _f1.run(_noise(), low);
    out[i] = osc(_ph[0]) * et + 1.6f * band * ec;
    _ph[0] += inc;
    et += det;
    ec += dec;
  }
}

void SynthVoice::_parry(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  // The three partials are not whole multiples of one another, so they ring like a struck object
  // rather than a note. Higher ones die sooner, and a 3 ms burst of noise marks the contact.
  const uint32_t i0 = _inc(1650.0f), i1 = _inc(2470.0f), i2 = _inc(3920.0f);
  float e0 = 0.5f * expf_decay(_t, 0.09f), e1 = 0.35f * expf_decay(_t, 0.055f), e2 = 0.25f * expf_decay(_t, 0.03f);
  float ec = 0.6f * expf_decay(_t, 0.003f);
  const float d0 = (0.5f * expf_decay(t1, 0.09f) - e0) / n, d1 = (0.35f * expf_decay(t1, 0.055f) - e1) / n,
              d2 = (0.25f * expf_decay(t1, 0.03f) - e2) / n, dc = (0.6f * expf_decay(t1, 0.003f) - ec) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = osc(_ph[0]) * e0 + osc(_ph[1]) * e1 + osc(_ph[2]) * e2 + _noise() * ec;
    _ph[0] += i0;
    _ph[1] += i1;
    _ph[2] += i2;
    e0 += d0;
    e1 += d1;
    e2 += d2;
    ec += dc;
  }
}

void SynthVoice::_knock_out(float* __restrict out, int n) {
  // The whistle fades over its last 50 ms, exactly while the thud, starting at 0.5 s, comes in.
  constexpr float FALL = 0.55f, THUD = 0.5f;
  auto tone_env = [&](float t) {
    if (t < 0.0f || t >= FALL) return 0.0f;
    return std::min(t / 0.01f, 1.0f) * (1.0f - 0.6f * t / FALL) * std::min((FALL - t) / 0.05f, 1.0f);
  };
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  const float wobble = 1.0f + 0.045f * std::sin(TAU_F * 8.0f * tm);
  // Falls 2.3 octaves, from 1000 Hz to about 203 Hz, with a wobble of 4.5% eight times a second.
  // The time is capped at the end of the fall.
  const uint32_t it = _inc(1000.0f * std::exp2(-2.3f * std::min(tm, FALL) / FALL) * wobble);
  const uint32_t ih = _inc(50.0f + 60.0f * expf_decay(tm - THUD, 0.03f));
  float et = tone_env(_t), eh = hit_env(_t - THUD, 0.002f, 0.06f), en = 0.5f * expf_decay(_t - THUD, 0.01f);
  const float det = (tone_env(t1) - et) / n, deh = (hit_env(t1 - THUD, 0.002f, 0.06f) - eh) / n,
              den = (0.5f * expf_decay(t1 - THUD, 0.01f) - en) / n;
  const float a = one_pole(1500.0f, _rate);
  for (int i = 0; i < n; ++i) {
    _z += a * (_noise() - _z);
    out[i] = 0.6f * (osc(_ph[0]) + 0.25f * osc(_ph[0] * 3u)) * et + 0.9f * osc(_ph[1]) * eh + 2.0f * _z * en;
    _ph[0] += it;
    _ph[1] += ih;
    et += det;
    eh += deh;
    en += den;
  }
}

void SynthVoice::_claw_jab(float* __restrict out, int n) {
  auto env = [](float t) { return expf_decay(t, 0.006f) + 0.8f * expf_decay(t - 0.028f, 0.006f); };
  const float t1 = _t + n * _inv_rate;
  float e = env(_t);
  const float de = (env(t1) - e) / n;
  const float a = one_pole(2000.0f, _rate);
  for (int i = 0; i < n; ++i) {
    const float x = _noise();
    _z += a * (x - _z);
    // Subtracting the low-pass from its own input leaves the part above about 2000 Hz, a dry
    // scratch.
    out[i] = (x - _z) * e;
    e += de;
  }
}

void SynthVoice::_grab(float* __restrict out, int n) {
  constexpr float SQUAWK = 0.15f;
  auto flurry = [&](float t) { return t <= 0.0f || t >= _dur ? 0.0f : std::min(t / 0.015f, 1.0f) * (1.0f - t / _dur); };
  auto squawk = [](float t) { return t <= 0.0f || t >= SQUAWK ? 0.0f : std::sin(PI_F * t / SQUAWK); };
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  _f1.tune(600.0f, 2000.0f, _rate);
  // The squawk slides from 640 Hz to 505 Hz over its 0.15 s, while the feather noise pulses 24
  // times a second for the whole sound.
  const uint32_t iam = _inc(24.0f), iq = _inc(640.0f - 900.0f * std::min(tm, SQUAWK));
  float ef = flurry(_t), es = squawk(_t);
  const float def = (flurry(t1) - ef) / n, des = (squawk(t1) - es) / n;
  for (int i = 0; i < n; ++i) {
    float low;
    const float band = _f1.run(_noise(), low);
    const float m = 0.5f + 0.5f * osc(_ph[0]);
    const float q = osc(_ph[1]) + 0.5f * osc(_ph[1] * 2u) + 0.33f * osc(_ph[1] * 3u);
    out[i] = 2.0f * band * m * m * m * ef + 0.4f * q * es;
    _ph[0] += iam;
    _ph[1] += iq;
    ef += def;
    es += des;
  }
}

void SynthVoice::_escape(float* __restrict out, int n) {
  auto env = [&](float t) { return t <= 0.0f || t >= _dur ? 0.0f : std::min(t / 0.01f, 1.0f) * (1.0f - t / _dur); };
  const float t1 = _t + n * _inv_rate;
  const float u = std::clamp(0.5f * (_t + t1) / _dur, 0.0f, 1.0f);
  // The band's centre triples over the sound, from 800 to 2400 Hz, under a steady flutter of 32
  // pulses a second.
  const float centre = 800.0f * std::pow(3.0f, u);
  _f1.tune(centre / 1.6f, centre * 1.6f, _rate);
  const uint32_t iam = _inc(32.0f);
  float e = env(_t);
  const float de = (env(t1) - e) / n;
  for (int i = 0; i < n; ++i) {
    float low;
    const float band = _f1.run(_noise(), low);
    const float m = 0.5f + 0.5f * osc(_ph[0]);
    out[i] = 3.1f * band * m * m * e;
    _ph[0] += iam;
    e += de;
  }
}

void SynthVoice::_drink(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  if (_t >= _grain_next) {
    // The grain dates from when it was due, not from this block, so the rhythm does not drift with
    // block length. Gaps are at least 0.22 s and a bubble lasts 0.09 s, so one grain's state is
    // enough.
    _grain_t0 = _grain_next;
    _grain_f = 320.0f + 200.0f * _rand01();
    _grain_amp = 0.7f + 0.3f * _rand01();
    _grain_next += 0.22f + 0.14f * _rand01();
  }
  auto env = [&](float t) {
    const float tau = t - _grain_t0;
    if (_grain_t0 < 0.0f || tau < 0.0f || tau > 0.09f) return 0.0f;
    return _grain_amp * std::min(tau / 0.002f, 1.0f) * std::exp(-tau / 0.022f);
  };
  const float tau = 0.5f * (_t + t1) - _grain_t0;
  // Each bubble's pitch climbs to 3.5 times its start within 60 ms, for example from 400 to 1400
  // Hz.
  const uint32_t inc = _inc(_grain_f * (1.0f + 2.5f * std::clamp(tau / 0.06f, 0.0f, 1.0f)));
  float e = env(_t) * _p2;
  const float de = (env(t1) * _p2 - e) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = osc(_ph[0]) * e;
    _ph[0] += inc;
    e += de;
  }
}

void SynthVoice::_fountain(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  if (_t >= _grain_next) {
    _grain_t0 = _grain_next;
    _grain_f = 1400.0f + 2000.0f * _rand01();
    _grain_amp = 0.15f + 0.25f * _rand01();
    // Droplets come 0.04 to 0.26 s apart and may last 0.06 s, so a new one can replace the old; by
    // 0.04 s that one has decayed to about 2%.
    _grain_next += 0.04f + 0.22f * _rand01();
  }
  auto drop = [&](float t) {
    const float tau = t - _grain_t0;
    if (_grain_t0 < 0.0f || tau < 0.0f || tau > 0.06f) return 0.0f;
    return _grain_amp * std::min(tau / 0.001f, 1.0f) * std::exp(-tau / 0.01f);
  };
  // Splash and rumble swell at unrelated slow rates, with periods of about 3.2 and 1.9 s, so the
  // water does not seem to repeat.
  const float m1 = 0.75f + 0.25f * std::sin(TAU_F * 0.31f * _t);
  const float m2 = 0.8f + 0.2f * std::sin(TAU_F * 0.53f * _t + 1.3f);
  const float tau = 0.5f * (_t + t1) - _grain_t0;
  const uint32_t inc = _inc(_grain_f * (1.0f + 0.6f * std::clamp(tau / 0.03f, 0.0f, 1.0f)));
  float e = drop(_t);
  const float de = (drop(t1) - e) / n;
  const float splash = 1.1f * m1 * _p2, rumble = 0.9f * m2 * _p2;
  for (int i = 0; i < n; ++i) {
    const float x = _noise();
    float low;
    const float band = _f1.run(x, low);
    out[i] = band * splash + low * rumble + osc(_ph[0]) * e * _p2;
    _ph[0] += inc;
    e += de;
  }
}

void SynthVoice::_bug_hum(float* __restrict out, int n) {
  const float base = std::clamp(_p1 > 0.0f ? _p1 : 220.0f, 40.0f, 2000.0f);
  // The vibrato's phase depends on the pitch, so bugs of different pitch do not waver in step: 200
  // Hz starts at 2 radians, 300 Hz at 3.
  const float f = base * (1.0f + 0.025f * std::sin(TAU_F * 6.0f * _t + 0.01f * base));
  const uint32_t inc = _inc(f);
  const float level = 0.55f * _p2;
  for (int i = 0; i < n; ++i) {
    const uint32_t p = _ph[0];
    out[i] = (osc(p) + 0.45f * osc(p * 2u) + 0.3f * osc(p * 3u)) * level;
    _ph[0] += inc;
  }
}

void SynthVoice::_heartbeat(float* __restrict out, int n) {
  constexpr float DUB = 0.17f;
  // Here p1 is the beat's strength. Zero or less means full strength, not silence.
  const float strength = _p1 > 0.0f ? std::clamp(_p1, 0.0f, 1.0f) : 1.0f;
  const float t1 = _t + n * _inv_rate;
  const float tm = 0.5f * (_t + t1);
  const uint32_t i0 = _inc(48.0f + 30.0f * expf_decay(tm, 0.03f));
  const uint32_t i1 = _inc(44.0f + 24.0f * expf_decay(tm - DUB, 0.03f));
  float el = strength * hit_env(_t, 0.004f, 0.055f), ed = 0.65f * strength * hit_env(_t - DUB, 0.004f, 0.055f);
  const float del = (strength * hit_env(t1, 0.004f, 0.055f) - el) / n,
              ded = (0.65f * strength * hit_env(t1 - DUB, 0.004f, 0.055f) - ed) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = (osc(_ph[0]) + 0.4f * osc(_ph[0] * 2u)) * el + (osc(_ph[1]) + 0.4f * osc(_ph[1] * 2u)) * ed;
    _ph[0] += i0;
    _ph[1] += i1;
    el += del;
    ed += ded;
  }
}

void SynthVoice::_beep(float* __restrict out, int n, float hz, float release_s) {
  const float t1 = _t + n * _inv_rate;
  const uint32_t inc = _inc(hz);
  // The gate spans the whole duration: the 0.14 s countdown beep holds full level from 4 ms to 110
  // ms, then releases over 30 ms.
  float e = gate_env(_t, 0.0f, _dur, 0.004f, release_s);
  const float de = (gate_env(t1, 0.0f, _dur, 0.004f, release_s) - e) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = (osc(_ph[0]) + 0.2f * osc(_ph[0] * 2u)) * e;
    _ph[0] += inc;
    e += de;
  }
}

void SynthVoice::_whistle(float* __restrict out, int n) {
  // Two blasts with 0.1 s of silence between them; the gates never overlap, so their sum stays
  // within 1.
  auto env = [](float t) { return gate_env(t, 0.0f, 0.4f, 0.015f, 0.04f) + gate_env(t, 0.5f, 1.0f, 0.015f, 0.06f); };
  const float t1 = _t + n * _inv_rate;
  // One 27 Hz trill moves pitch by 3% and level between 0.7 and 1 together.
  const float trill = std::sin(TAU_F * 27.0f * 0.5f * (_t + t1));
  const uint32_t inc = _inc(2750.0f * (1.0f + 0.03f * trill));
  const float am = 0.85f + 0.15f * trill;
  float e = env(_t) * am;
  const float de = (env(t1) * am - e) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = (osc(_ph[0]) + 0.04f * _noise()) * e;
    _ph[0] += inc;
    e += de;
  }
}

void SynthVoice::_click(float* __restrict out, int n) {
  const float t1 = _t + n * _inv_rate;
  const uint32_t inc = _inc(1900.0f);
  // Both parts start at full level with no attack, and that abrupt edge makes the click. The noise
  // is gone within a few milliseconds, leaving the short 1900 Hz tick.
  float et = expf_decay(_t, 0.006f), en = 0.4f * expf_decay(_t, 0.0015f);
  const float det = (expf_decay(t1, 0.006f) - et) / n, den = (0.4f * expf_decay(t1, 0.0015f) - en) / n;
  for (int i = 0; i < n; ++i) {
    out[i] = osc(_ph[0]) * et + _noise() * en;
    _ph[0] += inc;
    et += det;
    en += den;
  }
}

}  // namespace flink
