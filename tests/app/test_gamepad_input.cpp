// Game pads: the reading of SDL's pad state as hand controllers, and a virtual pad through
// SDL's own game controller interface: hot-plugging, the frame it flies beside the keyboard,
// and its rumble.
#include "app/app_settings.h"
#include "app/controller_frame.h"
#include "app/desktop_input.h"
#include "app/gamepad_input.h"
#include "core/log.h"

#include <SDL.h>

#include <functional>
#include <vector>
#include <gtest/gtest.h>

namespace flink {
namespace {

TEST(PadControls, ReadsAsTwoHands) {
  PadReading r;
  r.axes[SDL_CONTROLLER_AXIS_LEFTX] = 16384;
  r.axes[SDL_CONTROLLER_AXIS_LEFTY] = -32768;  // pushed away: up
  r.axes[SDL_CONTROLLER_AXIS_RIGHTY] = 32767;  // pulled back
  r.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = 20000;
  r.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 15000;  // less than half: not pressed
  r.buttons = 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER | 1u << SDL_CONTROLLER_BUTTON_RIGHTSTICK |
              1u << SDL_CONTROLLER_BUTTON_Y;
  const ControllerState c = pad_controls(r);
  EXPECT_TRUE(c.left.active && c.right.active);
  EXPECT_NEAR(c.left.stick.x, 0.5, 1e-4);
  EXPECT_EQ(c.left.stick.y, 1.0);
  EXPECT_EQ(c.right.stick.y, -1.0);
  EXPECT_TRUE(c.right.trigger_click);
  EXPECT_FALSE(c.left.trigger_click);
  EXPECT_TRUE(c.left.grip_click);
  EXPECT_FALSE(c.right.grip_click);
  EXPECT_TRUE(c.right.stick_click);
  EXPECT_TRUE(c.left.by_button);

  const BirdInputFrame f = controller_frame(c);
  EXPECT_TRUE(f.attack && f.grab_left && f.mode_held);
  EXPECT_FALSE(f.chirp_held);
  PadReading a;
  a.buttons = 1u << SDL_CONTROLLER_BUTTON_A;
  EXPECT_TRUE(controller_frame(pad_controls(a)).chirp_held) << "the lower face button chirps";
  PadReading lt;
  lt.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 32767;
  EXPECT_TRUE(controller_frame(pad_controls(lt)).chirp_held) << "the left trigger chirps";
}

// The keyboard of a desktop with nothing held.
class NoKeys : public KeyboardMouse {
 public:
  bool key_held(int) const override { return false; }
  bool key_pressed(int) const override { return false; }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

TEST(Gamepads, AVirtualPadComesFliesRumblesAndGoes) {
  LogCapture log;
  Gamepads pads;
  pads.update();
  ASSERT_FALSE(pads.connected());
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_PumpEvents();
  pads.update();
  ASSERT_TRUE(pads.connected()) << "a pad plugged in while the game runs is picked up";
  EXPECT_TRUE(log.has_line_containing("[main] game controller connected: "));

  SDL_Joystick* joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(joy, nullptr);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_PRESSED);
  SDL_JoystickUpdate();
  const ControllerState c = pads.state();
  EXPECT_EQ(c.right.stick.y, 1.0);
  EXPECT_TRUE(c.right.trigger_click);
  EXPECT_TRUE(c.right.grip_click);

  // Beside the keyboard, through the same stick shaping.
  AppSettings s;
  s.sens_pitch = 0.5;
  DesktopInput input(std::make_unique<NoKeys>());
  input.settings = &s;
  input.gamepad = [&]() -> std::optional<ControllerState> { return pads.state(); };
  const BirdInputFrame f = input.gather(nullptr);
  EXPECT_DOUBLE_EQ(f.right.y, 0.5);
  EXPECT_TRUE(f.attack && f.grab_right);
  EXPECT_FALSE(f.grab_left);

  // A pad without motors takes the pulse without complaint.
  pads.rumble(HapticHand::LEFT, 1.0, 0.3);
  pads.rumble(HapticHand::RIGHT, 0.6, 0.1);

  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  pads.update();
  EXPECT_FALSE(pads.connected());
  EXPECT_TRUE(log.has_line_containing("[main] game controller disconnected: "));
  EXPECT_FALSE(pads.state().right.active);
}

// The motors as the pad itself is told to set them, through the virtual pad's rumble hook.
struct MotorLog {
  std::vector<std::pair<Uint16, Uint16>> calls;  // low, high frequency
  static int record(void* self, Uint16 low, Uint16 high) {
    static_cast<MotorLog*>(self)->calls.push_back({low, high});
    return 0;
  }
};

TEST(Gamepads, EachMotorKeepsItsOwnPulsesDuration) {
  MotorLog motors;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.userdata = &motors;
  desc.Rumble = &MotorLog::record;
  Gamepads pads;
  double now = 10.0;
  pads.clock = [&] { return now; };
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_PumpEvents();
  pads.update();
  ASSERT_TRUE(pads.connected());

  using Calls = std::vector<std::pair<Uint16, Uint16>>;
  struct Step {
    double t;
    std::function<void()> act;
    Calls want;  // every motor setting so far
  };
  const Step steps[] = {
      {10.0, [&] { pads.rumble(HapticHand::LEFT, 1.0, 0.3); }, {{0xFFFF, 0}}},
      {10.0, [&] { pads.rumble(HapticHand::RIGHT, 0.6, 0.1); }, {{0xFFFF, 0}, {0xFFFF, 39321}}},
      {10.05, [&] { pads.update(); }, {{0xFFFF, 0}, {0xFFFF, 39321}}},
      // The short pulse is over: its motor stops and the long one runs on alone.
      {10.15, [&] { pads.update(); }, {{0xFFFF, 0}, {0xFFFF, 39321}, {0xFFFF, 0}}},
      {10.2, [&] { pads.update(); }, {{0xFFFF, 0}, {0xFFFF, 39321}, {0xFFFF, 0}}},
  };
  for (const Step& s : steps) {
    now = s.t;
    s.act();
    EXPECT_EQ(motors.calls, s.want) << "at " << s.t;
  }
  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  pads.update();
}

}  // namespace
}  // namespace flink
