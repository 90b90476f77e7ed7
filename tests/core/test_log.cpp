// Console lines as an operator reads them: a UTC time stamp and a level before the tagged
// text, and a warning that keeps coming folded into one count a minute.
#include "core/log.h"

#include <gtest/gtest.h>

using namespace flink;
using namespace std::chrono;

TEST(LogPrefix, IsAnIsoUtcTimeStampAndALevel) {
  // 2026-12-30T11:02:03.045Z
  const system_clock::time_point when{milliseconds(1798628523045LL)};
  EXPECT_EQ(log_prefix(LogLevel::Info, when), "2026-12-30T11:02:03.045Z INFO ");
  EXPECT_EQ(log_prefix(LogLevel::Warn, when), "2026-12-30T11:02:03.045Z WARN ");
  EXPECT_EQ(log_prefix(LogLevel::Error, when), "2026-12-30T11:02:03.045Z ERROR ");
}

TEST(LogPrefix, StrippingGivesBackTheTaggedText) {
  const struct {
    std::string line, text;
  } cases[] = {
      {"2026-12-30T11:02:03.045Z INFO [server] listening on udp/31000", "[server] listening on udp/31000"},
      {"2026-12-30T11:02:03.045Z ERROR [main] server failed to start — exiting", "[main] server failed to start — exiting"},
      {"2026-12-30T11:02:03.045Z INFO        X eat · G perch", "       X eat · G perch"},
      {"[server] no prefix", "[server] no prefix"},
      {"2026-12-30T11:02:03.045Z LOUD not a level", "2026-12-30T11:02:03.045Z LOUD not a level"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_log_prefix(c.line), c.text) << c.line;
}

TEST(RepeatFold, AWarningEveryTwoSecondsPrintsOnceAMinute) {
  RepeatFold fold;
  const RepeatFold::Clock::time_point t0{};
  std::vector<std::string> printed;
  for (int s = 0; s <= 240; s += 2)
    for (const std::string& l : fold.admit("backend unreachable", t0 + seconds(s))) printed.push_back(l);
  ASSERT_EQ(printed.size(), 5u);
  EXPECT_EQ(printed[0], "backend unreachable");
  for (size_t i = 1; i < printed.size(); ++i) EXPECT_EQ(printed[i], "backend unreachable … repeated 30 times");
}

TEST(RepeatFold, TextsFoldApartAndStopsAreCounted) {
  RepeatFold fold;
  const RepeatFold::Clock::time_point t0{};
  EXPECT_EQ(fold.admit("a", t0), std::vector<std::string>{"a"});
  EXPECT_EQ(fold.admit("b", t0 + seconds(1)), std::vector<std::string>{"b"});
  EXPECT_TRUE(fold.admit("a", t0 + seconds(2)).empty());
  EXPECT_TRUE(fold.admit("a", t0 + seconds(3)).empty());
  // A text that did not come again within the minute is shown plainly the next time.
  EXPECT_EQ(fold.admit("b", t0 + seconds(90)), std::vector<std::string>{"b"});
  EXPECT_EQ(fold.flush(), std::vector<std::string>{"a … repeated 2 times"});
  EXPECT_TRUE(fold.flush().empty());
}
