// The game program itself against the test runtime through the system's OpenXR loader:
// which display start-up chooses, and how headset play ends.
#include "xr_test_support.h"

#include <stb/stb_image.h>

namespace flink {
namespace {

using namespace xrtest;

// Runs the game program with a scripted test runtime and judges it from outside, by its exit
// status, its printed lines and the log the runtime leaves. Each test makes a scratch folder,
// writes a script for the runtime where one is needed, and passes both to run_game with a quit
// time that bounds the run. The printed lines tell which display was chosen: these three stand for
// the desktop, and the XR lines for the headset. A run that loses its headset prints both.
const std::vector<std::string> DESKTOP_LINES = {
    "[main] desktop flat mode: WASD move · QE yaw · R/F or Space/Shift climb",
    "       X eat · G perch (hold) · V perch latch · Tab mode · C chirp",
    "       mouse = head aim · Esc frees mouse",
};

// The full output goes with each failed check, because a missing line says little without what was
// printed in its place.
void expect_desktop(const GameRun& r) {
  for (const std::string& l : DESKTOP_LINES) EXPECT_TRUE(r.has_line(l)) << r.output;
  EXPECT_FALSE(r.has("XR mode")) << r.output;
  EXPECT_FALSE(r.has("XR session")) << r.output;
}

void expect_clean(const GameRun& r) {
  EXPECT_EQ(validation_messages(r.output), "");
  // The log may lack this key, for instance when no runtime wrote one, so it is looked up before
  // it is read.
  if (r.log.contains("errors")) {
    EXPECT_EQ(r.log["errors"], json::array()) << "calls the runtime refused";
  }
}

TEST(HeadsetStart, RefreshRateLineFollowsWhatTheHeadsetOffers) {
  struct Case {
    json rates;
    std::string line;
    json requests;
  };
  // A request is expected only when exactly 90 is on offer. With 72 and 120 the runtime's own 72
  // stays and is printed, and the list of requests must be an empty array. The 89.5 case shows
  // that a near match does not count and that the fraction is printed.
  const Case cases[] = {
      {{72, 90, 120}, "[main] XR mode — refresh 90 Hz", {90}},
      // Without exactly 90 on offer the rate stays as the runtime set it.
      {{72, 120}, "[main] XR mode — refresh 72 Hz", json::array()},
      {{89.5, 119.88}, "[main] XR mode — refresh 89.5 Hz", json::array()},
      // No refresh-rate extension at all: the runtime cannot tell.
      {json::array(), "[main] XR mode — refresh unknown Hz", json::array()},
  };
  for (const Case& c : cases) {
    const fs::path dir = scratch("rates");
    const json s = script(dir, {{"refresh_rates", c.rates}});
    const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--quit-after", "0.1"}, FLINK_XR_RUNTIME_JSON, &s);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << r.output;
    for (const std::string& l : DESKTOP_LINES) EXPECT_FALSE(r.has_line(l)) << "desktop lines in headset play";
    EXPECT_EQ(r.log["refresh_requests"], c.requests) << c.line;
    // A tenth of a second holds about nine frames at 90 Hz and seven at 72 Hz, so more than five
    // leaves slack for starting and ending.
    EXPECT_GT(r.log.value("frames_submitted", 0), 5) << c.line;
    expect_clean(r);
  }
}

TEST(HeadsetStart, WithoutAUsableRuntimeTheDesktopLinesAndNothingMore) {
  const fs::path dir = scratch("no-runtime");
  // The manifest itself is well formed, so the loader gets past reading it and fails at the
  // library.
  write_text(dir / "nowhere.json",
             R"({"file_format_version": "1.0.0", "runtime": {"name": "gone", "library_path": "/nonexistent/libgone.so"}})");
  // The cases hold a pointer to this script, so it has to outlive the loop below.
  const json no_hmd = script(dir, {{"hmd", false}});
  struct Case {
    const char* what;
    std::string runtime_json;
    const json* script;
  };
  const Case cases[] = {
      {"no XR_RUNTIME_JSON", "", nullptr},
      {"a manifest that points at nothing", (dir / "nowhere.json").string(), nullptr},
      {"a runtime without a headset", FLINK_XR_RUNTIME_JSON, &no_hmd},
  };
  for (const Case& c : cases) {
    const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--quit-after", "0.2"}, c.runtime_json, c.script);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    expect_desktop(r);
    // Not even the loader's own search report.
    EXPECT_FALSE(r.has("Error")) << c.what << "\n" << r.output;
    // The third case does name the test runtime, so this also requires that its own messages stay
    // out of the output.
    EXPECT_FALSE(r.has("[xr-test-runtime]")) << c.what << "\n" << r.output;
  }
}

TEST(HeadsetStart, StopFromTheRuntimeEndsTheGameCleanly) {
  const fs::path dir = scratch("stop");
  const json s = script(dir, {{"keys", {{{"t", 0.3}, {"event", "stop"}}}}});
  // The 30 seconds are a backstop. The stop event at 0.3 s should end the run long before, and the
  // line about the ended session shows that it did.
  const GameRun r = run_game(dir, {"--offline", "--bots", "1", "--quit-after", "30"}, FLINK_XR_RUNTIME_JSON, &s);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.has_line("[main] XR session ended — exiting")) << r.output;
  const std::vector<std::string> tail = {"STOPPING", "IDLE", "EXITING"};
  const auto states = r.log["states"].get<std::vector<std::string>>();
  // The iterator arithmetic below needs at least three states.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(states.end() - 3, states.end()), tail);
  // Frames flowed until the stop and none after it.
  const int frames = r.log.value("frames_submitted", 0);
  // The stop at 0.3 s falls at frame 27 of a 90 Hz clock; the upper bound allows two more frames
  // before the program sees it.
  EXPECT_GE(frames, 27);
  EXPECT_LE(frames, 29);
  expect_clean(r);
}

TEST(HeadsetStart, QuittingEndsTheSessionThePoliteWay) {
  const fs::path dir = scratch("quit");
  const json s = script(dir);
  const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--quit-after", "0.1"}, FLINK_XR_RUNTIME_JSON, &s);
  EXPECT_EQ(r.status, 0) << r.output;
  const auto states = r.log["states"].get<std::vector<std::string>>();
  ASSERT_GE(states.size(), 2u);
  // Here the program ends the session itself when its time is up, and the runtime must still be
  // taken through IDLE to EXITING instead of being cut off.
  EXPECT_EQ(states[states.size() - 2], "IDLE");
  EXPECT_EQ(states.back(), "EXITING");
  expect_clean(r);
}

TEST(HeadsetStart, ALostRuntimeLeavesTheGameOnTheDesktop) {
  for (const char* event : {"lose", "lose_instance"}) {
    SCOPED_TRACE(event);
    const fs::path dir = scratch("lose");
    const json s = script(dir, {{"keys", {{{"t", 0.2}, {"event", event}}}}});
    // The loss comes at 0.2 s and the quit at 0.6 s, which leaves time for the game to go on as a
    // desktop game and then exit with status 0.
    const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--quit-after", "0.6"}, FLINK_XR_RUNTIME_JSON, &s);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.has_line("[main] XR mode — refresh 90 Hz")) << r.output;
    EXPECT_TRUE(r.has_line("[main] XR session lost — desktop mode")) << r.output;
    for (const std::string& l : DESKTOP_LINES) EXPECT_TRUE(r.has_line(l)) << r.output;
    // At 90 Hz, 0.2 s is 18 frames, so one more is allowed. A log without a count reads as 0 and
    // passes.
    EXPECT_LE(r.log.value("frames_submitted", 0), 19);
    expect_clean(r);
  }
}

TEST(HeadsetStart, ControllersWithoutSticksAreNamedInOneLine) {
  const char* no_sticks = "[xr] the controllers have no sticks: flying needs controllers with thumbsticks or trackpads";
  struct Case {
    const char* controller;
    bool sticks;
  };
  for (const Case& c : {Case{"/interaction_profiles/khr/simple_controller", false},
                        Case{"/interaction_profiles/microsoft/motion_controller", true}}) {
    const fs::path dir = scratch("sticks");
    const json s = script(dir, {{"controller", c.controller}});
    const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--quit-after", "0.2"}, FLINK_XR_RUNTIME_JSON, &s);
    EXPECT_EQ(r.status, 0) << r.output;
    // One comparison covers both directions: the line must appear for the controller without
    // sticks and must be absent for the one with them.
    EXPECT_EQ(r.has_line(no_sticks), !c.sticks) << c.controller << "\n" << r.output;
    expect_clean(r);
  }
}

TEST(HeadsetStart, TheSavedEyeShowsTheSkyAndTheYard) {
  const fs::path dir = scratch("eye");
  // Frame 12 comes at about 0.13 s on a 90 Hz clock, inside the 0.2 s run.
  const json s = script(dir, {{"save_eye", {{"frame", 12}, {"path", (dir / "eye.png").string()}}}});
  const GameRun r = run_game(dir, {"--offline", "--bots", "0", "--no-match", "--quit-after", "0.2"}, FLINK_XR_RUNTIME_JSON, &s);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(r.log.value("saved_eye", ""), (dir / "eye.png").string());
  int w = 0, h = 0, n = 0;
  // The final 4 makes stb_image return four channels whatever the file holds, with n receiving the
  // file's own count. The copy of w * h * 4 bytes relies on this.
  unsigned char* px = stbi_load((dir / "eye.png").string().c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  Image img(w, h);
  std::copy(px, px + static_cast<size_t>(w) * h * 4, img.rgba.begin());
  stbi_image_free(px);
  ASSERT_EQ(w, 160);
  ASSERT_EQ(h, 160);
  // Sky above the middle of the view: bright and blue.
  const Rgb sky = mean_rgb(img, w * 3 / 10, 0, w * 7 / 10, h / 8);
  // For the 160-pixel image the patch is columns 48 to 112 of the top 20 rows. The margin over red
  // rules out a grey or white sky, and the next check a dark one.
  EXPECT_GT(sky.b, sky.r + 20) << sky.r << " " << sky.g << " " << sky.b;
  EXPECT_GT(sky.b, 150);
  // Lawn in the lower corners: green above red and blue.
  for (int x0 : {0, w * 4 / 5}) {
    // The two patches start at columns 0 and 128, each 32 wide, and cover the rows from 140 down
    // to the bottom edge.
    const Rgb grass = mean_rgb(img, x0, h * 7 / 8, x0 + w / 5, h);
    EXPECT_GT(grass.g, grass.r) << x0;
    EXPECT_GT(grass.g, grass.b) << x0;
  }
  expect_clean(r);
}

}  // namespace
}  // namespace flink
