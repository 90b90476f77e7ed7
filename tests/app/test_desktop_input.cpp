// Desktop play: keys to frame fields through the named actions, the mouse's capture and head
// aim, and a bird flown by keys through the rig (the window's own event path: tests/render).
#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/player_rig.h"
#include "sim/flight_model.h"
#include "sim/test_bird_world.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>

namespace flink {
namespace {

using namespace testing_bird;

// What a window would report after one pump.
struct FakeKeys : KeyboardMouse {
  // Held keys last until the test replaces them; pressed keys, the click and the motion belong to
  // a single pump and are cleared by next_pump.
  std::set<int> held, pressed;
  bool clicked = false;
  Vec2 motion{0.0, 0.0};
  // The capture is lasting state that the input under test switches itself, so next_pump leaves it
  // alone.
  bool captured = false;

  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int k) const override { return pressed.count(k) > 0; }
  bool mouse_button_pressed() const override { return clicked; }
  Vec2 mouse_motion() const override { return motion; }
  bool mouse_captured() const override { return captured; }
  void set_mouse_captured(bool on) override { captured = on; }
  void next_pump() {
    pressed.clear();
    clicked = false;
    motion = Vec2(0.0);
  }
};

// The input holds the address of settings, so a Desk must stay where it was built. Settings is
// declared before input and is therefore destroyed after it.
struct Desk {
  AppSettings settings;  // the defaults: deadzones 0.1, yaw sensitivity 1.5
  FakeKeys* keys = nullptr;
  std::unique_ptr<DesktopInput> input;
  Desk() {
    auto k = std::make_unique<FakeKeys>();
    // The pointer is taken before the move, which leaves k null. The input owns the fake from then
    // on, and keys is valid only as long as the input lives.
    keys = k.get();
    input = std::make_unique<DesktopInput>(std::move(k));
    input->settings = &settings;
  }
  // Replaces the whole held set and gathers without a bird and without handling events, so a head
  // aim from earlier pumps stays as it was.
  BirdInputFrame hold(std::set<int> held) {
    keys->held = std::move(held);
    return input->gather(nullptr);
  }
};

TEST(DesktopInput, HelpTextKeysFillTheFrame) {
  struct Case {
    const char* what;
    std::set<int> keys;
    Vec2 left, right;
    bool attack, grab_left, grab_right, mode, chirp;
  };
  const Case cases[] = {
      {"W", {SDL_SCANCODE_W}, {0, 0}, {0, 1}, false, false, false, false, false},
      {"S", {SDL_SCANCODE_S}, {0, 0}, {0, -1}, false, false, false, false, false},
      {"A", {SDL_SCANCODE_A}, {0, 0}, {-1, 0}, false, false, false, false, false},
      {"D", {SDL_SCANCODE_D}, {0, 0}, {1, 0}, false, false, false, false, false},
      {"W+S cancel", {SDL_SCANCODE_W, SDL_SCANCODE_S}, {0, 0}, {0, 0}, false, false, false, false, false},
      {"Q", {SDL_SCANCODE_Q}, {-1, 0}, {0, 0}, false, false, false, false, false},  // 1.5 clamps to 1
      {"E", {SDL_SCANCODE_E}, {1, 0}, {0, 0}, false, false, false, false, false},
      {"R", {SDL_SCANCODE_R}, {0, 1}, {0, 0}, false, false, false, false, false},
      {"Space", {SDL_SCANCODE_SPACE}, {0, 1}, {0, 0}, false, false, false, false, false},
      {"F", {SDL_SCANCODE_F}, {0, -1}, {0, 0}, false, false, false, false, false},
      {"Shift", {SDL_SCANCODE_LSHIFT}, {0, -1}, {0, 0}, false, false, false, false, false},
      {"X", {SDL_SCANCODE_X}, {0, 0}, {0, 0}, true, false, false, false, false},
      {"G", {SDL_SCANCODE_G}, {0, 0}, {0, 0}, false, true, false, false, false},
      {"V", {SDL_SCANCODE_V}, {0, 0}, {0, 0}, false, true, true, false, false},
      {"Tab", {SDL_SCANCODE_TAB}, {0, 0}, {0, 0}, false, false, false, true, false},
      {"C", {SDL_SCANCODE_C}, {0, 0}, {0, 0}, false, false, false, false, true},
      {"none", {}, {0, 0}, {0, 0}, false, false, false, false, false},
  };
  // One Desk serves all rows, so anything kept from an earlier row's keys would show up in a later
  // one.
  Desk d;
  for (const Case& c : cases) {
    const BirdInputFrame f = d.hold(c.keys);
    EXPECT_EQ(f.left, c.left) << c.what;
    EXPECT_EQ(f.right, c.right) << c.what;
    EXPECT_EQ(f.attack, c.attack) << c.what;
    EXPECT_EQ(f.grab_left, c.grab_left) << c.what;
    EXPECT_EQ(f.grab_right, c.grab_right) << c.what;
    EXPECT_EQ(f.mode_held, c.mode) << c.what;
    EXPECT_EQ(f.chirp_held, c.chirp) << c.what;
    EXPECT_FALSE(is_set(f.perch_point)) << c.what;
  }
}

// Sensitivity and inversion follow the axis's job after the swap, not the key. W's 1 lands on
// climb and stays 1.0; R's 1 lands on pitch and becomes 1 * 0.5 * -1 = -0.5.
TEST(DesktopInput, KeysAreShapedWithTheSettings) {
  Desk d;
  d.settings.sens_pitch = 0.5;
  d.settings.invert_pitch = true;
  d.settings.stick_mode = 1;
  const BirdInputFrame f = d.hold({SDL_SCANCODE_W, SDL_SCANCODE_R});
  EXPECT_DOUBLE_EQ(f.left.y, 1.0);    // W's forward went to the left stick's y: climb now
  EXPECT_DOUBLE_EQ(f.right.y, -0.5);  // R's climb is pitch now, halved and inverted
}

TEST(DesktopInput, ClickCapturesMotionAimsEscFrees) {
  Desk d;
  FakeKeys& k = *d.keys;
  // The clearing comes before setup, which would otherwise lose the events it has just put in.
  auto pump = [&](auto setup) {
    k.next_pump();
    setup();
    d.input->handle_input_events();
  };
  pump([&] { k.motion = Vec2(200, 100); });  // free mouse: nothing
  EXPECT_EQ(d.input->head_aim(), Vec2(0.0));
  pump([&] {
    k.clicked = true;
    k.motion = Vec2(50, 0);
  });
  EXPECT_TRUE(k.captured);
  EXPECT_EQ(d.input->head_aim(), Vec2(0.0));  // the click's pump only captures
  // The aim moves 0.003 rad per unit of motion with both signs flipped: 100 gives -0.3 and -50
  // gives 0.15.
  pump([&] { k.motion = Vec2(100, -50); });
  EXPECT_NEAR(d.input->head_aim().x, -0.3, 1e-12);  // rightward looks right
  EXPECT_NEAR(d.input->head_aim().y, 0.15, 1e-12);  // upward looks up
  // Unclamped, this would reach -0.3 - 3.0 = -3.3 in yaw and 0.15 - 3.0 = -2.85 in pitch; the
  // limits hold it at -1.2 and -0.9.
  pump([&] { k.motion = Vec2(1000, 1000); });
  EXPECT_DOUBLE_EQ(d.input->head_aim().x, -1.2);
  EXPECT_DOUBLE_EQ(d.input->head_aim().y, -0.9);
  const BirdInputFrame f = d.hold({});
  EXPECT_DOUBLE_EQ(f.head_yaw, -1.2);
  EXPECT_DOUBLE_EQ(f.head_pitch, -0.9);
  // A motion of -500 would add 1.5 rad. The last check finds the yaw still at -1.2, so neither the
  // pump with Esc nor the free one after it moved the aim.
  pump([&] {
    k.pressed = {SDL_SCANCODE_ESCAPE};
    k.motion = Vec2(-500, 0);
  });
  EXPECT_FALSE(k.captured);
  pump([&] { k.motion = Vec2(-500, 0); });
  EXPECT_DOUBLE_EQ(d.input->head_aim().x, -1.2);
}

// A bird flown by keys through the rig's own tick.
struct KeyWorld : BareWorld {
  static inline const Vec3 BRANCH{5.0, 1.5, 4.4};
  Bird* bird;
  PlayerRig* rig = tree.root()->emplace_child<PlayerRig>();
  FakeKeys* keys = nullptr;
  // The comma expression adds the perch marker first and then yields the bird. The BareWorld base
  // is already built, and the rig, declared after bird, joins the tree later.
  explicit KeyWorld(const Vec3& at) : bird((add_marker(world, BRANCH, {"perch"}), add_bird(at))) {
    rig->setup(bird, false);
    auto k = std::make_unique<FakeKeys>();
    keys = k.get();
    rig->set_desktop_source(std::make_unique<DesktopInput>(std::move(k)));
  }
  // Keys stay held after the ticks run out, until the next call replaces them.
  void hold(std::set<int> held, int ticks) {
    keys->held = std::move(held);
    for (int i = 0; i < ticks; ++i) tree.step();
  }
};

TEST(DesktopInput, KeysFlyAndPerchTheBird) {
  KeyWorld w(Vec3(0, 3, -8));
  const Vec3 start = w.bird->position();
  w.hold({SDL_SCANCODE_R}, 30);
  EXPECT_GT(w.bird->position().y, start.y + 0.3);
  // Each phase measures from a fresh baseline, because the bird has already moved under the keys
  // before.
  const Vec3 before_w = w.bird->position();
  w.hold({SDL_SCANCODE_W}, 30);
  EXPECT_LT(w.bird->position().z, before_w.z - 0.3);  // yaw 0 faces -z
  const double yaw0 = FlightModel::get_yaw(w.bird->basis());
  w.hold({SDL_SCANCODE_Q}, 20);
  // Wrapping keeps a small left turn positive even if the heading passes half a turn.
  EXPECT_GT(wrap_angle(FlightModel::get_yaw(w.bird->basis()) - yaw0), 0.2);  // Q turns left
  w.hold({}, 1);

  // A second world starts the bird 2 cm above the branch, so the grab can take hold within two
  // ticks, with no flight there first.
  KeyWorld p(KeyWorld::BRANCH + Vec3(0, 0.02, 0));
  p.hold({SDL_SCANCODE_G}, 2);
  EXPECT_TRUE(p.bird->perched);
  p.hold({}, 2);
  EXPECT_FALSE(p.bird->perched);  // "perch (hold)": letting go releases
}

}  // namespace
}  // namespace flink
