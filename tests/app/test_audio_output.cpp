// The sound device: SDL's disk driver stands in for a sound card (it writes what the device's
// thread mixed to a file); a driver that does not exist stands for a missing device. And the
// options: --mute opens nothing, --volume sets the master level.
#include "app/game_audio.h"
#include "core/log.h"
#include "core/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace flink {
namespace {

// Sets environment variables for one test and puts them back afterwards.
struct Env {
  std::vector<std::string> names;
  void set(const char* name, const std::string& value) {
    names.emplace_back(name);
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (const auto& n : names) unsetenv(n.c_str());
  }
};

TEST(AudioOutput, TheDevicesThreadPlaysWhatTheGamePosts) {
  const std::string file = (std::filesystem::path(user_dir()) / "disk-audio.raw").string();
  Env env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", file);
  LogCapture log;
  auto out = AudioOutput::open(1.0f);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(log.lines().empty());
  out->mixer().play_2d(Sfx::COUNTDOWN_GO);
  // The driver writes in real time; wait (briefly) for a fifth of a second of sound.
  const auto wanted = static_cast<std::uintmax_t>(out->sample_rate() / 5) * 2 * sizeof(float);
  for (int i = 0; i < 300; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  out.reset();  // stops the device's thread
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  auto bytes = read_file(file);
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), wanted);
  std::vector<float> samples(bytes->size() / sizeof(float));
  std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  float peak = 0.0f;
  for (float x : samples) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 0.05f);
  EXPECT_LE(peak, 1.0f);
}

TEST(AudioOutput, NoDeviceIsOneLineAndNoSound) {
  // A driver that does not exist; ALSA with a device it does not have (ALSA would also report
  // that on stderr by itself).
  const struct {
    const char* driver;
    const char* device;
  } cases[] = {{"no-such-driver", ""}, {"alsa", "flink_no_such_pcm"}};
  for (const auto& c : cases) {
    Env env;
    env.set("SDL_AUDIODRIVER", c.driver);
    if (*c.device) env.set("AUDIODEV", c.device);
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(AudioOutput::open(1.0f), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << c.driver;
    ASSERT_EQ(log.lines().size(), 1u) << c.driver;
    EXPECT_EQ(log.lines()[0].rfind("[audio] no sound: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  }
}

TEST(AudioOutput, MuteOpensNothingAndVolumeIsAPercentage) {
  Env env;
  env.set("SDL_AUDIODRIVER", "no-such-driver");  // would print a line if anything were opened
  LogCapture log;
  EXPECT_EQ(open_game_audio(parse_args({"--mute", "--volume", "80"})), nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

  const struct {
    std::vector<std::string> args;
    float volume;
  } cases[] = {
      // Values outside 0..100 never get this far: the command line refuses them.
      {{}, 1.0f}, {{"--volume", "50"}, 0.5f}, {{"--volume", "0"}, 0.0f}, {{"--volume", "100"}, 1.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(master_volume(parse_args(c.args)), c.volume) << (c.args.empty() ? "" : c.args.back());
}

}  // namespace
}  // namespace flink
