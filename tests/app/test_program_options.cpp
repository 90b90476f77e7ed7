// The real program's command line: a value that does not parse whole or lies outside its range
// stops it at once with exit status 2 and one line naming the option and the accepted range;
// an unknown option only warns.
#include "child_process.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using testing::ChildProcess;

// Worked out once, before the tests run, and used as the first argument of every child process
// below.
const std::string FLINK = testing::flink_program();

TEST(ProgramOptions, BadValuesStopTheProgramWithOneLineAndExitStatusTwo) {
  // A value is whatever follows the option, even when it starts with dashes: `--phase --lag 5`
  // reports `--lag` as the bad value. An option in last place has nothing to take and gets the
  // separate "needs a value" wording. 1e-300 is above zero but below 0.01, so it falls into the
  // gap in the range of `--minutes`.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--server", "--port", "31OO1"}, "[main] --port 31OO1: expected a whole number, 0 to 65535"},
      {{"--server", "--port", "70000"}, "[main] --port 70000: expected a whole number, 0 to 65535"},
      {{"--server", "--port"}, "[main] --port needs a value: a whole number, 0 to 65535"},
      {{"--server", "--bots", "2.5"}, "[main] --bots 2.5: expected a whole number, 0 to 255"},
      {{"--bots", "-2"}, "[main] --bots -2: expected a whole number, 0 to 255"},
      {{"--minutes", "abc"}, "[main] --minutes abc: expected a number, 0 or 0.01 to 10080"},
      {{"--minutes", "-5"}, "[main] --minutes -5: expected a number, 0 or 0.01 to 10080"},
      {{"--minutes", "1e308"}, "[main] --minutes 1e308: expected a number, 0 or 0.01 to 10080"},
      {{"--minutes", "1e-300"}, "[main] --minutes 1e-300: expected a number, 0 or 0.01 to 10080"},
      {{"--minutes", "nan"}, "[main] --minutes nan: expected a number, 0 or 0.01 to 10080"},
      {{"--volume", "500"}, "[main] --volume 500: expected a number, 0 to 100"},
      {{"--loss", "1e999"}, "[main] --loss 1e999: expected a number, 0 to 100"},
      {{"--lag", "0x10"}, "[main] --lag 0x10: expected a number, 0 to 10000"},
      {{"--phase", "--lag", "5"}, "[main] --phase --lag: expected a number, -1000000 to 1000000"},
      {{"--quit-after", "2s"}, "[main] --quit-after 2s: expected a number, 0 to 1000000000"},
      // The first bad value is the one reported.
      {{"--bots", "x", "--port", "y"}, "[main] --bots x: expected a whole number, 0 to 255"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{FLINK, "--headless", "--offline"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess p(argv);
    EXPECT_EQ(p.wait_exit(20000), 2) << c.line << "\n" << p.output();
    // This must be an ASSERT, since the next check indexes the first line. It also proves that
    // start-up printed nothing else before stopping.
    ASSERT_EQ(p.lines().size(), 1u) << p.output();
    // Only a substring is required, so the logger may put text around the message.
    EXPECT_NE(p.lines()[0].find(c.line), std::string::npos) << p.output();
  }
}

TEST(ProgramOptions, AnUnknownOptionWarnsAndIsIgnored) {
  // `--quit-after 0.1` makes the program end by itself, so exit status 0 means a normal run after
  // the warning. The unknown option is followed by an address, which must not bring the run down
  // either.
  ChildProcess p({FLINK, "--headless", "--offline", "--fast", "--quit-after", "0.1", "--conect", "127.0.0.1"});
  EXPECT_EQ(p.wait_exit(30000), 0) << p.output();
  EXPECT_TRUE(p.wait_for_text("[main] unknown option --conect ignored (--help lists them)", 1)) << p.output();
  // Checked after the exit: no client line appeared, so the address behind the misspelt option
  // started no connection.
  EXPECT_FALSE(p.wait_for_text("[client]", 1)) << p.output();
}

}  // namespace
}  // namespace flink
