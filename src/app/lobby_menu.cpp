/*
 * Runs the lobby as a set of screens, each a list of items that pair a text with an action. Each
 * frame after open(), _process polls the backend and calls _frame_step, which turns the controls
 * into cursor moves, runs the selected action or goes back. Actions enter another screen, start a
 * request or raise a signal. _render joins the current state into one text, which goes to a label
 * on the rig's active camera and, on the desktop, to an overlay panel.
 */
#include "app/lobby_menu.h"

#include "app/desktop_input.h"
#include "app/env_settings.h"
#include "core/json_fields.h"
#include "app/menu_controls.h"
#include "app/player_rig.h"
#include "app/ui_panels.h"
#include "app/yard_sounds.h"
#include "engine/scene_tree.h"
#include "engine/screen_overlay.h"
#include "engine/visual_nodes.h"

#include <nlohmann/json.hpp>

#include <SDL_scancode.h>

#include <algorithm>

namespace flink {

namespace {

// An empty list gives 0, because std::clamp with the bounds 0 and -1 is undefined. Index 5 in a
// list of 3 becomes 2.
int clamp_index(int i, size_t n) { return n == 0 ? 0 : std::clamp(i, 0, static_cast<int>(n) - 1); }

}  // namespace

LobbyMenu::LobbyMenu(OnlineSession& session, std::unique_ptr<LobbyBackend> backend, std::string name)
    : Node(std::move(name)), _session(session), _backend(backend ? std::move(backend) : nakama_lobby_backend()) {}

// The backend goes first: the handlers of its calls in flight never run.
LobbyMenu::~LobbyMenu() { _backend.reset(); }

void LobbyMenu::open(PlayerRig* rig, const std::string& base_url, const std::string& server_key) {
  _rig = rig;
  _backend->setup(base_url, server_key);
  // Has to follow setup(), since the address is read back from the backend and not taken from the
  // argument.
  if (web_domain.empty()) web_domain = url_host_port(_backend->base_url());
  _label_node(true);
  _opened = true;
  // Set before _enter_main, whose rendering shows it.
  _status = lobby_text::SIGNING_IN;
  _enter_main();
  _start_sign_in();
}

std::vector<std::string> LobbyMenu::item_texts() const {
  std::vector<std::string> out;
  for (const Item& it : _items) out.push_back(it.text);
  return out;
}

void LobbyMenu::entered_yard() { _enter_game(); }

// Does nothing while another screen shows, so a menu already in use keeps its screen and cursor.
void LobbyMenu::show_main() {
  if (_opened && _screen == Screen::INGAME) _enter_main();
}

// In the game the reason is only stored. Entering MAIN then shows it, whereas entering LEAVE
// clears it first.
void LobbyMenu::yard_lost(const std::string& reason) {
  _status = reason;
  if (_opened && _screen != Screen::INGAME) _render();
}

double LobbyMenu::_now() const { return unix_clock ? unix_clock() : unix_time(); }

// --- Screens ---

void LobbyMenu::_set_screen(Screen s) {
  // Must run before _screen changes, while _cursor still belongs to the screen being left.
  // Entering MAIN from MAIN saves it too, so a rebuild keeps the cursor.
  if (_screen == Screen::MAIN) _main_cursor = _cursor;
  _screen = s;
  if (_rig) _rig->menu_open = s != Screen::INGAME;
}

void LobbyMenu::_enter_main() {
  _set_screen(Screen::MAIN);
  _items.clear();
  // The choice is made on entry, so a change of the sign-in state shows up in the items only when
  // MAIN is entered again.
  if (_backend->signed_in()) {
    _items.push_back({lobby_text::QUICK_PLAY, [this] { _get_yard("lobby_quick", Json::object()); }});
    _items.push_back({lobby_text::CREATE_YARD,
                      [this] { _get_yard("lobby_create", {{"config", {{"end_on_timer_minutes", 10}}}}); }});
    _items.push_back({lobby_text::CREATE_YARD_BOTS, [this] {
                        _get_yard("lobby_create", {{"config", {{"end_on_timer_minutes", 10}, {"bots", 3}}}});
                      }});
    _items.push_back({lobby_text::JOIN_A_YARD, [this] { _enter_join(); }});
    if (_is_guest) _items.push_back({link_item_text(web_domain, _rig && _rig->use_xr()), [this] { _request_link_code(); }});
  } else {
    _items.push_back({lobby_text::RETRY_SIGN_IN, [this] {
                        _status = lobby_text::SIGNING_IN;
                        _render();
                        _start_sign_in();
                      }});
  }
  _items.push_back({lobby_text::PLAY_OFFLINE, [this] { _enter_game(); }});
  // The list may have shrunk since the cursor was saved: 4 from a guest's six items becomes 1 in
  // the two items shown without a sign-in.
  _cursor = clamp_index(_main_cursor, _items.size());
  _render();
}

void LobbyMenu::_enter_join() {
  _set_screen(Screen::JOIN);
  // Drops the rows of an earlier visit; until a refresh brings new ones, the screen shows the "no
  // open yards" row.
  _lobbies = Json::array();
  _cursor = 0;
  // The first refresh starts on the next frame.
  _list_timer = LIST_REFRESH_S;
  _build_join_items();
  _render();
}

// The cursor is kept as an index, not tied to a yard. When the list gets shorter it is clamped to
// the last item, which is Back.
void LobbyMenu::_build_join_items() {
  _items.clear();
  for (const Json& row : _lobbies) {
    // Copied into the action by value, because _lobbies can be replaced while the item is still
    // listed.
    const std::string id = json_text(row, "id");
    _items.push_back({lobby_yard_row(row), [this, id] { _get_yard("lobby_join", {{"lobby_id", id}}); }});
  }
  if (_lobbies.empty()) _items.push_back({lobby_text::NO_OPEN_YARDS, {}});
  _items.push_back({lobby_text::BACK, [this] { _enter_main(); }});
  _cursor = clamp_index(_cursor, _items.size());
}

// Does not render by itself; _frame_step draws this screen each frame once _link_code is filled.
// The timer starts at 0, so the first link check comes a full LIST_REFRESH_S later.
void LobbyMenu::_enter_link() {
  _set_screen(Screen::LINK);
  _list_timer = 0.0;
  _items = {{lobby_text::BACK, [this] { _enter_main(); }}};
  _cursor = 0;
}

void LobbyMenu::_enter_leave() {
  _status.clear();
  _set_screen(Screen::LEAVE);
  _items = {{lobby_text::LEAVE_YARD, [this] { leave_requested.emit(); }}, {lobby_text::RESUME, [this] { _enter_game(); }}};
  // Starts on Resume, so pressing select at once returns to the game instead of leaving the yard.
  _cursor = 1;
  _render();
}

void LobbyMenu::_enter_game() {
  _set_screen(Screen::INGAME);
  // Passing false avoids creating a label merely to hide it. An existing one stays on the camera
  // for the next screen.
  if (Label3D* l = _label_node(false)) l->set_visible(false);
  _show_panel(false);
}

// False without a rig as well, so that case takes the same branches as headset play.
bool LobbyMenu::_desktop() const { return _rig && !_rig->use_xr(); }

ScreenOverlay* LobbyMenu::screen_panel() const { return find_child_as<ScreenOverlay>("LobbyMenuPanel"); }

bool LobbyMenu::shown() const {
  if (_desktop()) {
    const ScreenOverlay* p = screen_panel();
    return p && p->visible;
  }
  const Label3D* l = label();
  return l && l->visible();
}

// Shows the text that _render last stored in _text, so _text must be set before a call with true.
// Outside desktop play an existing panel is removed, not just hidden.
void LobbyMenu::_show_panel(bool on) {
  ScreenOverlay* p = screen_panel();
  if (!_desktop()) {
    if (p) remove_child(p);
    return;
  }
  if (!p) {
    p = emplace_child<ScreenOverlay>("LobbyMenuPanel");
    p->layer = 20;  // over the HUD
  }
  p->visible = on;
  if (!on) return;
  OverlayItem it = ui::panel_text(_text, 0, 0, Vec2(0, 0), ui::MAIN_FONT, ui::TEXT);
  it.align = HAlign::Left;
  it.panel = ui::MENU_PANEL;
  it.padding = 24.0;
  it.min_width = 640.0;
  // The line under the cursor, "  › ...", gets a band.
  it.highlight_line = -1;
  int line = 0;
  for (size_t start = 0; start <= _text.size();) {
    const size_t end = _text.find('\n', start);
    static const std::string cursor_mark = "  › ";
    // Lines count from 0, so a mark at the start of the third line gives 2. If no line carries the
    // mark, the value stays -1.
    if (_text.compare(start, cursor_mark.size(), cursor_mark) == 0) it.highlight_line = line;
    if (end == std::string::npos) break;
    start = end + 1;
    ++line;
  }
  it.highlight = ui::HIGHLIGHT;
  p->items = {it};
}

// --- Rendering ---

void LobbyMenu::_render() {
  LobbyMenuView v;
  v.screen = _screen;
  v.web_domain = web_domain;
  v.display_name = _display_name;
  v.is_guest = _is_guest;
  v.items = item_texts();
  v.cursor = _cursor;
  v.status = _status;
  v.link_code = _link_code;
  // Computed anew at each rendering, which is why the countdown moves only while the menu keeps
  // rendering.
  v.link_seconds_left = _link_expiry - _now();
  v.headset = _rig && _rig->use_xr();
  _text = lobby_menu_text(v);
  // Hidden in the game; the text waits for the next screen.
  if (_screen == Screen::INGAME) return;
  if (Label3D* l = _label_node(true)) {
    l->text = _text;
    l->set_visible(!_desktop());
  }
  _show_panel(true);
}

Label3D* LobbyMenu::label() const { return _rig && _rig->active_camera() ? _rig->active_camera()->find_child_as<Label3D>(LABEL_NAME) : nullptr; }

// Finds the label on the active camera. With `create` it makes a missing one, after removing any
// label left on the rig's other camera. Null without a rig or camera, so callers must check.
Label3D* LobbyMenu::_label_node(bool create) {
  if (!_rig) return nullptr;
  Camera3D* cam = _rig->active_camera();
  if (!cam) return nullptr;
  if (auto* l = cam->find_child_as<Label3D>(LABEL_NAME)) return l;
  if (!create) return nullptr;
  // The view moved to another camera (headset play ended): the text follows it.
  _remove_labels();
  auto* l = cam->emplace_child<Label3D>(LABEL_NAME);
  l->set_position(LABEL_POSITION);
  l->pixel_size = TEXT_PIXEL_SIZE;
  l->font_size = FONT_SIZE;
  l->outline_size = OUTLINE_SIZE;
  l->align = HAlign::Left;
  // Without the depth test, scenery closer than the label does not cover the text.
  l->no_depth_test = true;
  l->render_priority = DRAW_ORDER;
  // Starts hidden; _render shows it after writing the text, and only outside desktop play.
  l->set_visible(false);
  return l;
}

void LobbyMenu::_remove_labels() {
  if (!_rig) return;
  for (Camera3D* cam : {_rig->chase_camera(), _rig->xr_camera()})
    if (cam)
      if (Node* l = cam->find_child(LABEL_NAME)) cam->remove_child(l);
}

void LobbyMenu::_exit_tree() {
  // The rig stays in the scene: it must not keep the text or stay silenced.
  _remove_labels();
  _show_panel(false);
  if (_rig) _rig->menu_open = false;
}

// Looks for the sounds under the main scene, or under the parent when there is none, and stays
// silent if neither has them.
void LobbyMenu::_click() {
  Node* scene = tree() && tree()->main_scene() ? tree()->main_scene() : parent();
  if (!scene) return;
  if (auto* sounds = scene->find_child_as<YardSounds>("YardSounds")) sounds->ui_click();
}

// --- Frame step ---

LobbyMenu::Controls LobbyMenu::_read_controls() const {
  Controls c;
  if (!_rig) return c;
  // The headset's controllers, or a game pad's on the desktop.
  if (const std::optional<MenuControls> m = _rig->controller_menu()) {
    c.up = m->up();
    // Up wins when both directions are held, here and again when the keyboard is merged in below.
    c.down = !c.up && m->down();
    c.select = m->select;
    c.back = m->back;
  }
  if (_rig->use_xr()) return c;
  if (auto* desktop = dynamic_cast<DesktopInput*>(_rig->desktop_source())) {
    const KeyboardMouse& k = desktop->device();
    // A key that went down and up again within one slow frame still counts as held for it, so
    // a quick tap is never lost.
    auto held = [&k](int code) { return k.key_held(code) || k.key_pressed(code); };
    c.up = c.up || held(SDL_SCANCODE_UP);
    c.down = !c.up && (c.down || held(SDL_SCANCODE_DOWN));
    // Every press counts, also several within one slow frame.
    c.taps = k.key_press_count(SDL_SCANCODE_DOWN) - k.key_press_count(SDL_SCANCODE_UP);
    c.select = c.select || held(SDL_SCANCODE_RETURN) || held(SDL_SCANCODE_KP_ENTER);
    // Limits the keyboard only: a controller's back was already read above and still works in the
    // game.
    if (_screen != Screen::INGAME || keyboard_back_in_game)
      c.back = c.back || held(SDL_SCANCODE_ESCAPE) || held(SDL_SCANCODE_M);
  }
  return c;
}

void LobbyMenu::_process(double delta) {
  if (!_opened) return;
  _backend->poll();
  // Fires once: the step that takes the wait below zero starts quick play, and the negative value
  // then switches the countdown off.
  if (_quick_wait_s >= 0.0 && (_quick_wait_s -= delta) < 0.0) _get_yard("lobby_quick", Json::object());
  // The view moved to another camera while the menu shows (headset play ended): so does the text.
  if (_screen != Screen::INGAME && _rig && _rig->active_camera() && !_label_node(false)) _render();
  _frame_step(delta);
}

void LobbyMenu::_frame_step(double dt) {
  _nav_cooldown = std::max(0.0, _nav_cooldown - dt);
  const Controls c = _read_controls();
  const bool select_edge = c.select && !_prev_select;
  const bool back_edge = c.back && !_prev_back;
  // Stored ahead of all the returns below, so presses during a request are used up. A button held
  // across a screen change does not count as a new press either.
  _prev_select = c.select;
  _prev_back = c.back;

  if (_screen == Screen::INGAME) {
    if (back_edge) {
      _click();
      _enter_leave();
    }
    return;
  }
  if (_screen == Screen::JOIN) {
    // The timer runs on while a request is busy, so an overdue refresh starts in the first free
    // frame.
    _list_timer += dt;
    if (_list_timer >= LIST_REFRESH_S && !_busy) {
      _list_timer = 0.0;
      _refresh_list();
    }
  }
  // The countdown runs, and the menu asks now and then whether the web site made the link.
  if (_screen == Screen::LINK && !_link_code.empty()) {
    _render();
    _list_timer += dt;
    if (_list_timer >= LIST_REFRESH_S && !_busy) {
      _list_timer = 0.0;
      _check_linked();
    }
  }
  if (_busy) return;

  const int move = c.up ? -1 : c.down ? 1 : 0;
  // Counted presses come before the held state, so three quick taps in one slow frame move three
  // items.
  if (c.taps != 0 && !_items.empty()) {
    const int n = static_cast<int>(_items.size());
    // The remainder of a negative number is negative in C++, hence the added n: from 0 with one Up
    // among six items, (-1 % 6 + 6) % 6 is 5.
    _cursor = ((_cursor + c.taps) % n + n) % n;
    // Keeps the key that was just counted from also moving the cursor as a held one on the next
    // frame.
    _nav_cooldown = NAV_REPEAT_S;
    _render();
    _click();
  } else if (move == 0) {
    // Letting go clears the wait, so the next push moves at once instead of after NAV_REPEAT_S.
    _nav_cooldown = 0.0;
  } else if (_nav_cooldown <= 0.0 && !_items.empty()) {
    const int n = static_cast<int>(_items.size());
    _cursor = ((_cursor + move) % n + n) % n;
    _nav_cooldown = NAV_REPEAT_S;
    _render();
    _click();
  }

  // Select is handled before back, so when both are pressed in one frame the back press is
  // dropped.
  if (select_edge && !_items.empty()) {
    // The action may rebuild the items.
    const std::function<void()> action = _items[static_cast<size_t>(clamp_index(_cursor, _items.size()))].action;
    // Rows without an action, such as "no open yards", make no click.
    if (action) {
      _click();
      action();
    }
    return;
  }
  if (!back_edge) return;
  switch (_screen) {
    case Screen::JOIN:
    case Screen::LINK:
      _click();
      _enter_main();
      break;
    case Screen::MAIN:
    case Screen::LEAVE:
      _click();
      _enter_game();
      break;
    case Screen::INGAME:
      break;
  }
}

}  // namespace flink
