// The mixer rendered offline, as the device's thread would call it: where a sound is heard
// from, what happens when every voice is busy, loops that are no longer refreshed, the master
// volume and a full command ring.
#include "audio/audio_mixer.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace flink {
namespace {

constexpr int RATE = 48000;
constexpr int FRAME = RATE / 60;  // one rendered game frame of audio

struct Rendered {
  std::vector<float> buf;
  double energy(int channel) const {
    double e = 0.0;
    for (size_t i = static_cast<size_t>(channel); i < buf.size(); i += 2) e += static_cast<double>(buf[i]) * buf[i];
    return e;
  }
  // Energy of the sample-to-sample change: weighs the high frequencies.
  double edge_energy(int channel) const {
    double e = 0.0;
    for (size_t i = static_cast<size_t>(channel) + 2; i < buf.size(); i += 2) {
      const double d = static_cast<double>(buf[i]) - buf[i - 2];
      e += d * d;
    }
    return e;
  }
  float peak() const {
    float p = 0.0f;
    for (float x : buf) p = std::max(p, std::fabs(x));
    return p;
  }
};

Rendered render(AudioMixer& m, double seconds) {
  Rendered r;
  const int frames = static_cast<int>(seconds * RATE);
  r.buf.resize(static_cast<size_t>(frames) * 2);
  for (int done = 0; done < frames; done += FRAME) m.render(r.buf.data() + 2 * done, std::min(FRAME, frames - done));
  return r;
}

// One sound heard from `at` by a listener at the origin looking along `facing`.
Rendered heard(Sfx sfx, const glm::vec3& at, const glm::vec3& facing = {0, 0, -1}) {
  AudioMixer m(RATE);
  Listener l;
  l.back = -facing;
  l.right = glm::normalize(glm::cross(facing, l.up));
  m.set_listener(l);
  m.play(sfx, at, 1.0f, 3000.0f);
  return render(m, 0.2);
}
Rendered chirp_heard(const glm::vec3& at, const glm::vec3& facing = {0, 0, -1}) { return heard(Sfx::CHIRP, at, facing); }

TEST(AudioMixer, SoundsAreHeardFromWhereTheyAre) {
  const Rendered left = chirp_heard({-2, 0, 0}), right = chirp_heard({2, 0, 0}), ahead = chirp_heard({0, 0, -2});
  EXPECT_GT(left.energy(0), 4.0 * left.energy(1));
  EXPECT_GT(right.energy(1), 4.0 * right.energy(0));
  EXPECT_NEAR(ahead.energy(0), ahead.energy(1), 1e-6 * ahead.energy(0));
  // Turned to face the sound on its left, the listener hears it in the middle.
  const Rendered turned = chirp_heard({-2, 0, 0}, {-1, 0, 0});
  EXPECT_NEAR(turned.energy(0), turned.energy(1), 1e-6 * turned.energy(0));

  const Rendered near = chirp_heard({0, 0, -1}), far = chirp_heard({0, 0, -20});
  EXPECT_LT(far.energy(0), near.energy(0) / 100.0);  // more than 20 dB down

  // Behind is duller than ahead at the same distance: less of a scratch's energy in the highs;
  // but gently so, a chirp stays well heard.
  EXPECT_GT(chirp_heard({0, 0, 2}).energy(0), 0.4 * ahead.energy(0));
  const Rendered scratch_ahead = heard(Sfx::CLAW_JAB, {0, 0, -2}), scratch_behind = heard(Sfx::CLAW_JAB, {0, 0, 2});
  EXPECT_LT(scratch_behind.edge_energy(0) / scratch_behind.energy(0),
            0.7 * scratch_ahead.edge_energy(0) / scratch_ahead.energy(0));
}

TEST(AudioMixer, EveryVoiceBusyStaysFiniteAndUnderTheCeiling) {
  AudioMixer m(RATE);
  m.set_listener(Listener{});
  Rendered all;
  for (int f = 0; f < 90; ++f) {
    // Loops of every kind and a fresh one-shot of every kind each frame, all close by.
    for (uint32_t id = 1; id <= AudioMixer::MAX_VOICES; ++id) {
      const Sfx loop_kinds[] = {Sfx::WING_BUZZ, Sfx::DRINK, Sfx::FOUNTAIN, Sfx::BUG_HUM};
      m.loop(id, loop_kinds[id % 4], {0.1f * static_cast<float>(id % 5), 0, -0.3f}, 1.0f, 25.0f, 1.0f);
    }
    for (int k = 0; k < static_cast<int>(Sfx::COUNT); ++k) {
      const Sfx s = static_cast<Sfx>(k);
      if (!sfx_is_loop(s)) m.play(s, {0, 0, -0.2f}, 4.0f, 4000.0f);
    }
    m.play_2d(Sfx::HEARTBEAT, 4.0f, 1.0f);
    std::vector<float> buf(FRAME * 2);
    m.render(buf.data(), FRAME);
    all.buf.insert(all.buf.end(), buf.begin(), buf.end());
    EXPECT_EQ(m.active_voices(), AudioMixer::MAX_VOICES);
  }
  for (float x : all.buf) {
    ASSERT_TRUE(std::isfinite(x));
    ASSERT_LE(std::fabs(x), AudioMixer::LIMIT_CEILING);
  }
  // In overload the peak sits just under full scale, at about -1 dBFS.
  EXPECT_NEAR(20.0 * std::log10(all.peak()), -1.0, 0.1);
}

TEST(AudioMixer, TheQuietestVoiceGivesWay) {
  // Every voice busy with distant bugs: a chirp right ahead still gets a voice...
  auto busy = [](float distance) {
    auto m = std::make_unique<AudioMixer>(RATE);
    for (uint32_t id = 1; id <= AudioMixer::MAX_VOICES; ++id) m->loop(id, Sfx::BUG_HUM, {0, 0, -distance}, 1.0f, 200.0f, 1.0f);
    render(*m, 0.05);
    return m;
  };
  auto far_bugs = busy(30.0f);
  const double before = render(*far_bugs, 0.1).energy(0);
  far_bugs->play(Sfx::CHIRP, {0, 0, -1}, 1.0f, 3000.0f);
  EXPECT_GT(render(*far_bugs, 0.1).energy(0), 20.0 * before);
  EXPECT_EQ(far_bugs->active_voices(), AudioMixer::MAX_VOICES);

  // ...while a distant chirp among close loops is the one dropped: nothing changes.
  auto with = busy(0.5f), without = busy(0.5f);
  with->play(Sfx::CHIRP, {0, 0, -40}, 1.0f, 3000.0f);
  EXPECT_EQ(render(*with, 0.1).buf, render(*without, 0.1).buf);
}

TEST(AudioMixer, LoopsLastWhileRefreshedAndTheMasterScalesEverything) {
  AudioMixer m(RATE);
  for (int f = 0; f < 10; ++f) {
    m.loop(7, Sfx::FOUNTAIN, {0, 0, -1}, 1.0f, 0.0f, 1.0f);
    render(m, 1.0 / 60);
  }
  EXPECT_EQ(m.active_voices(), 1);
  // Not refreshed: it fades away by itself; a stopped loop goes at once.
  const Rendered tail = render(m, AudioMixer::LOOP_TIMEOUT_S + AudioMixer::LOOP_FADE_S + 0.05);
  EXPECT_EQ(m.active_voices(), 0);
  EXPECT_EQ(tail.buf.back(), 0.0f);
  m.loop(8, Sfx::FOUNTAIN, {0, 0, -1}, 1.0f, 0.0f, 1.0f);
  render(m, 0.05);
  m.stop_loop(8);
  render(m, AudioMixer::LOOP_FADE_S + 0.01);
  EXPECT_EQ(m.active_voices(), 0);

  // The same sound at half the master level is half as loud (below the limiter's knee).
  auto beep = [](float master) {
    AudioMixer a(RATE);
    a.set_master(master);
    a.play_2d(Sfx::COUNTDOWN_BEEP);
    return render(a, 0.2);
  };
  const Rendered full = beep(1.0f), half = beep(0.5f), muted = beep(0.0f);
  EXPECT_NEAR(half.peak(), 0.5f * full.peak(), 1e-3f);
  EXPECT_EQ(muted.peak(), 0.0f);
}

TEST(AudioMixer, AFullRingDropsRecordsInsteadOfWaiting) {
  AudioMixer m(RATE);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) refused += m.play(Sfx::CLAW_JAB, {0, 0, -1}) ? 0 : 1;
  EXPECT_GT(refused, 0);
  EXPECT_EQ(m.dropped_commands(), static_cast<uint64_t>(refused));
  render(m, 0.02);
  EXPECT_EQ(m.active_voices(), AudioMixer::MAX_VOICES);
  EXPECT_TRUE(m.play(Sfx::CLAW_JAB, {0, 0, -1}));  // emptied by the render
}

}  // namespace
}  // namespace flink
