/*
 * Runs the keyboard-driven pause menu as a state machine over _screen. Each frame _process()
 * fetches the keyboard and _step() acts on its key presses; _build() makes the rows of the current
 * screen from the settings, and _draw() turns the rows into one overlay item. Rows carry closures,
 * so _step() needs no knowledge of what a row does. Shown values are fixed when the rows are
 * built, so a changed setting needs _build() to appear. The rig's menu_open flag is shared with
 * other menus and tells whether one is showing.
 */
#include "app/pause_menu.h"

#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/player_rig.h"
#include "app/ui_panels.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/screen_overlay.h"

#include <SDL_scancode.h>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

const char* PANEL_NAME = "PauseMenuPanel";
const char* HINT = "↑↓ · ←→ change · Enter · Esc back";

// Snaps to a whole number of steps before moving, so rounding errors do not add up: 0.34 with step
// 0.1 and dir 1 rounds to 3 steps, becomes 4 and gives 0.4. The clamp makes the value stop at its
// limits instead of wrapping.
double stepped(double v, int dir, double step, double lo, double hi) {
  const double n = std::round(v / step) + dir;
  return std::clamp(n * step, lo, hi);
}

}  // namespace

PauseMenu::PauseMenu(PlayerRig* rig, AppSettings& settings, std::string settings_path, std::string name)
    : Node(std::move(name)), _rig(rig), _settings(settings), _path(std::move(settings_path)) {}

std::string PauseMenu::action_title(const std::string& action) {
  static const std::pair<const char*, const char*> titles[] = {
      {"fly_forward", "Fly forward"},   {"fly_back", "Fly back"},        {"fly_left", "Fly left"},
      {"fly_right", "Fly right"},       {"yaw_left", "Turn left"},       {"yaw_right", "Turn right"},
      {"fly_up", "Climb / take off"},   {"fly_down", "Sink"},            {"bird_eat", "Strike / drink"},
      {"bird_grab", "Perch (hold)"},    {"bird_grab_latch", "Perch latch"}, {"mode_toggle", "Flight mode"},
      {"bird_chirp", "Chirp"},          {"scoreboard", "Scoreboard (hold)"}, {"controls_help", "Controls"}};
  for (const auto& [a, t] : titles)
    if (action == a) return t;
  // An action missing from the table shows under its own name instead of as a blank row.
  return action;
}

// A missing binding and one without any key names both show as a dash.
std::string PauseMenu::keys_text(const AppSettings& s, const std::string& action) {
  auto it = s.key_bindings.find(action);
  if (it == s.key_bindings.end()) return "—";
  std::string out;
  for (const std::string& k : split_key_names(it->second)) out += (out.empty() ? "" : ", ") + k;
  return out.empty() ? "—" : out;
}

// Lists the other bindable actions that share a key with this one, in the order of
// bindable_actions(). Keys are compared by code, not by the text in the settings.
std::vector<std::string> PauseMenu::conflicts(const AppSettings& s, const std::string& action) {
  std::vector<std::string> out;
  auto mine = s.key_bindings.find(action);
  if (mine == s.key_bindings.end()) return out;
  std::vector<int> keys;
  for (const std::string& k : split_key_names(mine->second)) keys.push_back(key_from_name(k));
  for (const std::string& other : AppSettings::bindable_actions()) {
    if (other == action) continue;
    auto it = s.key_bindings.find(other);
    if (it == s.key_bindings.end()) continue;
    for (const std::string& k : split_key_names(it->second))
      if (std::find(keys.begin(), keys.end(), key_from_name(k)) != keys.end()) {
        out.push_back(other);
        // One shared key is enough; going on could list the same action twice.
        break;
      }
  }
  return out;
}

// One line per entry, with a tab between description and keys. _build() splits the text at these
// same characters for the controls screen, so the two must change together.
std::string PauseMenu::controls_text(const AppSettings& s) {
  auto k = [&s](const char* a) { return keys_text(s, a); };
  const std::pair<std::string, std::string> lines[] = {
      {"Move", k("fly_forward") + " " + k("fly_left") + " " + k("fly_back") + " " + k("fly_right")},
      {"Turn", k("yaw_left") + " " + k("yaw_right")},
      {"Climb, take off / sink", k("fly_up") + " / " + k("fly_down")},
      {"Strike (beak; hold at a feeder to drink)", k("bird_eat")},
      {"Chirp", k("bird_chirp")},
      {"Perch (hold) / perch latch", k("bird_grab") + " / " + k("bird_grab_latch")},
      {"Hover or acro flight", k("mode_toggle")},
      {"Scoreboard (hold)", k("scoreboard")},
      {"This help", k("controls_help")},
      {"Look around", "mouse (click to capture)"},
      {"Pause menu", "Esc"},
  };
  std::string out;
  for (const auto& [what, keys] : lines) out += (out.empty() ? "" : "\n") + what + "\t" + keys;
  return out;
}

// A null result switches the menu off, since _process() then returns at once. That is the case
// without a rig, in XR, and when the rig's desktop source is not a DesktopInput.
KeyboardMouse* PauseMenu::_keys() const {
  if (!_rig || _rig->use_xr()) return nullptr;
  auto* d = dynamic_cast<DesktopInput*>(_rig->desktop_source());
  return d ? &d->device() : nullptr;
}

ScreenOverlay* PauseMenu::panel() const { return find_child_as<ScreenOverlay>(PANEL_NAME); }

void PauseMenu::open(Screen s) {
  _screen = s;
  _cursor = 0;
  if (_rig) _rig->menu_open = true;
  _build();
}

// Leaving the controls screen for the first time records it as seen, which keeps it from opening
// by itself at a later start. This test must come before _screen is set to CLOSED.
void PauseMenu::close() {
  if (_screen == Screen::CONTROLS && !_settings.controls_seen) {
    _settings.controls_seen = true;
    _changed();
  }
  _screen = Screen::CLOSED;
  _rows.clear();
  if (_rig) _rig->menu_open = false;
  _draw();
}

// Called after every change, so each one is written to the file at once and there is no separate
// step to apply or save.
void PauseMenu::_changed() {
  ++_settings.revision;
  _settings.save_settings(_path);
}

// Rebuilds the rows from scratch and draws them. It keeps _cursor, so a changed value stays
// selected; code that switches screens sets the cursor first.
void PauseMenu::_build() {
  _rows.clear();
  AppSettings& s = _settings;
  // Makes the select action of a row that leads to another screen, starting at its first row.
  auto to = [this](Screen next) {
    return [this, next] {
      _screen = next;
      _cursor = 0;
      _build();
    };
  };
  switch (_screen) {
    case Screen::CLOSED:
      break;
    case Screen::PAUSE:
      _rows.push_back({RESUME, "", {}, [this] { close(); }});
      _rows.push_back({SETTINGS, "", {}, to(Screen::SETTINGS)});
      _rows.push_back({CONTROLS, "", {}, to(Screen::CONTROLS)});
      // The callbacks that are set decide the rows: with leave_yard the player is taken to be in a
      // yard, so the yard list is hidden and leaving replaces quitting.
      if (online_yards && !leave_yard) {
        _rows.push_back({ONLINE_YARDS, "", {}, [this] {
                           // Closes first: if the callback raises menu_open for another menu, a
                           // close() after it would clear that menu's flag.
                           close();
                           online_yards();
                         }});
      }
      if (leave_yard) {
        _rows.push_back({LEAVE_YARD, "", {}, [this] {
                           close();
                           leave_yard();
                         }});
      } else {
        _rows.push_back({QUIT, "", {}, [this] {
                           close();
                           if (quit) quit();
                           else if (tree()) tree()->quit(0);
                         }});
      }
      break;
    case Screen::SETTINGS: {
      using Shown = std::string (*)(double);
      // One helper serves all the numeric settings through a pointer to the field. The row has no
      // select action, so Enter steps it upwards.
      auto real = [this, &s](const char* label, double AppSettings::*field, double step, double lo, double hi,
                             Shown shown) {
        _rows.push_back({label, shown(s.*field), [this, field, step, lo, hi](int dir) {
                           _settings.*field = stepped(_settings.*field, dir, step, lo, hi);
                         }, {}});
      };
      // The direction is ignored: left, right and Enter all flip the value.
      auto flag = [this, &s](const char* label, bool AppSettings::*field, const char* on, const char* off) {
        _rows.push_back({label, s.*field ? on : off, [this, field](int) { _settings.*field = !(_settings.*field); }, {}});
      };
      real("Mouse sensitivity", &AppSettings::mouse_sensitivity, 0.1, 0.1, 5.0,
           [](double v) { return strfmt("%.1f", v); });
      flag("Invert pitch", &AppSettings::invert_pitch, "on", "off");
      real("Field of view", &AppSettings::fov_deg, 5.0, 50.0, 110.0, [](double v) { return strfmt("%.0f°", v); });
      real("Master volume", &AppSettings::master_volume, 0.1, 0.0, 1.0,
           [](double v) { return strfmt("%.0f %%", v * 100.0); });
      flag("Display", &AppSettings::fullscreen, "fullscreen", "windowed");
      flag("Show coordinates", &AppSettings::debug_coords, "on", "off");
      // The headset's comfort options live here too: the headset itself has no settings screen.
      _rows.push_back({"Headset turning", s.snap_turn_deg > 0 ? strfmt("%d° steps", s.snap_turn_deg) : "smooth",
                       [this](int dir) {
                         constexpr int CHOICES[] = {0, 30, 45};
                         // The search ends at index 2 at the latest, so an unlisted angle counts
                         // as the last choice: from 60, right gives 0 and left gives 30.
                         int i = 0;
                         while (i < 2 && CHOICES[i] != _settings.snap_turn_deg) ++i;
                         // Adding 3 keeps the index from going negative: left from 0 is (0 - 1 +
                         // 3) % 3 = 2, which is 45.
                         _settings.snap_turn_deg = CHOICES[(i + dir + 3) % 3];
                       }, {}});
      flag("Headset vignette", &AppSettings::comfort_vignette, "on", "off");
      for (const std::string& action : AppSettings::bindable_actions()) {
        std::string value = keys_text(s, action);
        const std::vector<std::string> clash = conflicts(s, action);
        // Names the first clash alone, to keep the row short.
        if (!clash.empty()) value += "  (also " + action_title(clash.front()) + ")";
        // Draws without rebuilding, so the cursor stays on this action for the return to the
        // settings.
        _rows.push_back({action_title(action), value, {}, [this, action] {
                           _binding_action = action;
                           _screen = Screen::BINDING;
                           _draw();
                         }});
      }
      _rows.push_back({BACK, "", {}, to(Screen::PAUSE)});
      break;
    }
    case Screen::CONTROLS: {
      const std::string text = controls_text(s);
      size_t start = 0;
      // The last line has no line break after it; the loop ends at the break below once find()
      // returns npos.
      while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        const size_t tab = line.find('\t');
        _rows.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1), {}, {}});
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      _rows.push_back({BACK, "", {}, [this] { close(); }});
      // Back is the one selectable row here, and _step() does not move the cursor on this screen.
      _cursor = static_cast<int>(_rows.size()) - 1;
      break;
    }
    case Screen::BINDING:
      break;
  }
  // A screen may now have fewer rows than the cursor's old place. The inner max() keeps the upper
  // bound at 0 when there are none, as std::clamp needs ordered bounds.
  _cursor = std::clamp(_cursor, 0, std::max(0, static_cast<int>(_rows.size()) - 1));
  _draw();
}

std::vector<std::string> PauseMenu::rows() const {
  std::vector<std::string> out;
  for (const Row& r : _rows) out.push_back(r.value.empty() ? r.label : r.label + "\t" + r.value);
  return out;
}

// Creates the panel on first use and then refills the same one. A closed menu leaves it hidden and
// without items.
void PauseMenu::_draw() {
  ScreenOverlay* p = panel();
  if (!p) {
    p = emplace_child<ScreenOverlay>(PANEL_NAME);
    p->layer = 30;  // over the HUD and the lobby menu
  }
  p->visible = _screen != Screen::CLOSED;
  p->items.clear();
  if (!p->visible) return;
  OverlayItem it = ui::panel_text("", 0, 0, Vec2(0, 0), ui::MAIN_FONT, ui::TEXT);
  it.align = HAlign::Left;
  it.panel = ui::MENU_PANEL;
  it.padding = 24.0;
  it.min_width = 640.0;
  it.highlight = ui::HIGHLIGHT;
  it.right_color = ui::TEXT;
  std::string left, right;
  if (_screen == Screen::BINDING) {
    left = "Press a key for " + action_title(_binding_action) + "\n\nEsc keeps " + keys_text(_settings, _binding_action);
    it.text = left;
    p->items = {it};
    return;
  }
  const char* title = _screen == Screen::PAUSE ? "PAUSED" : _screen == Screen::SETTINGS ? "SETTINGS" : "CONTROLS";
  // Left and right texts are matched line by line, so whatever adds a line above or among the rows
  // must push to both lists.
  std::vector<std::string> ls = {title, ""}, rs = {"", ""};
  const int n = static_cast<int>(_rows.size());
  // Keeps the cursor near the middle of a window over the long settings list, except at its ends.
  // If VISIBLE_ROWS were 12, cursor 10 of 24 rows would show rows 4 to 15.
  const int first = _screen == Screen::SETTINGS ? std::clamp(_cursor - VISIBLE_ROWS / 2, 0, std::max(0, n - VISIBLE_ROWS)) : 0;
  const int last = _screen == Screen::SETTINGS ? std::min(n, first + VISIBLE_ROWS) : n;
  // The arrow lines are there even when blank, so the rows do not jump as scrolling starts or
  // reaches the end.
  if (_screen == Screen::SETTINGS) {
    ls.push_back(first > 0 ? "    ▲" : "");
    rs.push_back("");
  }
  for (int i = first; i < last; ++i) {
    // The controls overlay lists keys; only its last row is an item.
    const bool item = _screen != Screen::CONTROLS || i == n - 1;
    if (i == _cursor) it.highlight_line = static_cast<int>(ls.size());
    ls.push_back((i == _cursor ? "  › " : item ? "    " : "  ") + _rows[static_cast<size_t>(i)].label);
    rs.push_back(_rows[static_cast<size_t>(i)].value);
  }
  if (_screen == Screen::SETTINGS) {
    ls.push_back(last < n ? "    ▼" : "");
    rs.push_back("");
  }
  ls.push_back("");
  ls.push_back(std::string("  ") + (_screen == Screen::SETTINGS ? HINT : "↑↓ · Enter · Esc"));
  for (size_t i = 0; i < ls.size(); ++i) left += (i ? "\n" : "") + ls[i];
  for (size_t i = 0; i < rs.size(); ++i) right += (i ? "\n" : "") + rs[i];
  it.text = left;
  it.right_text = right;
  p->items = {it};
}

// Handles one frame of key presses. Most branches return after acting, so one frame does not also
// act on a screen it has just opened.
void PauseMenu::_step(const KeyboardMouse& k) {
  const int esc = k.key_press_count(SDL_SCANCODE_ESCAPE);
  if (_screen == Screen::CLOSED) {
    // While this menu is closed, a raised flag must belong to another one.
    const bool other_menu = _rig && _rig->menu_open;
    const bool help = InputMap::from_bindings(_settings.key_bindings).just_pressed("controls_help", k);
    // _menu_was_open blocks an Esc that has just closed another menu: the flag is already down,
    // but it was up on the previous frame. Otherwise that same press would open the pause menu.
    if (esc && !other_menu && !_menu_was_open) open(Screen::PAUSE);
    else if (help && !other_menu) open(Screen::CONTROLS);
    return;
  }
  if (_screen == Screen::BINDING) {
    // Takes the first key pressed and replaces the action's whole binding with it, even if it had
    // several keys. Esc in first place leaves the binding alone.
    for (int code : k.keys_pressed()) {
      if (code == SDL_SCANCODE_ESCAPE) break;
      _settings.key_bindings[_binding_action] = key_name(code);
      _changed();
      log_line("[settings] " + _binding_action + " = " + key_name(code));
      break;
    }
    // Back to the settings after any key. _build() is needed for the new key and its clashes to
    // show.
    if (!k.keys_pressed().empty() || esc) {
      _screen = Screen::SETTINGS;
      _build();
    }
    return;
  }
  if (esc) {
    if (_screen == Screen::SETTINGS) {
      _screen = Screen::PAUSE;
      // Row 1 of the pause screen is Settings, where the player came from.
      _cursor = 1;
      _build();
    } else {
      close();
    }
    return;
  }
  // The key that opens the controls also closes them.
  if (_screen == Screen::CONTROLS &&
      InputMap::from_bindings(_settings.key_bindings).just_pressed("controls_help", k)) {
    close();
    return;
  }
  const int n = static_cast<int>(_rows.size());
  if (n == 0) return;
  // Counts presses, so two within one slow frame move two rows, and opposite ones cancel out.
  const int move = k.key_press_count(SDL_SCANCODE_DOWN) - k.key_press_count(SDL_SCANCODE_UP);
  if (move != 0 && _screen != Screen::CONTROLS) {
    // % keeps the sign in C++, hence the second one: up from row 0 of 5 is (-1 % 5 + 5) % 5 = 4,
    // the last row.
    _cursor = ((_cursor + move) % n + n) % n;
    _draw();
  }
  Row& row = _rows[static_cast<size_t>(_cursor)];
  const int change = k.key_press_count(SDL_SCANCODE_RIGHT) - k.key_press_count(SDL_SCANCODE_LEFT);
  if (change != 0 && row.change) {
    // One step per frame, however many presses were counted.
    row.change(change > 0 ? 1 : -1);
    _changed();
    _build();
    // _build() has replaced the rows, so `row` refers to nothing from here on.
    return;
  }
  if (k.key_press_count(SDL_SCANCODE_RETURN) + k.key_press_count(SDL_SCANCODE_KP_ENTER) > 0) {
    if (row.select) {
      // Runs a copy, because close() and _build() clear _rows and would destroy the function while
      // it is still running.
      const std::function<void()> action = row.select;  // may rebuild the rows
      action();
    } else if (row.change) {
      row.change(1);
      _changed();
      _build();
    }
  }
}

void PauseMenu::_process(double) {
  KeyboardMouse* k = _keys();
  if (!k) return;
  // The controls overlay opens once by itself, as soon as no other menu shows.
  if (controls_on_first_start && !_first_start_done && !_settings.controls_seen && _rig && !_rig->menu_open && _screen == Screen::CLOSED) {
    // Set before the player closes the overlay, so it opens by itself at most once for this node,
    // whatever the settings say. The frame's key presses are not passed to _step().
    _first_start_done = true;
    open(Screen::CONTROLS);
    _menu_was_open = true;
    return;
  }
  // Read before _step(), which may open or close the menu. The next frame then knows whether a
  // menu was up when this one began.
  const bool was_open = _rig && _rig->menu_open;
  _step(*k);
  _menu_was_open = was_open;
}

// Without this, a menu removed while open would leave the rig's flag raised. When this menu is
// closed the flag is left alone, as another menu may hold it.
void PauseMenu::_exit_tree() {
  if (is_open() && _rig) _rig->menu_open = false;
}

}  // namespace flink
