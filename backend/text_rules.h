// What the backend accepts from players and servers, and the ids and codes it makes. Every
// text a player can see again (display names, yard names) is valid UTF-8 without control or
// direction-override characters, so it cannot break a page, a log line or another player's
// screen; escaping on output (web_pages) is the second line of defence, not the only one.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace flink::backend {

constexpr size_t DISPLAY_NAME_MAX = 24;
constexpr size_t DEVICE_ID_MIN = 10;
constexpr size_t DEVICE_ID_MAX = 128;
constexpr size_t LINK_CODE_LENGTH = 6;
constexpr int LOBBY_BOTS_MAX = 8;
constexpr size_t LOBBY_ID_MAX = 64;

// ASCII white space off both ends.
std::string trim_blanks(std::string_view text);

// A display or yard name: trimmed, 1 to DISPLAY_NAME_MAX characters (not bytes), valid UTF-8,
// no control characters (C0, DEL, C1) nor invisible direction overrides. nullopt with the
// reason in `error` otherwise.
std::optional<std::string> clean_display_name(std::string_view raw, std::string& error);

// 10 to 128 printable ASCII characters (space to "~").
bool valid_device_id(std::string_view id);

// Instance names, hosts and versions from the fleet: 1 to `max` visible ASCII characters.
bool valid_token_text(std::string_view text, size_t max);

// An e-mail address trimmed and lowercased, or empty when it does not look like one: 3 to 254
// visible ASCII characters, one "@" with text on both sides and a dot in the domain.
std::string normalise_email(std::string_view raw);

// LINK_CODE_LENGTH characters from an alphabet without look-alikes (no 0/O, 1/I/L).
std::string make_link_code();
// What a person typed, uppercased, without blanks and dashes; empty when it cannot be a code.
std::string normalise_link_code(std::string_view typed);

// A random id in the 8-4-4-4-12 hexadecimal form.
std::string random_id();
// 32 random bytes as 64 lowercase hexadecimal digits.
std::string random_secret();

// A lobby's match settings as the instance will apply them: only members that name a match
// setting and carry a value of its type (any number for a whole or real field, a boolean
// for a flag), plus "bots" as a whole number within 0..LOBBY_BOTS_MAX. Everything else is
// dropped; a non-object gives an empty object.
nlohmann::ordered_json clean_lobby_config(const nlohmann::ordered_json& config);

// Players a fleet server admits (its transport is made for the default match size).
constexpr int FLEET_PLAYERS_MAX = 16;

// The ranges of the match settings whose extremes could turn a yard against its server (a
// match a second, seats the server does not have). `zero_off` lets 0 through as "off".
struct LobbyRange {
  const char* field;
  double lo, hi;
  bool zero_off;
};
// For players' lobbies: countdown 3 s to 10 min, results 5 s to 10 min, a timer of 0 (none)
// or 1 to 120 minutes, a score to end on of 0 (none) or 10 to 100000, 0 to 32 bugs, 1 to
// FLEET_PLAYERS_MAX players, 1 to FLEET_PLAYERS_MAX players to start, 0 to 100 fledglings.
const std::vector<LobbyRange>& player_lobby_ranges();
// A cleaned config (clean_lobby_config) with each of those fields moved into its range.
nlohmann::ordered_json clamp_player_lobby_config(const nlohmann::ordered_json& cleaned);
// The operator's quick-play settings keep short matches; only a value that is not a finite
// number of its type, negative, or beyond any sane match (a day of countdown, a week of
// match, more players than a server admits) is refused. Empty when the settings are fine,
// else one line naming the field and its range.
std::string check_operator_lobby_config(const nlohmann::ordered_json& raw);

}  // namespace flink::backend
