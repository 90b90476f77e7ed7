/*
 * Builds complete HTML pages as strings and decodes posted forms. link_page, yards_page and
 * message_page each assemble a body and hand it to page, which adds the head, the style and the
 * footer. page escapes the title and domain but inserts the body as it stands, so the builders
 * must pass outside text through html_escape as it enters the body. Match reports are read through
 * helpers with fallbacks, so a missing or mistyped field shows a default instead of failing the
 * page.
 */
#include "web_pages.h"

#include "core/log.h"

#include <cmath>

namespace flink::backend {

namespace {

// Goes unescaped into the style element, so it must not contain a closing style tag.
// PAGE_SECURITY_POLICY allows inline styles only: a linked stylesheet, font or image would be
// blocked under it.
const char* const STYLE = R"css(
body { font: 16px/1.45 system-ui, sans-serif; margin: 0; background: #f4f7ef; color: #1d2a1a; }
main { max-width: 34rem; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.5rem; margin: .5rem 0 1rem; } h2 { font-size: 1.2rem; margin-top: 2rem; }
h3 { font-size: 1rem; margin: 0; }
label { display: block; margin: .8rem 0; font-weight: 600; }
input { display: block; box-sizing: border-box; width: 100%; font: inherit; padding: .55rem; margin-top: .25rem;
        border: 1px solid #8a9a80; border-radius: .4rem; background: #fff; }
button { font: inherit; padding: .6rem 1rem; margin: .3rem .4rem .3rem 0; border: 0; border-radius: .4rem;
         background: #3d6b2f; color: #fff; }
button.second { background: #6b7f5f; }
.error { background: #fbe3df; border-left: 4px solid #b3412e; padding: .6rem; }
.ok { background: #e1f3d8; border-left: 4px solid #3d6b2f; padding: .6rem; }
table { width: 100%; border-collapse: collapse; } th, td { text-align: left; padding: .4rem .3rem; }
tr + tr td { border-top: 1px solid #d5dccd; } td.n { text-align: right; white-space: nowrap; }
section { background: #fff; border-radius: .5rem; padding: .7rem; margin: .7rem 0; }
.meta { color: #5b6a52; font-size: .9rem; margin: .2rem 0 .4rem; } ol { margin: 0; padding-left: 1.4rem; }
footer { margin-top: 2rem; font-size: .9rem; }
)css";

// `title` and `domain` are plain text, and escaping them before the call would show doubled
// references. `body` is finished markup.
std::string page(const std::string& domain, const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + html_escape(title) + " · " + html_escape(domain) + "</title><style>" + STYLE +
         "</style></head><body><main>\n" + body +
         "<footer><a href=\"/link\">Link a headset</a> · <a href=\"/yards\">Yards and results</a></footer>"
         "\n</main></body></html>\n";
}

// Gives -1 for anything but a hexadecimal digit; url_decode tests for that before it combines two
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign, which is stored directly and so is not turned
      // into a space.
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      // Together with the loop's own step this passes the three characters of the escape.
      i += 2;
    } else {
      // A "%" without two hexadecimal digits after it also lands here, so "100%" stays whole.
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string json_text_or(const Json& obj, const char* key, const std::string& fallback) {
  // Only an object is searched; for other kinds end() leads to the fallback, just as an absent key
  // does.
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double json_number_or(const Json& obj, const char* key, double fallback) {
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input byte is looked at once, so the "&" of an inserted reference is not escaped again.
  // Bytes of multi-byte UTF-8 characters are 0x80 or more and match no case.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::map<std::string, std::string> decode_form(std::string_view body) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // `start` equals the size after a trailing "&"; substr then gives an empty pair, which is
  // skipped. The last pair sets `start` to size + 1, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // Splitting comes before decoding, so "%26" and "%3D" stay inside a name or value. Without
      // "=", `eq` is npos and the whole pair is the name.
      const std::string name = url_decode(pair.substr(0, eq));
      const std::string value = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
      out.emplace(name, value);
    }
    start = end + 1;
  }
  return out;
}

std::string link_page(const std::string& domain, const LinkPageState& st) {
  std::string body = "<h1>Link a headset</h1>\n";
  // `done` wins over `message`: a page for a successful link shows neither the error nor the form.
  if (st.done) {
    const std::string who = st.done->display_name.empty() ? std::string("The game account")
                                                          : "The game account “" + st.done->display_name + "”";
    body += "<p class=\"ok\" id=\"result\">Linked. " + html_escape(who) + " now belongs to " +
            html_escape(st.done->email) + ".</p>\n<p>Back in the game (headset or desktop), the account shows as "
            "linked the next time it signs in.</p>\n";
    return page(domain, "Linked", body);
  }
  body += "<p>In the game, choose “Link this headset to my " + html_escape(domain) +
          " account” (on the desktop “Link this game to my " + html_escape(domain) +
          " account”). It shows a code: sign in here, or create an account, and type that code.</p>\n";
  if (!st.message.empty()) body += "<p class=\"error\" id=\"result\" role=\"alert\">" + html_escape(st.message) + "</p>\n";
  // The e-mail and code are filled in again, the password is not. The code field takes 12
  // characters, which leaves room for the blanks and dashes that normalise_link_code strips. The
  // button pressed decides the value sent as `action`.
  body += "<form method=\"post\" action=\"/link\">\n"
          "<label>E-mail<input type=\"email\" name=\"email\" autocomplete=\"email\" required maxlength=\"254\" value=\"" +
          html_escape(st.email) +
          "\"></label>\n"
          "<label>Password<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required "
          "maxlength=\"128\"></label>\n"
          "<label>Code from the game<input name=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" "
          "spellcheck=\"false\" required maxlength=\"12\" value=\"" +
          html_escape(st.code) +
          "\"></label>\n"
          "<button name=\"action\" value=\"signin\">Sign in and link</button>"
          "<button class=\"second\" name=\"action\" value=\"create\">Create account and link</button>\n"
          "</form>\n";
  return page(domain, "Link a headset", body);
}

std::string yards_page(const std::string& domain, const Procedures::YardsView& view) {
  std::string body = "<h1>Open yards</h1>\n";
  if (view.yards.empty()) {
    body += "<p>No open yards right now. Start one from the game’s menu.</p>\n";
  } else {
    body += "<table><tr><th>Yard</th><th>Players</th><th>State</th></tr>\n";
    for (const LobbyRecord& y : view.yards) {
      body += "<tr><td>" + html_escape(y.name) + "</td><td class=\"n\">" +
              strfmt("%d / %d", y.players, y.max_players) + "</td><td>" +
              html_escape(y.match_state.empty() ? std::string("starting") : y.match_state) + "</td></tr>\n";
    }
    body += "</table>\n";
  }
  body += "<h2>Last results</h2>\n";
  if (view.matches.empty()) body += "<p>No finished matches yet.</p>\n";
  for (const MatchRecord& m : view.matches) {
    const double duration = json_number_or(m.report, "duration_s", 0.0);
    // The range is tested before the cast, because converting a NaN or huge double to int is
    // undefined; such durations show as 0:00. 3725.9 becomes 3725 and prints as 62:05.
    const int seconds = std::isfinite(duration) && duration > 0 && duration < 1e7 ? static_cast<int>(duration) : 0;
    body += "<section><h3>" + html_escape(m.lobby_name) + "</h3><p class=\"meta\">" +
            html_escape(json_text_or(m.report, "ended_at", "?")) + " UTC · " +
            strfmt("%d:%02d", seconds / 60, seconds % 60) + "</p><ol>";
    // `contains` comes first because [] on a const object must not be given a missing key; it is
    // also false when the report is not an object.
    const Json& players = m.report.contains("players") ? m.report["players"] : Json::array();
    int shown = 0;
    for (const Json& p : players) {
      // Only objects are counted, so stray values do not use up one of the eight places. Players
      // appear in the report's order, not sorted by score here.
      if (!p.is_object() || ++shown > 8) continue;
      const double score = json_number_or(p, "score", 0.0);
      const bool bot = p.contains("bot") && p["bot"].is_boolean() && p["bot"].get<bool>();
      body += "<li>" + html_escape(json_text_or(p, "name", "?")) + " — " +
              strfmt("%.0f", std::isfinite(score) ? score : 0.0) + (bot ? " (bot)" : "") + "</li>";
    }
    body += "</ol></section>\n";
  }
  return page(domain, "Yards", body);
}

std::string message_page(const std::string& domain, const std::string& title, const std::string& text) {
  // Escaped here for the heading; page escapes the raw title separately for the title element.
  return page(domain, title, "<h1>" + html_escape(title) + "</h1>\n<p class=\"error\" id=\"result\">" +
                                 html_escape(text) + "</p>\n");
}

}  // namespace flink::backend
