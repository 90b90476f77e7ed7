// The mixer's cost per second of audio with every voice busy, as the device's thread pays it:
// one iteration mixes one second at 48 kHz in 60 buffers, with the game's records for each
// frame posted in between. "core_pct" is the share of one core that playing in real time takes.
#include "audio/audio_mixer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace flink {
namespace {

constexpr int RATE = 48000;
constexpr int FRAME = RATE / 60;

// `kinds` are cycled over the voices; all of them are loops, so no voice ever falls idle.
void mix(benchmark::State& state, std::vector<Sfx> kinds, bool one_shots) {
  AudioMixer m(RATE);
  Listener l;
  l.pos = glm::vec3(0.0f, 1.5f, 3.0f);
  std::vector<float> buf(FRAME * 2);
  uint64_t frame = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 60; ++f, ++frame) {
      m.set_listener(l);
      for (uint32_t id = 1; id <= AudioMixer::MAX_VOICES; ++id) {
        const float a = static_cast<float>(id) * 0.7f + static_cast<float>(frame) * 0.01f;
        m.loop(id, kinds[id % kinds.size()], {3.0f * std::cos(a), 2.0f, 3.0f * std::sin(a)}, 1.0f, 14.0f, 0.8f);
      }
      // A few events a frame, taking voices from the quietest loops.
      if (one_shots && frame % 6 == 0)
        m.play(static_cast<Sfx>(frame / 6 % static_cast<uint64_t>(Sfx::COUNT)), {0.0f, 2.0f, 0.0f}, 1.0f, 3000.0f);
      m.render(buf.data(), FRAME);
    }
    benchmark::DoNotOptimize(buf.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["voices"] = m.active_voices();
  // Each iteration is one second of audio, so its time in seconds is the share of a core.
  state.counters["core_pct"] = 100.0 * seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_MixerSecondAllVoicesBusy(benchmark::State& state) {
  mix(state, {Sfx::WING_BUZZ, Sfx::BUG_HUM, Sfx::DRINK, Sfx::WING_BUZZ, Sfx::FOUNTAIN}, true);
}
BENCHMARK(BM_MixerSecondAllVoicesBusy)->Unit(benchmark::kMillisecond);

// The dearest voice everywhere: the fountain runs two filters and its droplets.
void BM_MixerSecondAllVoicesFountain(benchmark::State& state) { mix(state, {Sfx::FOUNTAIN}, false); }
BENCHMARK(BM_MixerSecondAllVoicesFountain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flink
