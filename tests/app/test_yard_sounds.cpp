// The yard's sound node: it is there only with a window and a sound device, and it hears the
// scene; the heartbeat beats where the HUD's does; the match's beeps and whistle.
#include "app/game_main.h"
#include "app/hud_effects.h"
#include "app/hud_match_source.h"
#include "app/yard_sounds.h"
#include "audio/audio_mixer.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/match_director.h"
#include "world/bug_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace flink {
namespace {

constexpr int RATE = 48000;
constexpr int FRAME = RATE / 60;

struct Started {
  AppContext ctx;
  LogCapture log;
  AudioMixer mixer{RATE};
  int audio_asks = 0;
  SceneTree tree;
  Main* main = nullptr;

  Started(std::vector<std::string> args, bool window, bool device) {
    ctx.options = parse_args(args);
    ctx.open_window = [window] { return window; };
    ctx.open_audio = [this, device]() -> AudioMixer* {
      ++audio_asks;
      return device ? &mixer : nullptr;
    };
    tree.set_main_scene_factory([this] { return make_main_scene(ctx); });
    main = dynamic_cast<Main*>(tree.load_main_scene());
  }
  YardSounds* sounds() const { return main ? main->find_child_as<YardSounds>("YardSounds") : nullptr; }
};

TEST(YardSounds, OnlyAWindowWithADeviceHearsTheYard) {
  {
    Started headless({"--offline"}, false, true);
    EXPECT_EQ(headless.sounds(), nullptr);
    EXPECT_EQ(headless.audio_asks, 0);  // a headless run never touches a sound device
  }
  {
    Started no_device({"--offline"}, true, false);
    EXPECT_EQ(no_device.sounds(), nullptr);
    EXPECT_EQ(no_device.audio_asks, 1);
  }
  Started s({"--offline", "--no-match"}, true, true);
  ASSERT_NE(s.sounds(), nullptr);
  // Sound adds no line of its own to start-up.
  for (const std::string& line : s.log.lines()) EXPECT_EQ(line.find("[audio]"), std::string::npos) << line;

  std::vector<float> buf(FRAME * 2);
  float peak = 0.0f;
  for (int f = 0; f < 90; ++f) {
    s.tree.step();
    s.mixer.render(buf.data(), FRAME);
    for (float x : buf) {
      ASSERT_TRUE(std::isfinite(x));
      peak = std::max(peak, std::fabs(x));
    }
  }
  EXPECT_GT(peak, 0.001f);  // wings, the fountain, bugs
  EXPECT_GT(s.mixer.active_voices(), 0);
  ASSERT_NE(s.main->bug_manager(), nullptr);
  EXPECT_EQ(s.sounds()->bugs_heard().size(), s.main->bug_manager()->bug_states().size());
}

TEST(YardSounds, TheHeartbeatSoundsWhereTheOverlayBeats) {
  HudEffects fx;
  HudMeters low;
  low.energy = 15.0;  // 1.85 beats per second
  HeartbeatCue cue;
  AudioMixer mixer(RATE);
  std::vector<int> wraps, onsets;
  std::vector<float> buf(FRAME * 2);
  double prev_phase = 0.0;
  int quiet_frames = 100;
  for (int f = 0; f < 240; ++f) {
    fx.heartbeat_step(1.0 / 60, low, true);
    if (fx.heartbeat_phase() < prev_phase) wraps.push_back(f);
    prev_phase = fx.heartbeat_phase();
    if (cue.step(fx.heartbeat_visible(), fx.heartbeat_phase())) mixer.play_2d(Sfx::HEARTBEAT);
    mixer.render(buf.data(), FRAME);
    double e = 0.0;
    for (float x : buf) e += static_cast<double>(x) * x;
    const bool loud = std::sqrt(e / static_cast<double>(buf.size())) > 0.01;
    // A beat starts where sound follows a stretch of near-silence (the dub comes too soon).
    if (loud && quiet_frames >= 6) onsets.push_back(f);
    quiet_frames = loud ? 0 : quiet_frames + 1;
  }
  ASSERT_GE(wraps.size(), 6u);
  EXPECT_EQ(wraps.front(), 32);  // the first beat a full cycle after energy fell low
  EXPECT_EQ(onsets, wraps);

  // Energy back up or a knock-out: no beats at all.
  HudMeters fine;
  fine.energy = 80.0;
  for (int f = 0; f < 120; ++f) {
    fx.heartbeat_step(1.0 / 60, fine, true);
    EXPECT_FALSE(cue.step(fx.heartbeat_visible(), fx.heartbeat_phase()));
  }
}

TEST(YardSounds, TheMatchBeepsItsCountdownAndWhistlesItsEnd) {
  using S = MatchDirector::State;
  const int warmup = static_cast<int>(S::WARMUP), countdown = static_cast<int>(S::COUNTDOWN),
            live = static_cast<int>(S::LIVE), ended = static_cast<int>(S::ENDED);
  const struct {
    int state;
    double left;
    std::optional<Sfx> heard;
  } steps[] = {
      {live, 30.0, std::nullopt},  // the first state is only noted
      {ended, 10.0, Sfx::END_WHISTLE},
      {warmup, 0.0, std::nullopt},
      {countdown, 5.0, Sfx::COUNTDOWN_BEEP},
      {countdown, 4.5, std::nullopt},
      {countdown, 4.0, Sfx::COUNTDOWN_BEEP},
      {countdown, 3.99, std::nullopt},
      {countdown, 1.0, Sfx::COUNTDOWN_BEEP},
      {countdown, 0.01, std::nullopt},
      {live, 900.0, Sfx::COUNTDOWN_GO},
      {live, 899.0, std::nullopt},
      {MATCH_SANDBOX, 0.0, std::nullopt},
  };
  MatchCue cue;
  for (const auto& s : steps) EXPECT_EQ(cue.step(s.state, s.left), s.heard) << s.state << " " << s.left;
}

}  // namespace
}  // namespace flink
