/*
 * Builds the whole text block of the lobby menu from one LobbyMenuView, and holds the text helpers
 * that the menu's request code uses as well. lobby_menu_text() stacks the title line, the link
 * code block, the items, the status and the controls hint, in that order. Backend texts pass
 * through single_line() on the way, so that one text cannot add lines to the block. No state is
 * kept here: a result depends on the arguments alone.
 */
#include "app/lobby_menu_text.h"

#include "core/json_fields.h"
#include "core/log.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace flink {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of multi-byte characters pass unchanged, so the text stays valid UTF-8.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One line each, whatever the backend put in its texts.
std::string one_line(std::string s) { return single_line(std::move(s)); }

// Counts characters, not bytes, so that accented names keep the columns aligned. Longer text is
// not cut here.
std::string pad_right(std::string s, size_t width) {
  const size_t n = utf8_length(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}

std::string header(const LobbyMenuView& v) {
  switch (v.screen) {
    case LobbyScreen::MAIN:
      return "   —   " + one_line(v.display_name) + (v.is_guest ? "  (guest)" : "");
    case LobbyScreen::JOIN:
      return "   —   open yards";
    case LobbyScreen::LINK:
      return v.headset ? "   —   link headset" : "   —   link this game";
    case LobbyScreen::LEAVE:
      return "   —   in a yard";
    case LobbyScreen::INGAME:
      break;
  }
  return {};
}

}  // namespace

std::string single_line(std::string s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would turn
  // into spaces.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

std::string utf8_prefix(const std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Cuts where the next character starts, so no character is split: "añb" with count 2 stops at
    // byte 3 and gives "añ".
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string unreachable_text(const std::string& web_domain) {
  return "Cannot reach the online service at " + web_domain + " right now: retry, or play offline.";
}

std::string link_item_text(const std::string& web_domain, bool headset) {
  return std::string(headset ? "Link this headset" : "Link this game") + " to my " + web_domain + " account";
}

std::string link_validity_text(double seconds_left) {
  // Written so that a NaN reading shows 0:00.
  const double s = seconds_left > 0.0 ? std::min(seconds_left, 1e9) : 0.0;
  // The cap of 1e9 keeps this cast within a 32-bit long. 125.9 becomes 125 and shows as 2:05.
  const long whole = static_cast<long>(std::floor(s));
  return strfmt("(valid %ld:%02ld)", whole / 60, whole % 60);
}

std::string lobby_yard_row(const nlohmann::ordered_json& lobby) {
  const std::string name = utf8_prefix(one_line(json_text(lobby, "name", "?")), 22);
  const int players = json_whole(lobby, "players", 0);
  const int max_players = json_whole(lobby, "max_players", 16);
  const std::string state = one_line(json_text(lobby, "match_state"));
  return pad_right(name, 22) + strfmt(" %2d/%-2d  ", players, max_players) + state;
}

std::string lobby_menu_text(const LobbyMenuView& v) {
  std::string out = upper_ascii(v.web_domain) + header(v) + "\n";
  if (v.screen == LobbyScreen::LINK && !v.link_code.empty()) {
    out += "\n";
    out += "   1. sign in at  " + v.web_domain + "/link\n";
    out += "   2. enter code   " + one_line(v.link_code) + "\n";
    out += "   " + link_validity_text(v.link_seconds_left) + "\n";
  }
  out += "\n";
  for (size_t i = 0; i < v.items.size(); ++i)
    out += (static_cast<int>(i) == v.cursor ? "  › " : "    ") + v.items[i] + "\n";
  if (!v.status.empty()) out += "\n  " + one_line(v.status) + "\n";
  else out += "\n";
  out += "\n  ";
  out += v.headset ? lobby_text::HINT_HEADSET : lobby_text::HINT_DESKTOP;
  return out;
}

}  // namespace flink
