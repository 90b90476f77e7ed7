/*
 * Pins how command-line arguments and loosely written numbers become launch settings, and which
 * options the help text lists. Argument lists go through parse_args, and the whole result is
 * compared with a LaunchOptions that names just the fields differing from the defaults. Unknown
 * options come back separately through ArgProblems and do not count as an error. The number
 * readers are also tested alone, where bad text gives zero and overflow gives the nearest limit.
 * The tests share no state.
 */
#include "app/launch_options.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <sstream>

namespace flink {
namespace {

// The brackets keep argument borders visible in a failure trace: a value with a space reads [a b],
// and an empty one reads [].
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(LaunchOptions, ParseCases) {
  // An option that takes a value takes the next argument even if it looks like an option, and that
  // argument is still read as a flag: "--name --bot" sets both. The last repeat wins, and a final
  // "--token" without a value leaves the earlier one. Flags match exactly, so "--server=1" sets
  // nothing.
  const struct { std::vector<std::string> args; LaunchOptions expected; } cases[] = {
      {{}, {}},
      {{"--server"}, {.server = true}},
      {{"--fleet"}, {.server = true, .fleet = true}},
      {{"--name", "--bot"}, {.bot = true, .name = "--bot"}},
      {{"--port", "1", "--port", "2"}, {.port = 2}},
      {{"--port", "0", "--bots", "+7"}, {.port = 0, .bots = 7}},
      {{"--jitter", "1e2", "--loss", "3.5", "--minutes", "0.5", "--phase", "-2"},
       {.phase = -2.0, .jitter = 100.0, .loss = 3.5, .minutes = 0.5}},
      {{"--connect", "example.org:4000", "--token", "a.b", "--match-config", "m.json"},
       {.connect = "example.org:4000", .match_config = "m.json", .token = "a.b"}},
      {{"--no-match", "--offline", "--quick", "--bot"},
       {.bot = true, .no_match = true, .offline = true, .quick = true}},
      {{"server", "-server", "--SERVER", "--server=1", "--verbose"}, {}},
      {{"--token", "x", "--token"}, {.token = "x"}},
      {{"--help", "--quit-after", "2.5", "--fast", "--headless", "--volume", "100"},
       {.volume = 100.0, .help = true, .quit_after = 2.5, .fast = true, .headless = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ArgProblems problems;
    const LaunchOptions got = parse_args(c.args, &problems);
    EXPECT_EQ(got, c.expected);
    // Spot the field on failure; operator== alone says only "differs".
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(problems.error, "");
  }
}

TEST(LaunchOptions, UnknownOptionsAreListedButNotTheirValues) {
  ArgProblems problems;
  const LaunchOptions o = parse_args({"--headless", "--conect", "127.0.0.1", "-psn_0_1", "--name", "--x", "play"}, &problems);
  EXPECT_EQ(problems.error, "");
  EXPECT_EQ(problems.unknown, (std::vector<std::string>{"--conect", "-psn_0_1"}));
  EXPECT_TRUE(o.headless);
  EXPECT_FALSE(o.connect.has_value());
}

TEST(LaunchOptions, ArgvSkipsTheProgramName) {
  // The first entry stands where the program name goes, so "--server" there must not switch the
  // server on.
  const char* argv[] = {"--server", "--bots", "4"};
  const LaunchOptions o = parse_args(3, argv);
  EXPECT_FALSE(o.server);
  EXPECT_EQ(o.bots, 4);
}

TEST(LaunchOptions, LenientWholeNumbers) {
  // Reading stops at the first character that does not fit, so "3.9" gives 3 and "0x10" gives 0.
  // Numbers too large for an int end at its limits and do not wrap.
  const struct { const char* text; int value; } cases[] = {
      {"12", 12},   {"12abc", 12}, {"abc", 0},    {"", 0},
      {" 42", 42},  {"+7", 7},     {"-0", 0},     {"3.9", 3},
      {"-", 0},     {"0x10", 0},   {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_int(c.text), c.value) << c.text;
  }
}

TEST(LaunchOptions, LenientReals) {
  // The result is finite for all of these: "inf", "nan" and hexadecimal, which strtod would
  // accept, read as zero, and overflow stops at DBL_MAX. An exponent without digits is dropped, so
  // "2e+" is 2.
  const struct { const char* text; double value; } cases[] = {
      {"12", 12.0},    {"2.5min", 2.5}, {"abc", 0.0},   {"", 0.0},     {".5", 0.5},
      {"-.5", -0.5},   {"1.5e2x", 150}, {"2e", 2.0},    {"2e+", 2.0},  {"1E-2", 0.01},
      {"inf", 0.0},    {"nan", 0.0},    {"0x10", 0.0},  {".", 0.0},    {"1e999", DBL_MAX},
      {"-1e999", -DBL_MAX}, {"1e-999", 0.0}, {" 0.1", 0.1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_double(c.text), c.value) << c.text;
  }
}

TEST(LaunchOptions, HelpListsEveryOptionOnItsOwnLine) {
  const char* options[] = {"--server", "--fleet",  "--connect", "--port",         "--bot",      "--bots",
                           "--phase",  "--lag",    "--jitter",  "--loss",         "--minutes",  "--match-config",
                           "--no-match", "--offline", "--quick", "--token",       "--name",     "--help",
                           "--quit-after", "--fast", "--headless"};
  EXPECT_NE(help_text().find("  FLINK_USER_DIR "), std::string::npos);
  EXPECT_NE(help_text().find("  GAME_PORT "), std::string::npos);
  EXPECT_NE(help_text().find("WASD move"), std::string::npos);
  std::istringstream in(help_text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const char* o : options) {
    int found = 0;
    for (const auto& line : lines) {
      // Finding the text at position 0 means the line starts with it. The space after the name
      // keeps "--bot" from also matching the line of "--bots", which would make the count two.
      if (line.rfind(std::string("  ") + o + " ", 0) == 0) ++found;
    }
    EXPECT_EQ(found, 1) << o;
  }
}

}  // namespace
}  // namespace flink
