#include "app/desktop_input.h"

#include "app/app_settings.h"
#include "app/controller_frame.h"
#include "app/gamepad_input.h"
#include "app/hud.h"
#include "app/stick_shaping.h"
#include "render/game_window.h"

#include <SDL_scancode.h>

#include <algorithm>

namespace flink {

void InputMap::bind(const std::string& action, int scancode) {
  auto& keys = _bindings[action];
  if (std::find(keys.begin(), keys.end(), scancode) == keys.end()) keys.push_back(scancode);
}

const std::vector<int>& InputMap::keys(const std::string& action) const {
  static const std::vector<int> none;
  auto it = _bindings.find(action);
  return it == _bindings.end() ? none : it->second;
}

double InputMap::strength(const std::string& action, const KeyboardMouse& device) const {
  for (int k : keys(action))
    if (device.key_held(k)) return 1.0;
  return 0.0;
}

bool InputMap::held(const std::string& action, const KeyboardMouse& device) const {
  return strength(action, device) > 0.0;
}

bool InputMap::just_pressed(const std::string& action, const KeyboardMouse& device) const {
  for (int k : keys(action))
    if (device.key_pressed(k)) return true;
  return false;
}

double InputMap::axis(const std::string& negative, const std::string& positive, const KeyboardMouse& device) const {
  return strength(positive, device) - strength(negative, device);
}

InputMap InputMap::desktop_defaults() {
  InputMap m;
  m.bind("fly_forward", SDL_SCANCODE_W);
  m.bind("fly_left", SDL_SCANCODE_A);
  m.bind("fly_back", SDL_SCANCODE_S);
  m.bind("fly_right", SDL_SCANCODE_D);
  m.bind("yaw_left", SDL_SCANCODE_Q);
  m.bind("yaw_right", SDL_SCANCODE_E);
  m.bind("fly_up", SDL_SCANCODE_R);
  m.bind("fly_up", SDL_SCANCODE_SPACE);
  m.bind("fly_down", SDL_SCANCODE_F);
  m.bind("fly_down", SDL_SCANCODE_LSHIFT);
  m.bind("fly_down", SDL_SCANCODE_RSHIFT);
  m.bind("bird_eat", SDL_SCANCODE_X);
  m.bind("bird_grab", SDL_SCANCODE_G);
  m.bind("bird_grab_latch", SDL_SCANCODE_V);
  m.bind("mode_toggle", SDL_SCANCODE_TAB);
  m.bind("bird_chirp", SDL_SCANCODE_C);
  m.bind("ui_cancel", SDL_SCANCODE_ESCAPE);
  return m;
}

DesktopInput::DesktopInput(std::unique_ptr<KeyboardMouse> device, InputMap map)
    : _device(std::move(device)), _map(std::move(map)) {}

BirdInputFrame DesktopInput::gather(const Bird*) {
  const KeyboardMouse& d = *_device;
  BirdInputFrame f;
  f.right = Vec2(_map.axis("fly_left", "fly_right", d), _map.axis("fly_back", "fly_forward", d));
  f.left = Vec2(_map.axis("yaw_left", "yaw_right", d), _map.axis("fly_down", "fly_up", d));
  f.attack = _map.held("bird_eat", d);
  const bool latch = _map.held("bird_grab_latch", d);
  // The latch alone holds both grips.
  f.grab_left = _map.held("bird_grab", d) || latch;
  f.grab_right = latch;
  f.mode_held = _map.held("mode_toggle", d);
  f.chirp_held = _map.held("bird_chirp", d);
  f.head_yaw = _head_aim.x;
  f.head_pitch = _head_aim.y;
  const AppSettings& s = settings ? *settings : AppSettings::global();
  shape_sticks(f, s);
  if (const std::optional<ControllerState> pad = gamepad ? gamepad() : std::nullopt) {
    BirdInputFrame p = controller_frame(*pad);
    shape_sticks(p, s);
    f.left += p.left;
    f.right += p.right;
    f.clamp_sticks();
    f.attack = f.attack || p.attack;
    f.grab_left = f.grab_left || p.grab_left;
    f.grab_right = f.grab_right || p.grab_right;
    f.mode_held = f.mode_held || p.mode_held;
    f.chirp_held = f.chirp_held || p.chirp_held;
  }
  return f;
}

void DesktopInput::handle_input_events() {
  KeyboardMouse& d = *_device;
  if (d.mouse_button_pressed()) {
    d.set_mouse_captured(true);
  } else if (_map.just_pressed("ui_cancel", d)) {
    d.set_mouse_captured(false);
  } else if (d.mouse_captured()) {
    const Vec2 m = d.mouse_motion();
    _head_aim.x = clampd(_head_aim.x - HEAD_RAD_PER_PIXEL * m.x, -HEAD_YAW_MAX, HEAD_YAW_MAX);
    _head_aim.y = clampd(_head_aim.y - HEAD_RAD_PER_PIXEL * m.y, -HEAD_PITCH_MAX, HEAD_PITCH_MAX);
  }
}

namespace {

class WindowKeyboardMouse : public KeyboardMouse {
 public:
  explicit WindowKeyboardMouse(GameWindow& w) : _w(w) {}
  bool key_held(int scancode) const override { return _w.key_held(scancode); }
  bool key_pressed(int scancode) const override { return _w.key_pressed(scancode); }
  bool mouse_button_pressed() const override {
    for (int b = 1; b <= 5; ++b)
      if (_w.mouse_pressed(b)) return true;
    return false;
  }
  Vec2 mouse_motion() const override { return Vec2(_w.mouse_dx(), _w.mouse_dy()); }
  bool mouse_captured() const override { return _w.mouse_captured(); }
  void set_mouse_captured(bool on) override { _w.set_mouse_captured(on); }

 private:
  GameWindow& _w;
};

}  // namespace

std::unique_ptr<KeyboardMouse> window_keyboard_mouse(GameWindow& window) {
  return std::make_unique<WindowKeyboardMouse>(window);
}

void install_desktop_input(Node* main_scene, GameWindow& window, Gamepads* pads) {
  if (!main_scene) return;
  auto* rig = main_scene->find_child_as<PlayerRig>("PlayerRig");
  if (!rig || rig->use_xr() || rig->desktop_source()) return;
  auto input = std::make_unique<DesktopInput>(window_keyboard_mouse(window));
  if (pads) {
    auto controls = [pads]() -> std::optional<ControllerState> {
      if (!pads->connected()) return std::nullopt;
      return pads->state();
    };
    input->gamepad = controls;
    rig->controllers = controls;
    if (Hud* hud = rig->hud())
      hud->effects().haptic_pulse = [pads](HapticHand h, double a, double d) { pads->rumble(h, a, d); };
  }
  rig->set_desktop_source(std::move(input));
}

}  // namespace flink
