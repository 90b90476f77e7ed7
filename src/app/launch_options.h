// The command line of the one program that is local game, dedicated server and client.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace flink {

// What the command line said. A flag is true only when its option was given; a valued option is
// empty unless given (with a value), so "given" is always explicit.
struct LaunchOptions {
  bool server = false;                      // --server, also set by --fleet
  bool fleet = false;                       // --fleet
  std::optional<std::string> connect{};       // --connect HOST[:PORT]
  std::optional<int> port{};                  // --port N
  bool bot = false;                         // --bot
  std::optional<int> bots{};                  // --bots N
  std::optional<double> phase{};              // --phase SECONDS
  std::optional<double> lag{};                // --lag MS
  std::optional<double> jitter{};             // --jitter MS
  std::optional<double> loss{};               // --loss PERCENT
  std::optional<double> minutes{};            // --minutes MINUTES
  std::optional<std::string> match_config{};  // --match-config PATH
  bool no_match = false;                    // --no-match
  // Running a server as a service.
  std::optional<double> drain_after{};        // --drain-after SECONDS
  std::optional<int> metrics_port{};          // --metrics-port N
  bool offline = false;                     // --offline
  bool quick = false;                       // --quick
  std::optional<std::string> token{};         // --token TEXT
  std::optional<std::string> name{};          // --name TEXT
  // Sound, kept out of the player's settings file.
  bool mute = false;                        // --mute
  std::optional<double> volume{};             // --volume PERCENT
  // Development and tooling.
  bool help = false;                        // --help
  bool version = false;                     // --version
  std::optional<double> quit_after{};         // --quit-after SECONDS
  bool fast = false;                        // --fast
  bool headless = false;                    // --headless

  bool operator==(const LaunchOptions&) const = default;
};

// Examines every argument in turn. A valued option reads the argument right after it without
// consuming it (so "--name --bot" names the pilot "--bot" and also sets --bot); one at the very
// end has no value and is ignored. Unknown arguments are ignored; a later option wins.
LaunchOptions parse_args(const std::vector<std::string>& args);
// Same, from main()'s arguments (argv[0] is skipped).
LaunchOptions parse_args(int argc, const char* const* argv);

// Lenient numbers: the longest numeric prefix after leading white space ("12abc" -> 12,
// " -3" -> -3, "abc" -> 0, "" -> 0). Whole numbers take only digits ("3.9" -> 3) and saturate at
// the int range; reals accept a fraction and exponent ("1.5e2x" -> 150) and saturate at the
// largest finite double; "inf" and "nan" are not numbers.
int lenient_int(const std::string& text);
double lenient_double(const std::string& text);

// One line per option, for --help.
std::string help_text();

}  // namespace flink
