/*
 * Carries sound requests from the game thread to the audio thread and mixes them into stereo. The
 * public calls only pack a Command and push it into the ring; `render` pops the commands, applies
 * them to the voices and copies out whole mixed blocks. Voices, listener and master level are
 * touched only on the `render` side, which is why they need no lock; the two atomics are the
 * counters read from outside. Non-finite input is filtered as commands are applied and again as
 * samples are mixed, since one NaN would otherwise persist in the filter state.
 */
#include "audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define FLINK_HAVE_MXCSR 1
#endif

namespace flink {

namespace {

// Filter tails decaying toward zero would otherwise run into denormals, which are slow on x86.
// The caller's own setting comes back afterwards (tests and benchmarks mix on the main thread).
class FlushDenormals {
 public:
  FlushDenormals() {
#ifdef FLINK_HAVE_MXCSR
    _saved = _mm_getcsr();
    _mm_setcsr(_saved | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
  }
  ~FlushDenormals() {
#ifdef FLINK_HAVE_MXCSR
    _mm_setcsr(_saved);
#endif
  }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned _saved = 0;
};

// NaN becomes silence and levels up to the knee pass unchanged. Above it, an input of 1.0 gives
// 0.75 + 0.141 * tanh(0.25 / 0.141), about 0.883; an infinite input lands on the ceiling.
inline float limit(float x) {
  if (!(x == x)) return 0.0f;
  const float a = std::fabs(x);
  if (a <= AudioMixer::LIMIT_KNEE) return x;
  constexpr float span = AudioMixer::LIMIT_CEILING - AudioMixer::LIMIT_KNEE;
  // Slope 1 at the knee, then ever closer to the ceiling.
  const float y = std::tanh((a - AudioMixer::LIMIT_KNEE) / span);
  return std::copysign(std::min(AudioMixer::LIMIT_KNEE + span * y, AudioMixer::LIMIT_CEILING), x);
}

constexpr float OPEN_CUTOFF_HZ = 20000.0f;

}  // namespace

AudioMixer::AudioMixer(int sample_rate) : _rate(std::max(sample_rate, 8000)) {}

// Never waits: a full ring loses the record and counts it. A lost loop refresh is made good by the
// next one that gets through, but a lost one-shot is gone.
bool AudioMixer::_post(const Command& c) {
  if (_ring.push(c)) return true;
  _dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool AudioMixer::set_listener(const Listener& listener) {
  Command c;
  c.type = Command::Type::LISTENER;
  c.listener = listener;
  return _post(c);
}

bool AudioMixer::play(Sfx sfx, const glm::vec3& pos, float gain, float pitch) {
  Command c;
  c.type = Command::Type::PLAY;
  c.sfx = sfx;
  c.pos = pos;
  c.gain = gain;
  c.p1 = pitch;
  return _post(c);
}

bool AudioMixer::play_2d(Sfx sfx, float gain, float p1) {
  Command c;
  c.type = Command::Type::PLAY_2D;
  c.sfx = sfx;
  c.gain = gain;
  c.p1 = p1;
  return _post(c);
}

bool AudioMixer::loop(uint32_t id, Sfx sfx, const glm::vec3& pos, float gain, float p1, float p2) {
  Command c;
  c.type = Command::Type::LOOP;
  c.sfx = sfx;
  c.id = id;
  c.pos = pos;
  c.gain = gain;
  c.p1 = p1;
  c.p2 = p2;
  return _post(c);
}

bool AudioMixer::stop_loop(uint32_t id) {
  Command c;
  c.type = Command::Type::STOP_LOOP;
  c.id = id;
  return _post(c);
}

bool AudioMixer::set_master(float volume) {
  Command c;
  c.type = Command::Type::MASTER;
  c.gain = volume;
  return _post(c);
}

float AudioMixer::_loudness_at(const glm::vec3& pos, bool spatial, float gain, float ref, float level) const {
  const float att = spatial ? ear_gains(_listener, pos, ref).attenuation : 1.0f;
  return gain * att * level;
}

// Claims a voice for a new sound. An unknown sfx or a non-finite position is ignored, and a
// negative or non-finite gain counts as 0.
void AudioMixer::_start(const Command& c, bool spatial, uint32_t loop_id) {
  if (c.sfx >= Sfx::COUNT) return;
  const SfxInfo& info = sfx_info(c.sfx);
  const float gain = info.gain * (std::isfinite(c.gain) ? std::max(c.gain, 0.0f) : 0.0f);
  const glm::vec3 pos = spatial ? c.pos : glm::vec3(0.0f);
  if (spatial && !(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z))) return;
  const float level = loop_id ? std::clamp(std::isfinite(c.p2) ? c.p2 : 0.0f, 0.0f, 1.0f) : 1.0f;
  const float loud = _loudness_at(pos, spatial, gain, info.ref_distance, level);

  Voice* slot = nullptr;
  for (Voice& v : _voices)
    if (!v.active) {
      slot = &v;
      break;
    }
  if (!slot) {
    // Every voice is busy: the quietest gives way, unless the newcomer would be quieter still.
    Voice* quietest = &_voices[0];
    for (Voice& v : _voices)
      if (v.loudness < quietest->loudness) quietest = &v;
    // A tie keeps the sound already playing, so equally loud newcomers do not cut each other off.
    if (quietest->loudness >= loud) return;
    slot = quietest;
  }
  Voice& v = *slot;
  // A full reset, so the new sound inherits no filter state, gains, staleness or stopping flag
  // from the slot's last user.
  v = Voice();
  v.active = true;
  v.spatial = spatial;
  v.loop_id = loop_id;
  v.pos = pos;
  v.gain = gain;
  v.ref_distance = info.ref_distance;
  // A loop is ranked at its full loudness although its fade starts at 0; otherwise the next start
  // in the same batch would see it as silent and take its slot.
  v.loudness = loud;
  v.fade = loop_id ? 0.0f : 1.0f;  // loops fade in; one-shots carry their own attack
  // `p1` goes to a different synth parameter for a positioned one-shot than for 2D sounds and
  // loops. The seed advances with every start.
  const bool play = c.type == Command::Type::PLAY;
  v.synth.start(c.sfx, play ? c.p1 : 0.0f, play ? 0.0f : c.p1, loop_id ? c.p2 : 1.0f, ++_seed,
                static_cast<float>(_rate));
}

void AudioMixer::_apply(const Command& c) {
  switch (c.type) {
    case Command::Type::PLAY: _start(c, true, 0); break;
    case Command::Type::PLAY_2D: _start(c, false, 0); break;
    case Command::Type::LOOP: {
      // Id 0 marks one-shots, so letting it through would match their voices below.
      if (c.id == 0) break;
      for (Voice& v : _voices) {
        if (!v.active || v.loop_id != c.id) continue;
        if (std::isfinite(c.pos.x) && std::isfinite(c.pos.y) && std::isfinite(c.pos.z)) v.pos = c.pos;
        // The gain comes from the sfx the voice is already playing: a refresh moves and retunes a
        // loop but does not switch its sound.
        v.gain = sfx_info(v.synth.sfx()).gain * (std::isfinite(c.gain) ? std::max(c.gain, 0.0f) : 0.0f);
        v.synth.retune(std::isfinite(c.p1) ? c.p1 : 0.0f, std::isfinite(c.p2) ? c.p2 : 0.0f);
        v.stale = 0;
        // A refresh also rescues a loop that is fading out; it climbs back from its present fade
        // level without restarting.
        v.stopping = false;
        return;
      }
      _start(c, true, c.id);
      break;
    }
    case Command::Type::STOP_LOOP:
      for (Voice& v : _voices)
        if (v.active && v.loop_id == c.id && c.id != 0) v.stopping = true;
      break;
    case Command::Type::LISTENER: {
      const Listener& l = c.listener;
      // One NaN or infinity in any component makes the sum non-finite, so a single test covers all
      // twelve. A bad record leaves the previous listener in place.
      const bool finite = std::isfinite(l.pos.x + l.pos.y + l.pos.z + l.right.x + l.right.y + l.right.z + l.up.x +
                                        l.up.y + l.up.z + l.back.x + l.back.y + l.back.z);
      if (finite) _listener = l;
      break;
    }
    case Command::Type::MASTER: {
      _master = std::isfinite(c.gain) ? std::clamp(c.gain, 0.0f, 1.0f) : _master;
      // Changes glide while something sounds; in silence (as at the start) they apply at once.
      bool silent = true;
      for (const Voice& v : _voices) silent = silent && !v.active;
      if (silent) _master_now = _master;
      break;
    }
  }
}

void AudioMixer::render(float* out, int frames) {
  if (!out || frames <= 0) return;
  FlushDenormals ftz;
  Command c;
  // Bounded by the ring's capacity, so a game thread that keeps posting cannot hold the audio
  // callback here.
  for (size_t i = 0; i < _ring.capacity() && _ring.pop(c); ++i) _apply(c);
  // Blocks are always whole (fixed-length loops are what the compiler vectorises); what the
  // device did not take of the last one is handed out first next time.
  for (int done = 0; done < frames;) {
    if (_block_used == BLOCK) {
      _mix_block(_block.data());
      _block_used = 0;
    }
    const int take = std::min(BLOCK - _block_used, frames - done);
    std::memcpy(out + 2 * done, _block.data() + 2 * _block_used, sizeof(float) * 2 * static_cast<size_t>(take));
    _block_used += take;
    done += take;
  }
  int active = 0;
  for (const Voice& v : _voices) active += v.active ? 1 : 0;
  _active.store(active, std::memory_order_relaxed);
}

void AudioMixer::_mix_block(float* out) {
  constexpr int n = BLOCK;
  float acc_l[BLOCK] = {};
  float acc_r[BLOCK] = {};
  float mono[BLOCK];
  const float inv_n = 1.0f / static_cast<float>(n);
  // At 48 kHz this is 24000 frames, first exceeded in the 188th block without a refresh (24064).
  const uint32_t timeout = static_cast<uint32_t>(LOOP_TIMEOUT_S * static_cast<float>(_rate));
  // The change in fade per block: at 48 kHz 128 / 2880, about 0.044, so a full fade takes 23
  // blocks.
  const float fade_step = static_cast<float>(n) / (LOOP_FADE_S * static_cast<float>(_rate));

  for (Voice& v : _voices) {
    if (!v.active) continue;
    if (v.loop_id) {
      v.stale += static_cast<uint32_t>(n);
      if (v.stale > timeout) v.stopping = true;
    }
    float tl, tr, behind = 0.0f, att = 1.0f;
    if (v.spatial) {
      const EarGains g = ear_gains(_listener, v.pos, v.ref_distance);
      tl = g.left * v.gain;
      tr = g.right * v.gain;
      behind = g.behind;
      att = g.attenuation;
    } else {
      // About 1/sqrt(2) per ear, so the two channels together carry the power of the mono signal.
      tl = tr = 0.70710678f * v.gain;
    }
    // The first block starts at its target gains; ramping up from zero would blunt a one-shot's
    // attack.
    if (!v.placed) {
      v.gain_l = tl;
      v.gain_r = tr;
      v.placed = true;
    }
    const float cutoff = OPEN_CUTOFF_HZ + (BEHIND_CUTOFF_HZ - OPEN_CUTOFF_HZ) * behind;
    // One-pole low-pass coefficient. Sounds that are not noticeably behind get exactly 1, which
    // selects the unfiltered loop below.
    v.lp_a = behind < 0.01f ? 1.0f : 1.0f - std::exp(-6.2831853f * cutoff / static_cast<float>(_rate));

    const bool more = v.synth.render(mono, n);
    const float f0 = v.fade;
    const float f1 = v.stopping ? std::max(0.0f, f0 - fade_step) : std::min(1.0f, f0 + fade_step);

    // Filters and oscillators carry a broken value on to the block's end.
    if (!std::isfinite(mono[0]) || !std::isfinite(mono[n - 1])) {
      v.active = false;  // a broken voice is dropped rather than heard
      continue;
    }
    // Gain and fade ramp together across the block. The ramp would reach `tl * f1` at sample n,
    // which is where the next block starts, so the level has no step at the seam.
    const float gl = v.gain_l * f0, gr = v.gain_r * f0;
    const float dl = (tl * f1 - gl) * inv_n, dr = (tr * f1 - gr) * inv_n;
    const float a = v.lp_a;
    float z = v.lp_z;
    if (a >= 1.0f) {
      for (int i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        acc_l[i] += mono[i] * (gl + dl * fi);
        acc_r[i] += mono[i] * (gr + dr * fi);
      }
      // The filter state follows the signal even while bypassed, so a sound that moves behind the
      // listener starts filtering without a jump.
      z = mono[n - 1];
    } else {
      for (int i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        z += a * (mono[i] - z);
        acc_l[i] += z * (gl + dl * fi);
        acc_r[i] += z * (gr + dr * fi);
      }
    }
    v.lp_z = z;
    v.gain_l = tl;
    v.gain_r = tr;
    v.fade = f1;
    // Includes the fade and the synth's current level, so a decaying voice becomes the first to
    // give way when `_start` needs a slot.
    v.loudness = v.gain * att * f1 * v.synth.level_now();
    if (!more || (v.stopping && f1 <= 0.0f)) v.active = false;
  }

  // The master level glides over one block and is applied before the limiter, so lowering the
  // volume also reduces how much the limiter bends.
  const float m0 = _master_now * HEADROOM;
  const float m1 = _master * HEADROOM;
  const float dm = (m1 - m0) * inv_n;
  float m = m0;
  for (int i = 0; i < n; ++i) {
    out[2 * i] = limit(acc_l[i] * m);
    out[2 * i + 1] = limit(acc_r[i] * m);
    m += dm;
  }
  // Set exactly rather than taken from `m`, whose repeated additions gather rounding error.
  _master_now = _master;
}

}  // namespace flink
