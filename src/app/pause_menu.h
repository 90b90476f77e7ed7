// The desktop's pause menu, its settings screen and the controls overlay, drawn as screen
// panels and driven by the keyboard (arrow keys, Enter, Esc; Left and Right change a value).
//
//   PAUSE     Resume · Settings · Controls · [Online yards] · Leave yard (in a yard) or Quit
//   SETTINGS  mouse sensitivity, invert pitch, field of view, master volume, fullscreen or
//             windowed, show coordinates, one row per rebindable action (Enter, then the new
//             key; a key that another action uses too is shown beside both) · ‹ Back
//   CONTROLS  the keys as they are bound now · ‹ Back
//   BINDING   "press a key for …": the next key replaces the action's keys; Esc keeps them
//
// Esc in the game opens PAUSE (not while the lobby menu shows); the controls key opens
// CONTROLS; both close with Esc. Every change applies at once (the settings are read where
// they matter) and is saved to settings.cfg. While a screen shows, the rig's flight controls
// are silenced. The controls overlay opens by itself once, on the first start.
#pragma once

#include "engine/node.h"

#include <functional>
#include <string>
#include <vector>

namespace flink {

class KeyboardMouse;
class PlayerRig;
class ScreenOverlay;
struct AppSettings;

class PauseMenu : public Node {
 public:
  enum class Screen { CLOSED, PAUSE, SETTINGS, CONTROLS, BINDING };

  static constexpr const char* RESUME = "Resume";
  static constexpr const char* SETTINGS = "Settings";
  static constexpr const char* CONTROLS = "Controls";
  static constexpr const char* LEAVE_YARD = "Leave yard";
  static constexpr const char* QUIT = "Quit";
  static constexpr const char* ONLINE_YARDS = "Online yards";
  static constexpr const char* BACK = "‹ Back";
  static constexpr int VISIBLE_ROWS = 12;  // settings rows shown at once; the list scrolls

  // `rig` (which must outlive the menu) gives the keyboard and is silenced while a screen
  // shows; `settings` are changed and saved to `settings_path`.
  PauseMenu(PlayerRig* rig, AppSettings& settings, std::string settings_path, std::string name = "PauseMenu");

  // While set, the last item reads "Leave yard" and calls it; otherwise "Quit" ends the game.
  std::function<void()> leave_yard;
  // While set (a lobby menu is there) and not in a yard, "Online yards" brings it back.
  std::function<void()> online_yards;
  // Opens CONTROLS by itself once, while the settings say it was never shown (the game sets
  // it; tests and pictures leave it off).
  bool controls_on_first_start = false;
  // Ends the game; empty: the scene tree quits.
  std::function<void()> quit;

  void open(Screen s = Screen::PAUSE);
  void close();
  Screen screen() const { return _screen; }
  bool is_open() const { return _screen != Screen::CLOSED; }
  int cursor() const { return _cursor; }
  // The current screen's rows as shown: "label" for PAUSE, "label\tvalue" for SETTINGS.
  std::vector<std::string> rows() const;
  ScreenOverlay* panel() const;

  // An action's name as the player reads it ("Fly forward").
  static std::string action_title(const std::string& action);
  // The keys bound to `action` as the player reads them ("R, Space").
  static std::string keys_text(const AppSettings& settings, const std::string& action);
  // The other actions that share one of `action`'s keys.
  static std::vector<std::string> conflicts(const AppSettings& settings, const std::string& action);
  // The controls overlay's text, with the keys as bound now.
  static std::string controls_text(const AppSettings& settings);

 protected:
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  struct Row {
    std::string label, value;
    std::function<void(int)> change;  // -1 / +1 (Left / Right); Enter passes +1
    std::function<void()> select;     // Enter; empty: Enter changes by +1
  };

  KeyboardMouse* _keys() const;
  void _build();
  void _draw();
  void _changed();
  void _step(const KeyboardMouse& k);

  PlayerRig* _rig;
  AppSettings& _settings;
  std::string _path;
  Screen _screen = Screen::CLOSED;
  std::vector<Row> _rows;
  int _cursor = 0;
  std::string _binding_action;
  bool _menu_was_open = true;  // the rig's menu_open of the last frame (another menu's Esc)
  bool _first_start_done = false;
};

}  // namespace flink
