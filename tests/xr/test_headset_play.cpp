// A scripted headset session inside the test process: the real loader, the validation layer
// and the test runtime, the main scene with its rig, and the bird's own state read back after
// every frame. Frames come at the runtime's 90 Hz display clock, as fast as they draw.
#include "xr_test_support.h"

#include "app/app_context.h"
#include "app/game_main.h"
#include "app/headset_play.h"
#include "app/lobby_menu.h"
#include "app/menu_controls.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "fake_lobby_backend.h"
#include "render/game_window.h"
#include "render/renderer.h"
#include "sim/bird.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace flink {
namespace {

using namespace xrtest;

struct Sample {
  double t;
  Vec3 pos;
  bool attacking, chirping, perched, acro;
  double head_yaw;
  BirdInputFrame frame;
  std::optional<MenuControls> menu;
};

class HeadsetSessionTest : public ::testing::Test {
 protected:
  void start(const json& keys, std::vector<std::string> args = {"--offline", "--bots", "0", "--no-match"}) {
    window = shared_window();
    ASSERT_NE(window, nullptr) << "no window";
    dir = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The validation layer reports on standard output: keep it for the check at the end.
    std::fflush(stdout);
    saved_stdout = dup(STDOUT_FILENO);
    if (std::FILE* f = std::fopen((dir / "layer.txt").c_str(), "w")) {
      dup2(fileno(f), STDOUT_FILENO);
      std::fclose(f);
    }
    write_text(dir / "script.json", script(dir, {{"keys", keys}}).dump(1));
    setenv("FLINK_XR_TEST_SCRIPT", (dir / "script.json").c_str(), 1);
    setenv("XR_RUNTIME_JSON", FLINK_XR_RUNTIME_JSON, 1);
    renderer = std::make_unique<Renderer>();
    ctx.options = parse_args(args);
    ctx.open_window = [] { return true; };
    ctx.start_xr = [this]() -> std::optional<std::string> {
      std::string error;
      headset = HeadsetPlay::start(error);
      if (!headset) {
        ADD_FAILURE() << "headset play did not start: " << error;
        return std::nullopt;
      }
      return headset->refresh_text();
    };
    tree.set_main_scene_factory([this] { return make_main_scene(ctx); });
    tree.load_main_scene();
    ASSERT_TRUE(headset);
    ASSERT_TRUE(log.has_line("[main] XR mode — refresh 90 Hz"));
    bird = tree.main_scene()->find_child_as<Bird>("Bird");
    rig = tree.main_scene()->find_child_as<PlayerRig>("PlayerRig");
    ASSERT_TRUE(bird && rig && rig->use_xr());
  }

  // Runs frames until the runtime's clock reaches `t` seconds, sampling after each.
  void run_until(double t, const std::function<void(int frame)>& before = {}) {
    while (frame_index / 90.0 < t + 1e-9) {
      if (before) before(frame_index);
      window->pump_events();
      ASSERT_EQ(headset->frame(tree, *renderer, *window), HeadsetPlay::Outcome::CONTINUE);
      samples.push_back({frame_index / 90.0, bird->global_position(), bird->attacking, bird->chirping, bird->perched,
                         bird->mode == Bird::Mode::ACRO, bird->head_yaw, rig->last_frame(), rig->controller_menu()});
      ++frame_index;
    }
  }

  // Ends the session and the scene; the runtime's log. The validation layer found nothing.
  json finish() {
    tree.root()->remove_child(tree.main_scene());
    headset.reset();
    renderer.reset();
    unsetenv("FLINK_XR_TEST_SCRIPT");
    restore_stdout();
    EXPECT_EQ(validation_messages(read_text(dir / "layer.txt")), "");
    return read_log(dir);
  }

  void restore_stdout() {
    if (saved_stdout < 0) return;
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    saved_stdout = -1;
  }
  void TearDown() override { restore_stdout(); }

  std::vector<Sample> between(double t0, double t1) const {
    std::vector<Sample> out;
    for (const Sample& s : samples)
      if (s.t >= t0 && s.t < t1) out.push_back(s);
    return out;
  }
  static bool any(const std::vector<Sample>& v, bool Sample::*field) {
    for (const Sample& s : v)
      if (s.*field) return true;
    return false;
  }

  LogCapture log;
  GameWindow* window = nullptr;
  fs::path dir;
  AppContext ctx;
  SceneTree tree;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<HeadsetPlay> headset;
  Bird* bird = nullptr;
  PlayerRig* rig = nullptr;
  int frame_index = 0;
  std::vector<Sample> samples;
  int saved_stdout = -1;
};

TEST_F(HeadsetSessionTest, ControllersFlyTheBirdAndTheGazeAimsItsHead) {
  const json keys = {
      {{"t", 0.2}, {"right", {{"stick", {0, -1}}}}},  // back, away from the fountain's safe zone
      {{"t", 0.8}, {"right", {{"stick", {0, 0}}, {"trigger", 1.0}}}},  // strike
      {{"t", 1.0}, {"right", {{"trigger", 0.0}}}, {"left", {{"trigger", 1.0}}}},  // chirp
      {{"t", 1.2}, {"left", {{"trigger", 0.0}}}, {"right", {{"stick_click", true}}}},  // mode
      {{"t", 1.3}, {"right", {{"stick_click", false}}}, {"head", {{"yaw", 30}}}},  // gaze left
      {{"t", 1.5}, {"right", {{"stick", {0, 0.9}}, {"a", true}}}},  // menu: up and select
      {{"t", 1.6}, {"right", {{"stick", {0, 0}}, {"a", false}, {"b", true}}}},  // menu: back
      {{"t", 1.7}, {"right", {{"b", false}}}, {"head", {{"yaw", 0}}}},
  };
  start(keys);
  const Vec3 start_pos = bird->global_position();
  run_until(0.8);
  // Hover, facing -z: the right stick pulled back flies the bird backward.
  const Vec3 moved = bird->global_position() - start_pos;
  EXPECT_GT(moved.z, 0.3) << moved.x << " " << moved.y << " " << moved.z;
  EXPECT_LT(std::abs(moved.x), 0.1);
  run_until(1.7);
  EXPECT_TRUE(any(between(0.8, 1.0), &Sample::attacking)) << "right trigger strikes";
  EXPECT_FALSE(any(between(0.0, 0.8), &Sample::attacking));
  EXPECT_TRUE(any(between(1.0, 1.2), &Sample::chirping)) << "left trigger chirps";
  EXPECT_FALSE(any(between(0.0, 0.8), &Sample::acro));
  EXPECT_TRUE(between(1.28, 1.7).back().acro) << "a stick click toggles the mode";

  // The gaze 30 degrees to the left of the body: the head aim follows.
  const Sample gazing = between(1.45, 1.5).back();
  EXPECT_NEAR(gazing.frame.head_yaw, deg_to_rad(30.0), 0.03);
  EXPECT_NEAR(gazing.frame.head_pitch, 0.0, 0.01);
  EXPECT_GT(gazing.head_yaw, 0.2) << "the bird's head turned";
  EXPECT_NEAR(between(0.5, 0.6).back().frame.head_yaw, 0.0, 0.01);

  // The menu's controls come from the same controllers.
  ASSERT_TRUE(gazing.menu.has_value());
  const MenuControls up = *between(1.55, 1.6).back().menu;
  EXPECT_TRUE(up.up());
  EXPECT_TRUE(up.select);
  EXPECT_FALSE(up.back);
  const MenuControls back = *between(1.65, 1.7).back().menu;
  EXPECT_TRUE(back.back);
  EXPECT_FALSE(back.select || back.up() || back.down());

  const json log_json = finish();
  EXPECT_EQ(log_json["errors"], json::array());
  EXPECT_GT(log_json.value("frames_submitted", 0), 140);
}

TEST_F(HeadsetSessionTest, TakenOffAndPutBackTheSessionBeginsAgainAndFlies) {
  start({{{"t", 0.3}, {"event", "off"}},
         {{"t", 0.8}, {"event", "on"}},
         {{"t", 0.85}, {"right", {{"stick", {0, -1}}}}}});
  run_until(0.3);
  // Off: the session stops and idles, the game goes on in real time; on: it begins again.
  auto status = [&] { return headset->session().status(); };
  int calls = 0, idle = 0;
  for (; calls < 50 && status() == HeadsetStatus::RUNNING; ++calls) {
    window->pump_events();
    ASSERT_EQ(headset->frame(tree, *renderer, *window), HeadsetPlay::Outcome::CONTINUE);
  }
  for (; idle < 400 && status() != HeadsetStatus::RUNNING; ++idle) {
    window->pump_events();
    ASSERT_EQ(headset->frame(tree, *renderer, *window), HeadsetPlay::Outcome::CONTINUE);
  }
  EXPECT_GT(idle, 20) << "the session idled while the headset was off";
  ASSERT_EQ(status(), HeadsetStatus::RUNNING) << "the session never began again";
  const Vec3 before = bird->global_position();
  frame_index = 90;  // each idle call moved the runtime's clock on by a period: it is near 0.8 s
  run_until(2.0);
  EXPECT_GT(bird->global_position().z - before.z, 0.3) << "the controllers fly the bird again";
  const json log_json = finish();
  EXPECT_EQ(log_json["errors"], json::array());
  const auto states = log_json["states"].get<std::vector<std::string>>();
  const std::vector<std::string> cycle = {"FOCUSED", "VISIBLE",  "SYNCHRONIZED", "STOPPING", "IDLE",
                                          "READY",   "SYNCHRONIZED", "VISIBLE",  "FOCUSED"};
  EXPECT_NE(std::search(states.begin(), states.end(), cycle.begin(), cycle.end()), states.end())
      << log_json["states"].dump();
}

TEST_F(HeadsetSessionTest, GripsPerchTheBirdOnABranch) {
  start({{{"t", 0.5}, {"left", {{"squeeze", 1.0}}}, {"right", {{"squeeze", 1.0}}}},
         {{"t", 0.9}, {"left", {{"squeeze", 0.0}}}, {"right", {{"squeeze", 0.0}}}}});
  const auto& perches = tree.get_nodes_in_group("perch");
  ASSERT_FALSE(perches.empty());
  const Vec3 spot = dynamic_cast<Node3D*>(perches.front())->global_position();
  // Just above a branch marker when the grips close.
  run_until(0.8, [&](int frame) {
    if (frame == 44) {
      bird->set_global_position(spot + Vec3(0, 0.05, 0));
      bird->reset_physics_interpolation();
    }
  });
  EXPECT_FALSE(any(between(0.0, 0.48), &Sample::perched));
  const Sample held = between(0.7, 0.8).back();
  EXPECT_TRUE(held.frame.grab_left && held.frame.grab_right);
  EXPECT_TRUE(held.perched) << "both grips on a branch perch the bird";
  finish();
}

TEST_F(HeadsetSessionTest, HitsAndLowEnergyPulseTheControllers) {
  start(json::array());
  const double max_e = bird->config().energy_max;
  run_until(0.3);
  // A hit: energy falls by 10 in one frame.
  run_until(0.4, [&](int frame) {
    if (frame == 28) bird->energy -= 10.0;
  });
  // Then energy held at 15 %: the heartbeat (urgency one half) beats 1.85 times a second.
  run_until(1.1, [&](int) { bird->energy = 0.15 * max_e; });
  const json log_json = finish();
  std::vector<json> hits, beats;
  for (const json& p : log_json["haptics"]) {
    EXPECT_EQ(p["frequency"], 0.0);
    (p["amplitude"] == 1.0 ? hits : beats).push_back(p);
  }
  // Two pulses of 1.0 for 0.3 s, one per hand, for each hit: the blow and the drop to 15 %.
  ASSERT_EQ(hits.size(), 4u) << log_json["haptics"].dump();
  EXPECT_NE(hits[0]["hand"], hits[1]["hand"]);
  EXPECT_NEAR(hits[0]["time"].get<double>(), 28 / 90.0, 0.02);
  for (const json& h : hits) EXPECT_NEAR(h["duration_s"].get<double>(), 0.3, 1e-6);
  ASSERT_EQ(beats.size(), 2u) << log_json["haptics"].dump();
  EXPECT_NE(beats[0]["hand"], beats[1]["hand"]);
  for (const json& b : beats) {
    EXPECT_NEAR(b["amplitude"].get<double>(), 0.425, 1e-3);
    EXPECT_NEAR(b["duration_s"].get<double>(), 0.08, 1e-6);
  }
  // The first beat comes one full cycle after energy fell.
  EXPECT_NEAR(beats[0]["time"].get<double>() - 0.4, 1.0 / 1.85, 0.05);
}

TEST_F(HeadsetSessionTest, TheLobbyMenuMovesWithTheStickAndSelectsWithA) {
  start({{{"t", 0.3}, {"right", {{"stick", {0, -1}}}}},  // down one item
         {{"t", 0.4}, {"right", {{"stick", {0, 0}}}}},
         {{"t", 0.5}, {"right", {{"a", true}}}},  // "Create yard  (10 min)"
         {{"t", 0.6}, {"right", {{"a", false}}}}});
  OnlineSession session;
  auto backend = std::make_unique<testing::FakeLobbyBackend>();
  backend->responder = testing::FakeLobbyBackend::happy;
  testing::FakeLobbyBackend* fake = backend.get();
  auto* menu = tree.main_scene()->add(std::make_unique<LobbyMenu>(session, std::move(backend)));
  menu->user_folder = dir.string();
  int joins = 0;
  menu->join_requested.connect([&](std::string, int port, std::string, std::string) { joins += port == 31000; });
  menu->open(rig, "http://127.0.0.1:7360", "server-key");

  run_until(0.25);
  ASSERT_NE(menu->label(), nullptr);
  EXPECT_EQ(menu->label()->parent(), rig->xr_camera());
  EXPECT_EQ(menu->item_texts().front(), "Quick play") << "signed in";
  EXPECT_NE(menu->text().find("stick ↕ · A select · B back"), std::string::npos);
  EXPECT_EQ(menu->cursor(), 0);
  run_until(0.45);
  EXPECT_EQ(menu->cursor(), 1);
  // The menu silences the flight controls: the stick moved the cursor, not the bird.
  for (const Sample& s : between(0.3, 0.4)) EXPECT_EQ(s.frame.right, Vec2(0.0)) << s.t;
  run_until(0.7);
  EXPECT_EQ(fake->count("lobby_create"), 1u);
  EXPECT_EQ(joins, 1);
  const json log_json = finish();
  EXPECT_EQ(log_json["errors"], json::array());
}

}  // namespace
}  // namespace flink
