#include "app/launch_options.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace flink {

namespace {

enum class Kind { FLAG, WHOLE, REAL, TEXT };

struct OptionSpec {
  const char* option;
  Kind kind;
  const char* value_name;
  const char* help;
  bool LaunchOptions::*flag = nullptr;
  std::optional<int> LaunchOptions::*whole = nullptr;
  std::optional<double> LaunchOptions::*real = nullptr;
  std::optional<std::string> LaunchOptions::*text = nullptr;
};

OptionSpec flag(const char* o, bool LaunchOptions::*m, const char* help) {
  return {o, Kind::FLAG, "", help, m};
}
OptionSpec whole(const char* o, std::optional<int> LaunchOptions::*m, const char* v, const char* help) {
  return {o, Kind::WHOLE, v, help, nullptr, m};
}
OptionSpec real(const char* o, std::optional<double> LaunchOptions::*m, const char* v, const char* help) {
  return {o, Kind::REAL, v, help, nullptr, nullptr, m};
}
OptionSpec text(const char* o, std::optional<std::string> LaunchOptions::*m, const char* v, const char* help) {
  return {o, Kind::TEXT, v, help, nullptr, nullptr, nullptr, m};
}

const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = {
      flag("--server", &LaunchOptions::server, "run as dedicated match server"),
      flag("--fleet", &LaunchOptions::fleet, "run as dedicated server registered with the fleet"),
      text("--connect", &LaunchOptions::connect, "HOST[:PORT]", "join that server as a client"),
      whole("--port", &LaunchOptions::port, "N", "server: listening port; client: port when the target has none"),
      flag("--bot", &LaunchOptions::bot, "fly with the synthetic pilot (no lobby menu unless --quick)"),
      whole("--bots", &LaunchOptions::bots, "N", "number of bots (local play 3, server 0)"),
      real("--phase", &LaunchOptions::phase, "SECONDS", "time offset of the synthetic pilot's motion"),
      real("--lag", &LaunchOptions::lag, "MS", "client: simulated round-trip delay"),
      real("--jitter", &LaunchOptions::jitter, "MS", "client: simulated jitter"),
      real("--loss", &LaunchOptions::loss, "PERCENT", "client: simulated datagram loss"),
      real("--minutes", &LaunchOptions::minutes, "MINUTES", "match length (0 or less: no timer)"),
      text("--match-config", &LaunchOptions::match_config, "PATH", "JSON file of match settings"),
      flag("--no-match", &LaunchOptions::no_match, "sandbox: no match flow"),
      real("--drain-after", &LaunchOptions::drain_after, "SECONDS", "server: drain after that long (take no one new, finish the match, stop)"),
      whole("--metrics-port", &LaunchOptions::metrics_port, "N", "server: serve Prometheus metrics on that TCP port"),
      flag("--offline", &LaunchOptions::offline, "never open the lobby menu"),
      flag("--quick", &LaunchOptions::quick, "lobby menu starts quick play by itself"),
      text("--token", &LaunchOptions::token, "TEXT", "client: match token sent when joining"),
      text("--name", &LaunchOptions::name, "TEXT", "client: player name sent when joining (default bird)"),
      flag("--mute", &LaunchOptions::mute, "no sound at all (no audio device is opened)"),
      real("--volume", &LaunchOptions::volume, "PERCENT", "master sound volume, 0 to 100 (default 100)"),
      flag("--help", &LaunchOptions::help, "print this list and quit"),
      flag("--version", &LaunchOptions::version, "print the version and the wire protocol and quit"),
      real("--quit-after", &LaunchOptions::quit_after, "SECONDS", "quit after that much run time"),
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
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int lenient_int(const std::string& s) {
  bool negative = false;
  size_t i = skip_blank_and_sign(s, negative);
  long long v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;  // saturate early
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double lenient_double(const std::string& s) {
  bool negative = false;
  const size_t start = skip_blank_and_sign(s, negative);
  size_t i = start;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when it carries digits ("2e" reads as 2).
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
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

LaunchOptions parse_args(const std::vector<std::string>& args) {
  LaunchOptions out;
  const auto& table = option_table();
  for (size_t i = 0; i < args.size(); ++i) {
    for (const OptionSpec& o : table) {
      if (args[i] != o.option) continue;
      if (o.kind == Kind::FLAG) {
        out.*(o.flag) = true;
        if (o.flag == &LaunchOptions::fleet) out.server = true;
        break;
      }
      if (i + 1 >= args.size()) break;  // no value: the option is ignored
      const std::string& value = args[i + 1];
      switch (o.kind) {
        case Kind::WHOLE: out.*(o.whole) = lenient_int(value); break;
        case Kind::REAL: out.*(o.real) = lenient_double(value); break;
        case Kind::TEXT: out.*(o.text) = value; break;
        case Kind::FLAG: break;
      }
      break;
    }
  }
  return out;
}

LaunchOptions parse_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse_args(args);
}

std::string help_text() {
  std::string out = "usage: flink [options]\n";
  for (const OptionSpec& o : option_table()) {
    std::string head = std::string("  ") + o.option;
    if (*o.value_name) head += std::string(" ") + o.value_name;
    if (head.size() < 28) head.resize(28, ' ');
    else head += ' ';
    out += head + o.help + "\n";
  }
  return out;
}

}  // namespace flink
