// Desktop play: the keyboard and mouse as a frame source of the player rig. Keys are read
// through named input actions, the mouse moves the head aim while it is captured; a click
// captures it and the cancel action (Esc) frees it. A game pad, when one is connected, flies
// beside them through the hand-controller mapping.
#pragma once

#include "app/player_rig.h"
#include "core/math.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flink {

class GameWindow;
class Gamepads;
class Node;
struct AppSettings;

// The raw keyboard and mouse state of the last event pump: a window, or a test's stand-in.
// Keys are SDL scancodes.
class KeyboardMouse {
 public:
  virtual ~KeyboardMouse() = default;
  virtual bool key_held(int scancode) const = 0;
  // Went down during the last pump.
  virtual bool key_pressed(int scancode) const = 0;
  // How often it went down during the last pump (a slow frame may hold several taps).
  virtual int key_press_count(int scancode) const { return key_pressed(scancode) ? 1 : 0; }
  // Every key that went down during the last pump, in order (rebinding reads the first).
  virtual std::vector<int> keys_pressed() const { return {}; }
  // Any mouse button went down during the last pump.
  virtual bool mouse_button_pressed() const = 0;
  // Pixels, summed over the last pump; y grows downward.
  virtual Vec2 mouse_motion() const = 0;
  virtual bool mouse_captured() const = 0;
  virtual void set_mouse_captured(bool on) = 0;
};

// Named input actions and the keys bound to them.
class InputMap {
 public:
  void bind(const std::string& action, int scancode);
  // The bound keys; empty for an unknown action.
  const std::vector<int>& keys(const std::string& action) const;
  // 0 to 1: keys are digital, so 1 while any bound key is held.
  double strength(const std::string& action, const KeyboardMouse& device) const;
  bool held(const std::string& action, const KeyboardMouse& device) const;
  bool just_pressed(const std::string& action, const KeyboardMouse& device) const;
  // The positive action's strength minus the negative one's.
  double axis(const std::string& negative, const std::string& positive, const KeyboardMouse& device) const;

  // The keys of the desktop help text: WASD move, QE yaw, R/Space up, F/Shift down, X eat,
  // G perch (hold), V perch latch, Tab mode, C chirp, B scoreboard, F1 controls; "ui_cancel"
  // is Esc.
  static InputMap desktop_defaults();
  // The player's bindings (action -> key names, "," between several, as settings.cfg keeps
  // them); unknown key names are skipped. "ui_cancel" stays on Esc.
  static InputMap from_bindings(const std::map<std::string, std::string>& bindings);

 private:
  std::map<std::string, std::vector<int>> _bindings;
};

class DesktopInput : public FrameSource {
 public:
  static constexpr double HEAD_RAD_PER_PIXEL = 0.003;
  static constexpr double HEAD_YAW_MAX = 1.2;
  static constexpr double HEAD_PITCH_MAX = 0.9;

  // Without a map the keys follow the settings' bindings, rebuilt whenever they change.
  explicit DesktopInput(std::unique_ptr<KeyboardMouse> device, std::optional<InputMap> map = std::nullopt);

  // The shaping settings; null reads the program's global settings at every use.
  const AppSettings* settings = nullptr;
  // A connected game pad's controls, or nothing; its sticks add to the keys' (clamped) and
  // its buttons to theirs.
  std::function<std::optional<ControllerState>()> gamepad;

  BirdInputFrame gather(const Bird* bird) override;
  // The last pump's mouse clicks, cancel presses and motion: capture, release, head aim.
  void handle_input_events() override;

  // Head yaw (x) and pitch (y) in radians; positive yaw looks left, positive pitch up.
  Vec2 head_aim() const { return _head_aim; }
  KeyboardMouse& device() { return *_device; }
  const InputMap& input_map() const { return _map; }

 private:
  const AppSettings& _settings() const;
  void _follow_bindings();

  std::unique_ptr<KeyboardMouse> _device;
  InputMap _map;
  bool _follow = false;
  const AppSettings* _seen = nullptr;
  int _revision = -1;
  Vec2 _head_aim{0.0, 0.0};
};

// A key's name as settings.cfg and the settings screen write it ("W", "Space"), and back
// (-1 for an unknown name).
std::string key_name(int scancode);
int key_from_name(const std::string& name);
// "R,Space" -> the key names; blanks around each are dropped.
std::vector<std::string> split_key_names(const std::string& keys);

// The window's keyboard and mouse. The window must outlive the result.
std::unique_ptr<KeyboardMouse> window_keyboard_mouse(GameWindow& window);

// Gives the main scene's "PlayerRig" the window's keyboard and mouse when it is in desktop
// play and has no desktop source yet, with the pads (when given) beside them: their controls
// for flight and the menu, their rumble for the HUD's pulses. Cheap enough to call every
// frame, which also covers a reloaded main scene and a rig that left headset play.
void install_desktop_input(Node* main_scene, GameWindow& window, Gamepads* pads = nullptr);

}  // namespace flink
