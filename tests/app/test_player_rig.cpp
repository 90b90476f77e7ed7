// The rig's own tick (gather, the neutral stand-in while inputs are not live, the edge
// detector, apply), the synthetic pilot, and leaving headset play.
#include "app/hud.h"
#include "app/player_rig.h"
#include "app/synthetic_pilot.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/test_bird_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flink {
namespace {

using namespace testing_bird;

TEST(SyntheticPilot, FollowsItsPatternOverTheClock) {
  SyntheticPilot pilot;
  // The pilot's clock captures `now` by reference, so assigning `now` further down moves the
  // pilot's time without setting the clock again.
  double now = 0.0;
  pilot.clock = [&] { return now; };
  pilot.phase = 2.0;
  now = 1.0;
  const BirdInputFrame f = pilot.next_frame(false);
  // The pilot adds its phase to the clock reading: 1.0 + 2.0 gives t = 3.0, the value that goes
  // into each sine below.
  const double t = 3.0;
  EXPECT_DOUBLE_EQ(f.right.x, 0.4 * std::sin(0.7 * t));
  EXPECT_DOUBLE_EQ(f.right.y, 0.85);
  EXPECT_DOUBLE_EQ(f.left.x, std::sin(0.31 * t));
  EXPECT_DOUBLE_EQ(f.left.y, 0.5 * std::sin(0.53 * t));
  EXPECT_DOUBLE_EQ(f.head_yaw, 0.8 * std::sin(0.9 * t));
  EXPECT_DOUBLE_EQ(f.head_pitch, 0.3 * std::sin(0.4 * t));
  EXPECT_FALSE(f.grab_left || f.grab_right || f.attack || f.mode_held || f.chirp_held);
  EXPECT_FALSE(is_set(f.perch_point));
  EXPECT_EQ(pilot.frame_count(), 1u);
}

TEST(SyntheticPilot, GripPulsesOnlyWhilePerched) {
  SyntheticPilot pilot;
  // The clock stands still at 0, so the pulses seen here can come only from the count of frames,
  // not from elapsed time.
  pilot.clock = [] { return 0.0; };
  std::vector<int> gripped;
  for (int n = 1; n <= 40; ++n)
    if (pilot.next_frame(true).grab_left) gripped.push_back(n);
  // The expected frames fit a grip that is on while the frame number modulo 30 is below 10.
  // Counting starts at 1, so the first pulse has nine frames (1 to 9) and the next has ten (30 to
  // 39); frame 40 gives 10 and is the first one off again.
  std::vector<int> want;
  for (int n = 1; n <= 9; ++n) want.push_back(n);
  for (int n = 30; n <= 39; ++n) want.push_back(n);
  EXPECT_EQ(gripped, want);
  EXPECT_FALSE(pilot.next_frame(false).grab_left);  // frame 41 would grip if perched
}

// A device holding the mode button and the beak, with a fixed head aim and full sticks.
struct HeldSource : FrameSource {
  int calls = 0;
  // The bird is ignored and each call returns the same frame, so a button edge seen by a test
  // comes from the rig's own handling and not from a change at the device. The count shows whether
  // the rig asked the device at all.
  BirdInputFrame gather(const Bird*) override {
    ++calls;
    BirdInputFrame f = sticks(0.5, 0.5, 0.5, 1.0);
    f.mode_held = true;
    f.attack = true;
    f.head_yaw = 0.4;
    f.head_pitch = -0.2;
    return f;
  }
};

// A yard with one bird and a desktop rig flying it. `live` has no effect until a test hooks it up
// through `match_inputs_live`.
struct RigWorld : YardWorld {
  Bird* bird = add_bird(Vec3(4, 3, -4));
  PlayerRig* rig = tree.root()->emplace_child<PlayerRig>();
  HeldSource* source = nullptr;
  bool live = true;

  RigWorld() {
    rig->setup(bird, false);
    auto s = std::make_unique<HeldSource>();
    // The pointer has to be taken before the move, which leaves `s` null. The rig owns the source
    // from then on, so `source` is valid only while the rig keeps it.
    source = s.get();
    rig->set_desktop_source(std::move(s));
  }
};

TEST(PlayerRig, NeutralWhileNotLiveAndAHeldButtonPressesAnewOnceLive) {
  RigWorld w;
  w.rig->match_inputs_live = [&] { return w.live; };
  w.live = false;
  const Vec3 start = w.bird->position();
  // The neutral frame also feeds the edge detector: it sees mode as not held during these ticks,
  // which is why the button, down all along at the device, counts as newly pressed later.
  for (int i = 0; i < 30; ++i) w.tree.step();
  EXPECT_EQ(w.bird->position(), start);       // neutral: hovering in place
  EXPECT_EQ(w.bird->mode, Bird::Mode::HOVER);  // no toggle
  EXPECT_EQ(w.source->calls, 30);              // still gathered every tick
  EXPECT_DOUBLE_EQ(w.rig->last_frame().right.y, 1.0);
  // The source aims at 0.4 throughout, so zero shows that the head aim was withheld from the bird
  // as well as the sticks and buttons.
  EXPECT_DOUBLE_EQ(w.bird->head_yaw, 0.0);

  w.live = true;
  w.tree.step();
  EXPECT_EQ(w.bird->mode, Bird::Mode::ACRO);  // the held button is a fresh press
  w.tree.step();
  EXPECT_EQ(w.bird->mode, Bird::Mode::ACRO);  // and held, no second edge
  EXPECT_DOUBLE_EQ(w.bird->head_yaw, 0.4);
  EXPECT_NE(w.bird->position(), start);
}

TEST(PlayerRig, MenuOpenPassesOnlyTheHeadAim) {
  RigWorld w;
  w.rig->menu_open = true;
  // Calling `gather_frame` directly tests the menu filter alone: the tree is not stepped, so
  // nothing is applied to the bird.
  const BirdInputFrame f = w.rig->gather_frame();
  EXPECT_EQ(f.left, Vec2(0.0));
  EXPECT_EQ(f.right, Vec2(0.0));
  EXPECT_FALSE(f.mode_held || f.attack);
  EXPECT_DOUBLE_EQ(f.head_yaw, 0.4);
  EXPECT_DOUBLE_EQ(f.head_pitch, -0.2);
  EXPECT_EQ(w.rig->last_frame().head_yaw, 0.4);
}

TEST(PlayerRig, NetworkedOrBirdlessRigDoesNotTick) {
  RigWorld w;
  // A networked rig skips even the gathering, unlike one whose inputs are merely not live, which
  // still calls its source each tick.
  w.rig->networked = true;
  const Vec3 start = w.bird->position();
  for (int i = 0; i < 10; ++i) w.tree.step();
  EXPECT_EQ(w.source->calls, 0);
  EXPECT_EQ(w.bird->position(), start);

  // The bird removed from under the rig: nothing dangles.
  w.rig->networked = false;
  // `remove_child` hands back ownership and `reset` destroys the bird at once, before the next
  // step. From here `w.bird` must not be used; the rig has to report null by itself.
  w.tree.root()->remove_child(w.bird).reset();
  w.tree.step();
  EXPECT_EQ(w.rig->bird(), nullptr);
  EXPECT_EQ(w.source->calls, 0);
}

TEST(PlayerRig, BotModeFliesTheRealBird) {
  RigWorld w;
  w.rig->bot_mode = true;
  w.rig->bot_phase = 1.5;
  double now = 0.0;
  // With a driven clock the flight does not depend on how fast the test runs. Time advances by DT
  // before each step, so the first tick already sees DT rather than 0.
  w.rig->synthetic_pilot().clock = [&] { return now; };
  const Vec3 start = w.bird->position();
  for (int i = 0; i < 120; ++i) {
    now += DT;
    w.tree.step();
  }
  EXPECT_EQ(w.source->calls, 0);
  // One pilot frame per tick, 120 in all, while the device source is never asked.
  EXPECT_EQ(w.rig->synthetic_pilot().frame_count(), 120u);
  EXPECT_GT(glm::distance(w.bird->position(), start), 3.0);
  EXPECT_LT(w.bird->energy, w.cfg->energy_max);
}

}  // namespace
}  // namespace flink

namespace flink {
namespace {

TEST(PlayerRig, LeavingHeadsetPlayHandsViewAndHudToTheChaseCamera) {
  SceneTree tree;
  auto* bird = tree.root()->add(std::make_unique<Bird>(std::make_shared<MatchConfig>(), "Bird"));
  auto* rig = tree.root()->add(std::make_unique<PlayerRig>());
  rig->setup(bird, true);
  rig->controllers = [] { return std::optional<ControllerState>(ControllerState{}); };
  const size_t head_items = rig->xr_camera()->child_count();
  // Without this guard the later comparison of child counts could pass as 0 equal to 0, with no
  // HUD moved at all.
  ASSERT_GT(head_items, 0u);
  ASSERT_EQ(rig->hud()->text()->parent(), rig->xr_camera());

  rig->leave_headset();
  EXPECT_FALSE(rig->use_xr());
  EXPECT_TRUE(rig->chase_camera()->current);
  EXPECT_FALSE(rig->xr_camera()->current);
  EXPECT_FALSE(rig->xr_rig()->visible());
  EXPECT_EQ(rig->xr_camera()->child_count(), 0u) << "nothing of the HUD stays on the headset";
  EXPECT_EQ(rig->hud()->text()->parent(), rig->chase_camera());
  EXPECT_EQ(rig->chase_camera()->child_count(), head_items);
  // The `controllers` hook still returns a state, so the menu is gone because the rig left headset
  // play and not because the controllers vanished.
  EXPECT_FALSE(rig->controller_menu().has_value());
  // The HUD still updates on its new camera.
  tree.step();
}

}  // namespace
}  // namespace flink
