// The in-world lobby menu: a block of text floating in front of the player's view, through which
// the player signs in and reaches online yards. It signs the device in (reusing the session of
// an earlier menu of the same run), shows the player's name, and offers quick play, creating a
// yard, joining a listed one and linking a guest headset to a web account. When the backend
// hands out a yard it raises join_requested; start-up connects the game client and calls
// entered_yard(), which hides the menu. In the game the back button brings up the leave dialog.
//
// Screens and their items (the cursor wraps; a held push repeats every NAV_REPEAT_S):
//   MAIN signed in   Quick play · Create yard (10 min) · Create yard (10 min, 3 bots) ·
//                    Join a yard › · [guests:] Link this headset to my <domain> account ·
//                    Play offline (close menu)
//   MAIN otherwise   Retry sign-in · Play offline (close menu)
//   JOIN             one row per open yard, or "(no open yards — create one)"; ‹ Back.
//                    Refreshed every LIST_REFRESH_S while shown.
//   LINK             the code to enter on the web site and its countdown; ‹ Back
//   LEAVE            Leave this yard (raises leave_requested) · Resume
//   INGAME           hidden: the rig flies; a back press opens LEAVE
// A back press goes from JOIN or LINK to MAIN, and from MAIN or LEAVE to the game. While a
// request of the menu runs (`busy`), presses are lost, not queued.
//
// Controls, read every frame from the rig: in headset play its controllers (stick up and down,
// A or the right trigger selects, B or Y goes back); on the desktop the arrow keys, Enter (or
// the keypad's) and Escape or M, and a game pad's controls beside them.
//
// The menu works without a display too: with no window the label is a plain record that
// nothing draws, and signing in, quick play and the events behave the same.
//
// The menu is a node: once opened, each rendered frame it polls its backend client and reads
// the controls; nothing else needs calling. Its events are raised from that frame step, so
// their handlers must not free the menu at once (a scene reload or queue_free is fine).
#pragma once

#include "online/lobby_backend.h"
#include "app/lobby_menu_text.h"
#include "app/online_session.h"
#include "core/math.h"
#include "engine/node.h"
#include "engine/signal.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flink {

class Label3D;
class PlayerRig;
class ScreenOverlay;

class LobbyMenu : public Node {
 public:
  using Screen = LobbyScreen;
  using Json = LobbyBackend::Json;

  static constexpr double LIST_REFRESH_S = 4.0;  // also how often LINK asks whether the link is made
  static constexpr double NAV_REPEAT_S = 0.28;
  // The text label on the rig's active camera.
  static constexpr double TEXT_PIXEL_SIZE = 0.00045;  // metres per text pixel
  static constexpr int FONT_SIZE = 28;
  static constexpr int OUTLINE_SIZE = 8;
  static constexpr int DRAW_ORDER = 12;  // over the HUD text (10) and the results board (11)
  static inline const Vec3 LABEL_POSITION{0.0, 0.02, -0.55};
  static constexpr const char* LABEL_NAME = "LobbyMenuText";
  // A link code without "expires_in" holds this long.
  static constexpr double LINK_CODE_DEFAULT_S = 900.0;

  // `session` is the process's session cache (the app context's), which outlives this menu.
  // Without a `backend` the menu talks to the backend through a NakamaClient of its own.
  explicit LobbyMenu(OnlineSession& session, std::unique_ptr<LobbyBackend> backend = nullptr,
                     std::string name = "LobbyMenu");
  ~LobbyMenu() override;

  // Called once by start-up after adding the menu: sets up the backend client, hangs the text
  // on the rig's active camera, silences the rig's flight controls, shows MAIN with "signing
  // in…" and starts the sign-in. `rig` (which must outlive the menu) may be null: no text is
  // shown and no controls are read.
  void open(PlayerRig* rig, const std::string& base_url, const std::string& server_key);

  // The backend has given a yard: host, port, match token, the player's name in the yard.
  Signal<std::string, int, std::string, std::string> join_requested;
  // The player chose "Leave this yard".
  Signal<> leave_requested;

  // The game client has joined the yard: the menu hides.
  void entered_yard();
  // The status line becomes the reason; it shows at once when the menu is showing, else at
  // its next rendering.
  void yard_lost(const std::string& reason);

  // False while the desktop's pause menu owns Esc in the game: only a controller's back
  // then opens the leave dialog, and the pause menu leaves through request_leave().
  bool keyboard_back_in_game = true;
  // Shows MAIN again (from the game, as the pause menu's "Online yards" does).
  void show_main();
  // Raises leave_requested, as "Leave this yard" does.
  void request_leave() { leave_requested.emit(); }

  // Start quick play right after the sign-in (--quick), or `auto_quick_after_s` after it. Set
  // before open().
  bool auto_quick = false;
  double auto_quick_after_s = 0.0;
  // The service's web domain (see configured_web_domain): the title, the link item, the link
  // instructions and the sign-in failure. Empty at open(): the host and port of the base URL.
  std::string web_domain;
  // Where device_id.txt lives.
  std::string user_folder = user_dir();
  // Unix seconds for the link code's expiry; empty reads the system clock. Tests pin it.
  std::function<double()> unix_clock;

  // --- Read back (tests, start-up) ---
  Screen screen() const { return _screen; }
  bool is_open() const { return _opened; }
  bool busy() const { return _busy; }
  const std::string& display_name() const { return _display_name; }
  bool is_guest() const { return _is_guest; }
  const std::string& status() const { return _status; }
  // The name of the yard the backend last gave ("" before any).
  const std::string& yard_name() const { return _yard_name; }
  int cursor() const { return _cursor; }
  std::vector<std::string> item_texts() const;
  // The last list of open yards.
  const Json& lobbies() const { return _lobbies; }
  // The text of the last rendering.
  const std::string& text() const { return _text; }
  // The label on the rig's active camera; null before open() or without a rig. On the desktop
  // it stays hidden and the screen panel shows the text.
  Label3D* label() const;
  // The desktop's screen panel (a child of the menu); null in headset play or without a rig.
  ScreenOverlay* screen_panel() const;
  // Whether the player sees the menu now (the label in a headset, the panel on the desktop).
  bool shown() const;
  LobbyBackend& backend() { return *_backend; }

 protected:
  void _process(double delta) override;
  double _quick_wait_s = -1.0;  // counting down to a delayed auto quick play; negative: none
  void _exit_tree() override;

 private:
  struct Item {
    std::string text;
    std::function<void()> action;  // empty: selecting the item does nothing
  };
  struct Controls {
    bool up = false, down = false, select = false, back = false;
    int taps = 0;  // key presses of the frame: Down counts +1, Up -1
  };

  // Screens (lobby_menu.cpp).
  void _enter_main();
  void _enter_join();
  void _enter_link();
  void _enter_leave();
  void _enter_game();
  void _set_screen(Screen s);
  void _build_join_items();
  void _render();
  Label3D* _label_node(bool create);
  void _remove_labels();
  bool _desktop() const;
  void _show_panel(bool on);
  void _click();
  Controls _read_controls() const;
  void _frame_step(double dt);
  double _now() const;

  // Requests (lobby_menu_requests.cpp).
  void _start_sign_in();
  void _fetch_profile();
  void _finish_sign_in();
  void _get_yard(const std::string& rpc_id, const Json& payload);
  void _refresh_list();
  void _request_link_code();
  void _check_linked();

  OnlineSession& _session;
  std::unique_ptr<LobbyBackend> _backend;
  PlayerRig* _rig = nullptr;
  bool _opened = false;

  std::string _display_name = "bird";
  bool _is_guest = true;
  Screen _screen = Screen::MAIN;
  bool _busy = false;
  std::vector<Item> _items;
  int _cursor = 0;
  int _main_cursor = 0;  // MAIN's cursor, kept while another screen shows
  std::string _status;
  Json _lobbies = Json::array();
  double _list_timer = 0.0;
  double _nav_cooldown = 0.0;
  std::string _link_code;
  double _link_expiry = 0.0;
  bool _prev_select = false, _prev_back = false;
  std::string _device_id;  // read once per sign-in
  std::string _text;
  std::string _yard_name;
};

}  // namespace flink
