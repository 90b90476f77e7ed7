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

// What was wrong with a command line: the one line naming the first bad value and its
// accepted range (empty when every value was fine), and the options nobody knows.
struct ArgProblems {
  std::string error;  // "--port 31OO1: not a whole number from 0 to 65535"
  std::vector<std::string> unknown;  // arguments that start with '-' and are no option
};

// Examines every argument in turn. A valued option reads the argument right after it without
// consuming it (so "--name --bot" names the pilot "--bot" and also sets --bot). A number must
// be written whole (no trailing text; a whole option takes no fraction) and lie in its range,
// and a numeric option at the very end lacks its value: either is an error in `problems`, and
// the option keeps its earlier value. Unknown arguments are ignored (launchers pass their
// own); those starting with '-' are listed. A later option wins.
LaunchOptions parse_args(const std::vector<std::string>& args, ArgProblems* problems = nullptr);
// Same, from main()'s arguments (argv[0] is skipped).
LaunchOptions parse_args(int argc, const char* const* argv, ArgProblems* problems = nullptr);

// Strict numbers: the whole text, without white space; reals must be finite ("1e308" is,
// "1e999", "inf" and "nan" are not). False when the text is no such number.
bool parse_whole(const std::string& text, long long& out);
bool parse_real(const std::string& text, double& out);

// Lenient numbers: the longest numeric prefix after leading white space ("12abc" -> 12,
// " -3" -> -3, "abc" -> 0, "" -> 0). Whole numbers take only digits ("3.9" -> 3) and saturate at
// the int range; reals accept a fraction and exponent ("1.5e2x" -> 150) and saturate at the
// largest finite double; "inf" and "nan" are not numbers.
int lenient_int(const std::string& text);
double lenient_double(const std::string& text);

// One line per option, then the environment variables the program reads and the desktop
// controls, for --help.
std::string help_text();

}  // namespace flink
