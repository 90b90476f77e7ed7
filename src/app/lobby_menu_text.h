// The lobby menu's texts: the item labels, a listed yard's row and the whole text block of one
// rendering. Plain functions of plain records, so every text can be checked without a scene.
//
// A rendering reads, line by line:
//   <WEB DOMAIN><header>                    "   —   <name>[  (guest)]" on MAIN, "   —   open yards"
//                                           on JOIN, "   —   link headset" on LINK, "   —   in a yard"
//                                           on LEAVE
//   (LINK with a code:) "", "   1. sign in at  <domain>/link", "   2. enter code   <code>",
//                       "   (valid M:SS)"
//   ""
//   one line per item: "  › " under the cursor, four spaces otherwise
//   (with a status:) "", "  <status>"
//   "" (two without a status), "  <controls hint>"
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace flink {

enum class LobbyScreen { MAIN, JOIN, LINK, INGAME, LEAVE };

namespace lobby_text {
inline constexpr const char* QUICK_PLAY = "Quick play";
inline constexpr const char* CREATE_YARD = "Create yard  (10 min)";
inline constexpr const char* CREATE_YARD_BOTS = "Create yard  (10 min, 3 bots)";
inline constexpr const char* JOIN_A_YARD = "Join a yard  ›";
inline constexpr const char* PLAY_OFFLINE = "Play offline (close menu)";
inline constexpr const char* RETRY_SIGN_IN = "Retry sign-in";
inline constexpr const char* NO_OPEN_YARDS = "(no open yards — create one)";
inline constexpr const char* BACK = "‹ Back";
inline constexpr const char* LEAVE_YARD = "Leave this yard";
inline constexpr const char* RESUME = "Resume";
inline constexpr const char* HINT_HEADSET = "stick ↕ · A select · B back";
inline constexpr const char* HINT_DESKTOP = "↑↓ · Enter · Esc";
inline constexpr const char* SIGNING_IN = "signing in…";
inline constexpr const char* FINDING_A_YARD = "finding a yard…";
inline constexpr const char* FETCHING_A_CODE = "fetching a code…";
inline constexpr const char* NO_YARD_AVAILABLE = "no yard available";
// The device id file exists but cannot be read; it is kept, so nobody signs in with a new one.
inline constexpr const char* NO_DEVICE_ID = "cannot read device_id.txt";
inline constexpr const char* BAD_YARD_ADDRESS = "the yard's address is unusable";
inline constexpr const char* LINKED = "linked";
}  // namespace lobby_text

// Everything one rendering shows.
struct LobbyMenuView {
  LobbyScreen screen = LobbyScreen::MAIN;
  std::string web_domain;
  std::string display_name = "bird";
  bool is_guest = true;
  std::vector<std::string> items;
  int cursor = 0;
  std::string status;
  std::string link_code;  // empty: no code held
  double link_seconds_left = 0.0;
  bool headset = false;  // the controls hint of headset play
};

std::string lobby_menu_text(const LobbyMenuView& view);

// The sign-in failure, one sentence that says what to do.
std::string unreachable_text(const std::string& web_domain);
// "Link this headset to my <domain> account"; on the desktop "Link this game to ...".
std::string link_item_text(const std::string& web_domain, bool headset = true);
// "(valid M:SS)": the time left cut to whole seconds, not below 0.
std::string link_validity_text(double seconds_left);
// A listed yard: "%-22s %2d/%-2d  %s" with "name" ("?" when absent, its first 22 characters),
// "players" (0 when absent), "max_players" (16 when absent) and "match_state" (empty when absent).
// Line breaks and other control characters in the backend's texts show as spaces.
std::string lobby_yard_row(const nlohmann::ordered_json& lobby);

// The text with line breaks and other control characters as spaces.
std::string single_line(std::string text);
// The first `count` characters (code points) of UTF-8 text.
std::string utf8_prefix(const std::string& text, size_t count);
// Characters (code points) of UTF-8 text.
size_t utf8_length(const std::string& text);

}  // namespace flink
