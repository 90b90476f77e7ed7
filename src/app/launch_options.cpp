/*
 * Turns a command line into a LaunchOptions record by means of one static table whose rows pair an
 * option's spelling with a pointer to the member it fills. parse_args looks each argument up
 * there, sets flags, copies texts and hands numbers to read_number, which applies the strict
 * parsers and the row's range. help_text prints the same table, so one new row is both parsed and
 * listed. The lenient parsers stand apart from that path: they give a number for any text and
 * report no failure.
 */
#include "app/launch_options.h"

#include "core/match_config_ranges.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace flink {

namespace {

// Tells which of the four member pointers of an OptionSpec is set, and so which one may be
// dereferenced.
enum class Kind { FLAG, WHOLE, REAL, TEXT };

// One row of the table. The pointer that matches `kind` is set and the other three stay null. The
// builders below fill the fields by position, so reordering them means changing the builders too.
struct OptionSpec {
  const char* option;
  Kind kind;
  const char* value_name;
  const char* help;
  bool LaunchOptions::*flag = nullptr;
  std::optional<int> LaunchOptions::*whole = nullptr;
  std::optional<double> LaunchOptions::*real = nullptr;
  std::optional<std::string> LaunchOptions::*text = nullptr;
  FieldRange range{};  // numeric options
};

OptionSpec flag(const char* o, bool LaunchOptions::*m, const char* help) {
  return {o, Kind::FLAG, "", help, m};
}
// read_number casts an accepted value to int, so the bounds given here must themselves fit in an
// int.
OptionSpec whole(const char* o, std::optional<int> LaunchOptions::*m, const char* v, FieldRange r, const char* help) {
  return {o, Kind::WHOLE, v, help, nullptr, m, nullptr, nullptr, r};
}
OptionSpec real(const char* o, std::optional<double> LaunchOptions::*m, const char* v, FieldRange r, const char* help) {
  return {o, Kind::REAL, v, help, nullptr, nullptr, m, nullptr, r};
}

// Takes the limits from the match setting itself, so --minutes and that field accept the same
// values. The result of find_field is dereferenced at once, so the name must stay that of an
// existing field.
FieldRange timer_range() { return field_range(*MatchConfig::find_field("end_on_timer_minutes")); }
OptionSpec text(const char* o, std::optional<std::string> LaunchOptions::*m, const char* v, const char* help) {
  return {o, Kind::TEXT, v, help, nullptr, nullptr, nullptr, m};
}

// Built on the first call and kept for the rest of the run. The order of the rows is the order of
// the lines in the help.
const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = {
      flag("--server", &LaunchOptions::server, "run as dedicated match server"),
      flag("--fleet", &LaunchOptions::fleet, "run as dedicated server registered with the fleet"),
      text("--connect", &LaunchOptions::connect, "HOST[:PORT]", "join that server as a client"),
      whole("--port", &LaunchOptions::port, "N", {0, 65535}, "server: listening port (0: any free one); client: port when the target has none"),
      flag("--bot", &LaunchOptions::bot, "fly with the synthetic pilot (no lobby menu unless --quick)"),
      whole("--bots", &LaunchOptions::bots, "N", {0, 255}, "number of bots (local play 3, server 0)"),
      real("--phase", &LaunchOptions::phase, "SECONDS", {-1e6, 1e6}, "time offset of the synthetic pilot's motion"),
      real("--lag", &LaunchOptions::lag, "MS", {0, 10000}, "client: simulated round-trip delay"),
      real("--jitter", &LaunchOptions::jitter, "MS", {0, 10000}, "client: simulated jitter"),
      real("--loss", &LaunchOptions::loss, "PERCENT", {0, 100}, "client: simulated datagram loss"),
      real("--minutes", &LaunchOptions::minutes, "MINUTES", timer_range(), "match length (0: no timer)"),
      text("--match-config", &LaunchOptions::match_config, "PATH", "JSON file of match settings"),
      flag("--no-match", &LaunchOptions::no_match, "sandbox: no match flow"),
      real("--drain-after", &LaunchOptions::drain_after, "SECONDS", {0, 1e9}, "server: drain after that long (take no one new, finish the match, stop)"),
      whole("--metrics-port", &LaunchOptions::metrics_port, "N", {1, 65535}, "server: serve Prometheus metrics on that TCP port"),
      flag("--offline", &LaunchOptions::offline, "never open the lobby menu"),
      flag("--quick", &LaunchOptions::quick, "lobby menu starts quick play by itself"),
      text("--token", &LaunchOptions::token, "TEXT", "client: match token sent when joining"),
      text("--name", &LaunchOptions::name, "TEXT", "client: player name sent when joining (default bird)"),
      flag("--mute", &LaunchOptions::mute, "no sound at all (no audio device is opened)"),
      real("--volume", &LaunchOptions::volume, "PERCENT", {0, 100}, "master sound volume, 0 to 100 (default 100)"),
      flag("--help", &LaunchOptions::help, "print this list and quit"),
      flag("--version", &LaunchOptions::version, "print the version and the wire protocol and quit"),
      real("--quit-after", &LaunchOptions::quit_after, "SECONDS", {0, 1e9}, "quit after that much run time"),
      flag("--fast", &LaunchOptions::fast, "run ticks as fast as possible instead of in real time"),
      flag("--headless", &LaunchOptions::headless, "no window: use the headless display"),
  };
  return table;
}

// Skips leading white space and an optional sign; returns the index of the first digit candidate.
size_t skip_blank_and_sign(const std::string& s, bool& negative) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  negative = false;
  // Takes one sign at most: for "--5" the returned index points at the second '-', so the callers
  // find no digit and read 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  return i;
}

// Independent of the locale, and defined for negative char values, which std::isdigit must not be
// given unconverted.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Collects the magnitude in a long long and applies the sign afterwards: "99999999999" ends as
// INT_MAX and "-99999999999" as INT_MIN.
int lenient_int(const std::string& s) {
  bool negative = false;
  size_t i = skip_blank_and_sign(s, negative);
  long long v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    // The cap lies one above INT_MAX because the magnitude of INT_MIN, 2147483648, has to survive
    // until the sign is applied. Capping at each digit also keeps v * 10 far inside long long,
    // however long the text is.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;  // saturate early
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Finds the end of the numeric prefix by hand and converts just that slice. For "-1.5e2x" the sign
// is set aside, "1.5e2" converts to 150, and the result is -150.
double lenient_double(const std::string& s) {
  bool negative = false;
  const size_t start = skip_blank_and_sign(s, negative);
  size_t i = start;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." alone is not.
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when it carries digits ("2e" reads as 2).
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // j looks ahead and i moves only once a digit is found, so "2e+" leaves i at the 'e' and the
    // slice is "2".
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  const std::string num = s.substr(start, i - start);
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // from_chars uses this one code for too large and too small alike and leaves v untouched.
  // "1e999" becomes the largest double, "1e-999" becomes 0.
  if (ec == std::errc::result_out_of_range) {
    // Overflow saturates, underflow reads as zero; strtod tells the two apart.
    const double approx = std::strtod(num.c_str(), nullptr);
    v = std::isinf(approx) ? std::numeric_limits<double>::max() : 0.0;
  } else if (ec != std::errc()) {
    v = 0.0;
  }
  (void)ptr;
  return negative ? -v : v;
}

// `out` is meaningful only after true: "12abc" stores 12 and still returns false because text is
// left over.
bool parse_whole(const std::string& text, long long& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;  // from_chars takes '-' but not '+'
  auto [ptr, ec] = std::from_chars(b, e, out);
  // b != e turns down "" and a lone "+"; ptr == e turns down trailing text such as the ".5" of
  // "3.5".
  return b != e && ec == std::errc() && ptr == e;
}

bool parse_real(const std::string& text, double& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  // Only plain decimal notation: from_chars would also read "inf", "nan" and hex digits.
  for (const char* p = b; p != e; ++p)
    if (!(is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '-' || *p == '+')) return false;
  // The general format takes both "1500" and "1.5e3". Text that passes the character check but is
  // malformed, such as "1-2", stops early and fails on ptr == e.
  auto [ptr, ec] = std::from_chars(b, e, out, std::chars_format::general);
  return b != e && ec == std::errc() && ptr == e && std::isfinite(out);
}

namespace {

// A value as it may be echoed in the error line: short and without control characters.
std::string shown(const std::string& value) {
  std::string out;
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where char is
  // signed and so becoming '?'. The cut counts bytes, not characters.
  for (char c : value.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

// Reads a numeric option's value into `out`; the error line when it does not fit.
std::string read_number(const OptionSpec& o, const std::string* value, LaunchOptions& out) {
  // Built up front because both error lines below end with it.
  const std::string expected =
      std::string(o.kind == Kind::WHOLE ? "a whole number, " : "a number, ") + o.range.text();
  if (!value) return std::string("[main] ") + o.option + " needs a value: " + expected;
  if (o.kind == Kind::WHOLE) {
    long long v = 0;
    // The range is tested before narrowing: cast first, 4294967297 would commonly wrap to 1 and
    // pass as a port. A value outside the range falls through to the error line and leaves the
    // member as it was.
    if (parse_whole(*value, v) && o.range.holds(static_cast<double>(v))) {
      out.*(o.whole) = static_cast<int>(v);
      return {};
    }
  } else {
    double v = 0.0;
    if (parse_real(*value, v) && o.range.holds(v)) {
      out.*(o.real) = v;
      return {};
    }
  }
  return std::string("[main] ") + o.option + " " + shown(*value) + ": expected " + expected;
}

}  // namespace

LaunchOptions parse_args(const std::vector<std::string>& args, ArgProblems* problems) {
  LaunchOptions out;
  ArgProblems found;
  const auto& table = option_table();
  // Serves only to keep values off the unknown list. In "--phase -5" the "-5" is still looked up
  // as an option, matches none, and is not listed because it stands in a value position.
  bool is_value = false;  // args[i] follows a valued option
  for (size_t i = 0; i < args.size(); ++i) {
    const bool value_position = is_value;
    is_value = false;
    const OptionSpec* o = nullptr;
    for (const OptionSpec& spec : table)
      if (args[i] == spec.option) o = &spec;
    if (!o) {
      if (!value_position && !args[i].empty() && args[i][0] == '-') found.unknown.push_back(shown(args[i]));
      continue;
    }
    if (o->kind == Kind::FLAG) {
      out.*(o->flag) = true;
      // The member pointer identifies the row, so the implication does not depend on the option's
      // spelling.
      if (o->flag == &LaunchOptions::fleet) out.server = true;
      continue;
    }
    is_value = true;
    // Null when the option is the last argument; read_number turns that into the "needs a value"
    // line.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (o->kind == Kind::TEXT) {
      // Without a value a text option keeps what it had and reports nothing, unlike a numeric one.
      if (value) out.*(o->text) = *value;
      continue;
    }
    const std::string error = read_number(*o, value, out);
    // Success returns an empty string, so the first real error fills the slot and later ones are
    // dropped. Parsing goes on either way.
    if (found.error.empty()) found.error = error;
  }
  if (problems) *problems = std::move(found);
  return out;
}

LaunchOptions parse_args(int argc, const char* const* argv, ArgProblems* problems) {
  std::vector<std::string> args;
  // Constructing a string from a null pointer is undefined, so a null entry becomes "", which
  // matches no option and is not listed as unknown.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse_args(args, problems);
}

std::string help_text() {
  std::string out = "usage: flink [options]\n";
  for (const OptionSpec& o : option_table()) {
    std::string head = std::string("  ") + o.option;
    if (*o.value_name) head += std::string(" ") + o.value_name;
    // Pads the head so that descriptions start at column 28: "  --connect HOST[:PORT]" has 23
    // characters and gets five spaces. A head of 28 or more gets one space, so the two texts never
    // run together.
    if (head.size() < 28) head.resize(28, ' ');
    else head += ' ';
    out += head + o.help + "\n";
  }
  // Unlike the option lines, this text is not derived from the table and has to be edited by hand
  // when a variable or a key changes.
  out +=
      "environment:\n"
      "  FLINK_USER_DIR            folder of the player's settings, logs and device id\n"
      "                            (default $XDG_DATA_HOME/flink)\n"
      "  FLINK_APP_DIR             folder of the program's own files (default: beside it)\n"
      "  GAME_PORT                 server: listening port when --port is not given\n"
      "  METRICS_PORT              server: metrics page port when --metrics-port is not given\n"
      "  AGONES_SDK_HTTP_PORT      server: run as an Agones game server (its local SDK port)\n"
      "  NAKAMA_URL                fleet server: the lobby backend's address\n"
      "  NAKAMA_HTTP_KEY           fleet server: the backend's server-to-server key\n"
      "  PUBLIC_HOST               fleet server: the address players dial\n"
      "  FLEET_INSTANCE            fleet server: its name at the backend\n"
      "  SDL_VIDEODRIVER           offscreen: draw without a display\n"
      "  (players: NAKAMA_URL and NAKAMA_SERVER_KEY are read from server.cfg in the user\n"
      "  folder or .env in the program folder)\n"
      "desktop controls:\n"
      "  WASD move, Q/E yaw, R/Space climb, F/Shift sink, X strike/eat, C chirp,\n"
      "  G perch or grab (hold), V perch latch, Tab hover/acro, mouse head aim, Esc frees the mouse\n";
  return out;
}

}  // namespace flink
