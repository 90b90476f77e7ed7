/*
 * Turns held keys, mouse motion and an optional game pad into the rig's input frame. Key names
 * from the settings become scancodes in an action map, which is rebuilt when the settings object
 * or its revision changes. Mouse events move a stored head aim, and gathering a frame copies that
 * aim in beside the key axes before the pad's input is merged. The installer at the end connects
 * the window and the pads to a desktop rig.
 */
#include "app/desktop_input.h"

#include "app/app_settings.h"
#include "app/controller_frame.h"
#include "app/gamepad_input.h"
#include "app/hud.h"
#include "app/stick_shaping.h"
#include "core/platform.h"
#include "render/game_window.h"

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <algorithm>

namespace flink {

void InputMap::bind(const std::string& action, int scancode) {
  auto& keys = _bindings[action];
  // Binding the same key twice leaves one entry, so a repeated name in the settings is harmless.
  if (std::find(keys.begin(), keys.end(), scancode) == keys.end()) keys.push_back(scancode);
}

const std::vector<int>& InputMap::keys(const std::string& action) const {
  // The shared empty list lets an unknown action return a reference that stays valid after the
  // call.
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
  // Opposite keys held together cancel: 1 - 1 = 0.
  return strength(positive, device) - strength(negative, device);
}

InputMap InputMap::desktop_defaults() { return from_bindings(AppSettings::default_key_bindings()); }

InputMap InputMap::from_bindings(const std::map<std::string, std::string>& bindings) {
  InputMap m;
  for (const auto& [action, keys] : bindings)
    for (const std::string& name : split_key_names(keys))
      if (const int code = key_from_name(name); code >= 0) m.bind(action, code);
  // Bound after the player's keys, so Esc works as cancel whatever the settings contain.
  m.bind("ui_cancel", SDL_SCANCODE_ESCAPE);
  return m;
}

std::vector<std::string> split_key_names(const std::string& keys) {
  std::vector<std::string> out;
  size_t start = 0;
  // A trailing comma leaves start equal to the size, where substr still legally gives an empty
  // name, which is dropped. "R,Space" finds the comma at 1, stores "R", restarts at 2, stores
  // "Space" and ends.
  while (start <= keys.size()) {
    size_t comma = keys.find(',', start);
    std::string name = trim(keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!name.empty()) out.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string key_name(int scancode) {
  // Scancode names are those of the keys' places on a US layout ("W", "Space", "Left Shift"):
  // the same on every machine, and what the file keeps.
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return "?";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  return n && *n ? n : "?";
}

int key_from_name(const std::string& name) {
  // Scancode names go first because they are what key_name writes. A name known only as a key
  // symbol is then looked up through the current keyboard layout, and -1 tells from_bindings to
  // skip the name.
  const SDL_Scancode s = SDL_GetScancodeFromName(name.c_str());
  if (s != SDL_SCANCODE_UNKNOWN) return s;
  const SDL_Keycode k = SDL_GetKeyFromName(name.c_str());
  if (k == SDLK_UNKNOWN) return -1;
  const SDL_Scancode from_key = SDL_GetScancodeFromKey(k);
  return from_key == SDL_SCANCODE_UNKNOWN ? -1 : from_key;
}

// A given map switches following off for good, so later settings changes never replace it.
// Otherwise the map is filled here from the global settings, since `settings` is still null during
// construction.
DesktopInput::DesktopInput(std::unique_ptr<KeyboardMouse> device, std::optional<InputMap> map)
    : _device(std::move(device)), _follow(!map) {
  if (map) _map = std::move(*map);
  _follow_bindings();
}

const AppSettings& DesktopInput::_settings() const { return settings ? *settings : AppSettings::global(); }

void DesktopInput::_follow_bindings() {
  if (!_follow) return;
  const AppSettings& s = _settings();
  // Both the address and the revision must match, because another settings object may carry the
  // same revision number. The initial null address makes the first call build the map.
  if (&s == _seen && s.revision == _revision) return;
  _seen = &s;
  _revision = s.revision;
  _map = InputMap::from_bindings(s.key_bindings);
}

BirdInputFrame DesktopInput::gather(const Bird*) {
  _follow_bindings();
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
  const AppSettings& s = _settings();
  // Keys and pad are shaped separately, before they are added, so each source's curve works on its
  // own deflection and not on the sum.
  shape_sticks(f, s);
  if (const std::optional<ControllerState> pad = gamepad ? gamepad() : std::nullopt) {
    BirdInputFrame p = controller_frame(*pad);
    shape_sticks(p, s);
    f.left += p.left;
    f.right += p.right;
    // Two sources pushing the same way can add up to more than a full stick, so the sum is limited
    // again. The pad's head aim is left out, and the mouse aim stays.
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
  _follow_bindings();
  KeyboardMouse& d = *_device;
  // A click wins over cancel in the same pump. Either one uses up the pump, so mouse motion that
  // arrives with a capture or release does not turn the head.
  if (d.mouse_button_pressed()) {
    d.set_mouse_captured(true);
  } else if (_map.just_pressed("ui_cancel", d)) {
    d.set_mouse_captured(false);
  } else if (d.mouse_captured()) {
    const Vec2 m = d.mouse_motion();
    const double k = HEAD_RAD_PER_PIXEL * _settings().mouse_sensitivity;
    // Motion is subtracted on both axes because positive yaw looks left and pixel y grows
    // downward. At sensitivity 1, moving 100 pixels right changes yaw by -0.3 radians.
    _head_aim.x = clampd(_head_aim.x - k * m.x, -HEAD_YAW_MAX, HEAD_YAW_MAX);
    _head_aim.y = clampd(_head_aim.y - k * m.y, -HEAD_PITCH_MAX, HEAD_PITCH_MAX);
  }
}

namespace {

class WindowKeyboardMouse : public KeyboardMouse {
 public:
  explicit WindowKeyboardMouse(GameWindow& w) : _w(w) {}
  bool key_held(int scancode) const override { return _w.key_held(scancode); }
  bool key_pressed(int scancode) const override { return _w.key_pressed(scancode); }
  int key_press_count(int scancode) const override {
    // Counts the entries for this key in the pump's list, so a repeated key counts more than once.
    return static_cast<int>(std::count(_w.keys_pressed().begin(), _w.keys_pressed().end(), scancode));
  }
  std::vector<int> keys_pressed() const override { return _w.keys_pressed(); }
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
  // An existing source ends the call here, which keeps repeated calls from replacing it and losing
  // its head aim.
  if (!rig || rig->use_xr() || rig->desktop_source()) return;
  auto input = std::make_unique<DesktopInput>(window_keyboard_mouse(window));
  if (pads) {
    // The lambdas keep the raw pointer, so the pads must outlive the rig and HUD that hold them.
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
