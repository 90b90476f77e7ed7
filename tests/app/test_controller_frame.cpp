// Hand controllers into the rig's frame (the headset's and a pad's share this mapping), the
// gaze head aim, and the menu's reading of the same controllers.
#include "app/app_settings.h"
#include "app/controller_frame.h"
#include "app/menu_controls.h"
#include "app/player_rig.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flink {
namespace {

// Because the loop compares all five fields, a control that sets its own field and also a second
// one fails its row.
TEST(ControllerFrame, EachControlReachesItsField) {
  struct Case {
    const char* what;
    void (*press)(ControllerState&);
    bool BirdInputFrame::*field;
  };
  const Case cases[] = {
      {"right trigger strikes", [](ControllerState& c) { c.right.trigger_click = true; }, &BirdInputFrame::attack},
      {"left trigger chirps", [](ControllerState& c) { c.left.trigger_click = true; }, &BirdInputFrame::chirp_held},
      {"A chirps", [](ControllerState& c) { c.right.ax_button = true; }, &BirdInputFrame::chirp_held},
      {"X chirps", [](ControllerState& c) { c.left.ax_button = true; }, &BirdInputFrame::chirp_held},
      {"left grip", [](ControllerState& c) { c.left.grip_click = true; }, &BirdInputFrame::grab_left},
      {"right grip", [](ControllerState& c) { c.right.grip_click = true; }, &BirdInputFrame::grab_right},
      {"left stick click", [](ControllerState& c) { c.left.stick_click = true; }, &BirdInputFrame::mode_held},
      {"right stick click", [](ControllerState& c) { c.right.stick_click = true; }, &BirdInputFrame::mode_held},
  };
  // A new bool in the frame must be listed here too, or a control that wrongly sets it goes
  // unnoticed.
  bool BirdInputFrame::*all[] = {&BirdInputFrame::attack, &BirdInputFrame::chirp_held, &BirdInputFrame::grab_left,
                                 &BirdInputFrame::grab_right, &BirdInputFrame::mode_held};
  for (const Case& c : cases) {
    ControllerState s;
    c.press(s);
    const BirdInputFrame f = controller_frame(s);
    for (auto field : all) EXPECT_EQ(f.*field, field == c.field) << c.what;
  }
  // B and Y fly nothing: they are the menu's back.
  ControllerState s;
  s.left.by_button = s.right.by_button = true;
  const BirdInputFrame f = controller_frame(s);
  for (auto field : all) EXPECT_FALSE(f.*field);
}

// The clamp works on each component by itself: (1.7, 0.5) becomes (1.0, 0.5), where scaling to
// unit length would shrink y as well. No deadzone or sensitivity applies yet, so (0.3, -0.6) comes
// back exactly.
TEST(ControllerFrame, SticksPassUnshapedAndClamped) {
  ControllerState s;
  s.left.stick = Vec2(0.3, -0.6);
  s.right.stick = Vec2(1.7, 0.5);
  const BirdInputFrame f = controller_frame(s);
  EXPECT_EQ(f.left, Vec2(0.3, -0.6));
  EXPECT_EQ(f.right, Vec2(1.0, 0.5));
  EXPECT_EQ(f.head_yaw, 0.0);
}

// The expected yaw is look yaw minus orbit minus bird yaw, wrapped to half a turn either way: a
// look of 30 degrees with an orbit of 40 gives -10.
TEST(ControllerFrame, GazeHeadAim) {
  struct Case {
    double look_yaw_deg, look_pitch_deg, orbit, bird_yaw;
    double yaw, pitch;
  };
  // The table mixes units: look angles are plain degrees, multiplied by d in the loop, while
  // orbit, bird yaw and the expected aim are already radians.
  const double d = PI / 180.0;
  const Case cases[] = {
      {30, 0, 0, 0, 30 * d, 0},
      {30, 20, 0, 0, 30 * d, 20 * d},
      {0, -45, 0, 0, 0, -45 * d},
      // Relative to the bird's heading and the perch orbit.
      {30, 0, 0, 10 * d, 20 * d, 0},
      {30, 0, 40 * d, 0, -10 * d, 0},
      // Wrapped: 170 degrees left of a bird facing 170 degrees right is 20 degrees behind.
      {170, 0, 0, -170 * d, -20 * d, 0},
  };
  for (const Case& c : cases) {
    // Pitch is applied first and yaw second, so the tilt is about the head's own side axis; the
    // other order would give another direction for the row with 30 and 20. The look direction is
    // the negative z axis.
    const Basis b = basis_from_yaw(c.look_yaw_deg * d) * basis_from_axis_angle(Vec3(1, 0, 0), c.look_pitch_deg * d);
    const Vec2 aim = gaze_head_aim(-b[2], c.orbit, c.bird_yaw);
    EXPECT_NEAR(aim.x, c.yaw, 1e-9) << c.look_yaw_deg;
    EXPECT_NEAR(aim.y, c.pitch, 1e-9) << c.look_pitch_deg;
  }
}

TEST(ControllerFrame, HeadsetSourceShapesTheSticksAndReadsTheGaze) {
  SceneTree tree;
  auto config = std::make_shared<MatchConfig>();
  auto* bird = tree.root()->add(std::make_unique<Bird>(config, "Bird"));
  auto* rig = tree.root()->add(std::make_unique<PlayerRig>());
  rig->setup(bird, true);
  // The headset turned 0.5 rad to the left within the XR origin.
  rig->xr_camera()->set_transform(Transform(basis_from_yaw(0.5), Vec3(0, 1.6, 0)));
  ControllerState c;
  c.left.stick = Vec2(0.55, 0.05);
  c.right.trigger_click = true;
  AppSettings s;  // deadzones 0.1, yaw sensitivity 1.5
  HeadsetFrameSource src(*rig, [&] { return c; });
  src.settings = &s;
  const BirdInputFrame f = src.gather(bird);
  // 0.55 less the deadzone of 0.1, over the remaining 0.9, is 0.5; the yaw sensitivity of 1.5
  // makes it 0.75. The y of 0.05 lies inside the deadzone and becomes exactly zero.
  EXPECT_NEAR(f.left.x, 0.75, 1e-9);
  EXPECT_EQ(f.left.y, 0.0);
  EXPECT_TRUE(f.attack);
  // The bird was not turned, so nothing is taken off the camera's 0.5.
  EXPECT_NEAR(f.head_yaw, 0.5, 1e-9);
}

TEST(MenuControls, StickSelectAndBack) {
  struct Case {
    const char* what;
    Vec2 left, right;
    double stick_y;
  };
  // One stick is chosen and its y passed on unchanged: with the right at 0.7, the left's -0.9 is
  // ignored although it is pushed further.
  const Case sticks[] = {
      {"the right stick decides beyond 0.6", {0, -0.9}, {0, 0.7}, 0.7},
      {"a right stick at 0.5 lets the left decide", {0, -0.9}, {0, 0.5}, -0.9},
      {"the left stick alone", {0, 0.8}, {0, 0}, 0.8},
  };
  for (const Case& c : sticks) {
    ControllerState s;
    s.left.stick = c.left;
    s.right.stick = c.right;
    EXPECT_EQ(menu_controls(s).stick_y, c.stick_y) << c.what;
  }
  ControllerState s;
  // The left stick stays at zero, so it cannot cause an up or down here. The threshold is strict:
  // 0.61 counts, 0.6 does not.
  s.right.stick = Vec2(0, 0.61);
  EXPECT_TRUE(menu_controls(s).up());
  s.right.stick = Vec2(0, -0.61);
  EXPECT_TRUE(menu_controls(s).down());
  s.right.stick = Vec2(0, 0.6);
  EXPECT_FALSE(menu_controls(s).up());

  struct Button {
    const char* what;
    void (*press)(ControllerState&);
    bool select, back;
  };
  // X and the left trigger chirp in flight just as A does, yet must not select in the menu.
  const Button buttons[] = {
      {"A selects", [](ControllerState& c) { c.right.ax_button = true; }, true, false},
      {"the right trigger selects", [](ControllerState& c) { c.right.trigger_click = true; }, true, false},
      {"X does not select", [](ControllerState& c) { c.left.ax_button = true; }, false, false},
      {"the left trigger does not select", [](ControllerState& c) { c.left.trigger_click = true; }, false, false},
      {"B is back", [](ControllerState& c) { c.right.by_button = true; }, false, true},
      {"Y is back", [](ControllerState& c) { c.left.by_button = true; }, false, true},
  };
  for (const Button& b : buttons) {
    ControllerState st;
    b.press(st);
    EXPECT_EQ(menu_controls(st).select, b.select) << b.what;
    EXPECT_EQ(menu_controls(st).back, b.back) << b.what;
  }
}

// A missing controllers function and one that reports no state must both give an empty optional.
TEST(MenuControls, TheRigOffersThemOnlyWithControllers) {
  PlayerRig rig;
  EXPECT_FALSE(rig.controller_menu().has_value());
  rig.controllers = [] { return std::optional<ControllerState>(); };
  EXPECT_FALSE(rig.controller_menu().has_value());
  rig.controllers = [] {
    ControllerState c;
    c.right.ax_button = true;
    return std::optional<ControllerState>(c);
  };
  // ASSERT ends the test here, since reading an empty optional below would be undefined behaviour.
  ASSERT_TRUE(rig.controller_menu().has_value());
  EXPECT_TRUE(rig.controller_menu()->select);
}

}  // namespace
}  // namespace flink
