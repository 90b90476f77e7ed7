/*
 * Checks and normalises text and lobby settings that arrive from outside, and makes random codes
 * and ids. The functions report bad input through their result: nullopt, false, an empty string or
 * a message. Players' lobby settings are meant to take two steps: clean_lobby_config drops members
 * of unknown name or wrong type, then clamp_player_lobby_config moves what is left into range.
 * check_operator_lobby_config changes nothing and names the first bad value instead.
 */
#include "text_rules.h"

#include "core/token_codec.h"
#include "core/log.h"
#include "core/match_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace flink::backend {

namespace {

// 23 letters and 8 digits, 31 characters in all. make_link_code draws from this set and
// normalise_link_code checks against it, so a character taken out also stops being accepted.
const char LINK_ALPHABET[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr size_t LINK_ALPHABET_SIZE = sizeof LINK_ALPHABET - 1;

// Code points of valid UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    // `min` is the smallest value that needs this many bytes; a result below it is an overlong
    // form, such as C0 80 for zero.
    char32_t cp = 0, min = 0;
    if (b < 0x80) len = 1, cp = b;
    else if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
         // zero-width and direction marks, embeddings, overrides and isolates
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

bool visible_ascii(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

std::string trim_blanks(std::string_view text) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::optional<std::string> clean_display_name(std::string_view raw, std::string& error) {
  std::string name = trim_blanks(raw);
  const auto points = decode_utf8(name);
  if (!points) {
    error = "the name is not valid UTF-8";
    return std::nullopt;
  }
  // The limit counts code points, so 24 four-byte characters (96 bytes) still fit. A name of
  // blanks alone was trimmed to nothing and is refused here.
  if (points->empty() || points->size() > DISPLAY_NAME_MAX) {
    error = "the name must have 1 to 24 characters";
    return std::nullopt;
  }
  for (char32_t c : *points) {
    if (is_control(c)) {
      error = "the name must not hold control characters";
      return std::nullopt;
    }
  }
  return name;
}

bool valid_device_id(std::string_view id) {
  if (id.size() < DEVICE_ID_MIN || id.size() > DEVICE_ID_MAX) return false;
  // A byte of 0x80 or more fails either way: it is negative where char is signed and above 0x7E
  // where it is not.
  for (char c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool valid_token_text(std::string_view text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!visible_ascii(c)) return false;
  return true;
}

std::string normalise_email(std::string_view raw) {
  std::string email = trim_blanks(raw);
  if (email.size() < 3 || email.size() > 254) return {};
  for (char& c : email) {
    if (!visible_ascii(c) || c == '"' || c == '<' || c == '>' || c == '\\' || c == ',') return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) return {};
  const std::string domain = email.substr(at + 1);
  const size_t dot = domain.find('.');
  if (domain.empty() || dot == std::string::npos || dot == 0 || domain.back() == '.') return {};
  return email;
}

std::string make_link_code() {
  std::string code;
  // Rejection sampling keeps every character equally likely.
  while (code.size() < LINK_CODE_LENGTH) {
    const std::string bytes = tokens::random_bytes(16);
    // Without random bytes the loop could not end, so the caller gets an empty code.
    if (bytes.empty()) return {};
    for (unsigned char b : bytes) {
      // 256 / 31 * 31 is 248, so bytes 248 to 255 are skipped; kept, they would make the first
      // eight characters likelier.
      if (b >= 256 / LINK_ALPHABET_SIZE * LINK_ALPHABET_SIZE) continue;
      code.push_back(LINK_ALPHABET[b % LINK_ALPHABET_SIZE]);
      if (code.size() == LINK_CODE_LENGTH) break;
    }
  }
  return code;
}

std::string normalise_link_code(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // One character outside the alphabet voids the whole entry: "abc-d 23" becomes "ABCD23", but
    // "ABCD20" is refused for its 0.
    if (std::string_view(LINK_ALPHABET).find(c) == std::string_view::npos) return {};
    code.push_back(c);
    if (code.size() > LINK_CODE_LENGTH) return {};
  }
  return code.size() == LINK_CODE_LENGTH ? code : std::string();
}

std::string random_id() {
  const std::string h = tokens::hex(tokens::random_bytes(16));
  // A failed or short draw does not give 32 digits; the check also keeps the substr offsets below
  // in range.
  if (h.size() != 32) return {};
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string random_secret() { return tokens::hex(tokens::random_bytes(32)); }

nlohmann::ordered_json clean_lobby_config(const nlohmann::ordered_json& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!config.is_object()) return out;
  for (auto it = config.begin(); it != config.end(); ++it) {
    const nlohmann::ordered_json& v = it.value();
    if (it.key() == "bots") {
      // Truncated and clamped as a double before the cast, because casting an out-of-range double
      // to int is undefined: 3.9 gives 3, -2 gives 0 and 1e300 gives 8.
      if (v.is_number() && std::isfinite(v.get<double>()))
        out["bots"] = static_cast<int>(std::clamp(std::trunc(v.get<double>()), 0.0, double(LOBBY_BOTS_MAX)));
      continue;
    }
    const MatchConfigField* field = MatchConfig::find_field(it.key());
    if (!field) continue;
    const bool fits = field->type == FieldType::FLAG ? v.is_boolean()
                                                     : v.is_number() && std::isfinite(v.get<double>());
    // The value keeps its JSON kind, whole or real, which clamp_player_lobby_config looks at
    // later.
    if (fits) out[it.key()] = v;
  }
  return out;
}

const std::vector<LobbyRange>& player_lobby_ranges() {
  static const std::vector<LobbyRange> ranges = {
      {"match_countdown_s", 3.0, 600.0, false},
      {"match_results_s", 5.0, 600.0, false},
      {"end_on_timer_minutes", 1.0, 120.0, true},
      {"end_on_score", 10.0, 100000.0, true},
      {"bug_count", 0.0, 32.0, false},
      {"max_players", 1.0, FLEET_PLAYERS_MAX, false},
      {"match_min_players", 1.0, FLEET_PLAYERS_MAX, false},
      {"end_on_fledgling_count", 0.0, 100.0, false},
  };
  return ranges;
}

nlohmann::ordered_json clamp_player_lobby_config(const nlohmann::ordered_json& cleaned) {
  nlohmann::ordered_json out = cleaned;
  for (const LobbyRange& r : player_lobby_ranges()) {
    const auto it = out.find(r.field);
    if (it == out.end() || !it->is_number()) continue;
    const double v = it->get<double>();
    // Only an exact 0 counts as off; a timer of 0.5 or -5 minutes is raised to 1.
    if (r.zero_off && v == 0.0) continue;
    // A value between "off" and the lowest sound one means a short match, not none.
    const double kept = std::clamp(v, r.lo, r.hi);
    // Written back as the kind of number it was, so a whole setting does not turn into a real one.
    if (it->is_number_float()) *it = kept;
    else *it = static_cast<long long>(std::trunc(kept));
  }
  return out;
}

std::string check_operator_lobby_config(const nlohmann::ordered_json& raw) {
  struct Limit {
    const char* field;
    double hi;
  };
  static const Limit limits[] = {
      {"match_countdown_s", 86400.0},   {"match_results_s", 86400.0}, {"end_on_timer_minutes", 10080.0},
      {"end_on_score", 1e9},            {"bug_count", 1000.0},        {"max_players", FLEET_PLAYERS_MAX},
      {"match_min_players", FLEET_PLAYERS_MAX}, {"end_on_fledgling_count", 1000.0}, {"bots", LOBBY_BOTS_MAX},
  };
  // On a non-object, find reports every field as absent, so without this check such input would
  // pass as fine.
  if (!raw.is_object()) return "the quick-play settings are not a JSON object";
  for (const Limit& l : limits) {
    const auto it = raw.find(l.field);
    if (it == raw.end()) continue;
    // Fields with "players" in their name start at 1, the others at 0; a field added to the table
    // follows the same naming rule.
    const double lo = std::string_view(l.field).find("players") != std::string_view::npos ? 1.0 : 0.0;
    const bool number = it->is_number() && std::isfinite(it->get<double>());
    // `number` is tested first because get<double> throws on a string.
    if (!number || it->get<double>() < lo || it->get<double>() > l.hi)
      return strfmt("quick-play setting %s must be a number from %g to %g", l.field, lo, l.hi);
  }
  return {};
}

}  // namespace flink::backend
