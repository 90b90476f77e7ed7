// A --fast run reads the simulated clock: slowed down or not, the synthetic pilot flies the
// player's bird through exactly the same states.
#include "app/game_app.h"
#include "app/game_main.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace flink {
namespace {

// Three seconds of a fast --bot run; `throttled` sleeps 3 ms after every fourth frame, as a
// loaded or slower machine would.
BirdState fly(bool throttled) {
  AppContext ctx;
  ctx.options = parse_args({"--bot", "--fast", "--bots", "0", "--no-match", "--offline", "--headless"});
  ctx.open_window = [] { return false; };
  LogCapture quiet;
  SceneTree tree;
  TickClock clock(tree);  // as the game loop holds it under --fast
  tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
  tree.load_main_scene();
  int frames = 0;
  run_headless(tree, true, 3.0, [&] {
    if (throttled && ++frames % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  });
  EXPECT_EQ(tree.tick_count(), 180u);
  Bird* bird = tree.main_scene()->find_child_as<Bird>("Bird");
  EXPECT_NE(bird, nullptr);
  return bird ? bird->capture_state() : BirdState{};
}

TEST(FastRun, ThrottledRunFliesThePilotExactlyAsAFreeOne) {
  const BirdState free_run = fly(false);
  const BirdState slowed = fly(true);
  EXPECT_TRUE(free_run == slowed);
  EXPECT_GT(glm::length(free_run.vel), 0.1);  // it is flying
}

}  // namespace
}  // namespace flink
