/*
 * Runs apply_match_args on option sets and small JSON files, then compares the resulting
 * MatchConfig and the exact log lines. Each test gets a new fixture with its own config, log
 * capture and scratch folder, so no settings or messages carry over between tests.
 */
#include "app/match_args.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace flink {
namespace {

namespace fs = std::filesystem;

class MatchArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which TearDown deletes whole.
    dir = fs::temp_directory_path() / ("flink-match-args-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before a test reads the path.
    std::ofstream(path) << text;
    return path;
  }

  fs::path dir;
  MatchConfig cfg;
  LogCapture log;
};

TEST_F(MatchArgs, DefaultsPrintTheMatchLine) {
  apply_match_args(cfg, {});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[main] match: 15 min, 1+ players, 5 s countdown"});
  EXPECT_EQ(cfg, MatchConfig{});
}

TEST_F(MatchArgs, LengthText) {
  // Zero and negative lengths mean no timer; below one minute the text is in seconds (0.25 gives
  // 15 s), above it in rounded minutes (2.6 gives 3 min).
  const struct { double minutes; const char* text; } cases[] = {
      {0.5, "30 s"}, {0.0, "no timer"}, {-3.0, "no timer"}, {2.0, "2 min"}, {1.0, "1 min"}, {0.25, "15 s"},
      {2.6, "3 min"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_length_text(c.minutes), c.text) << c.minutes;
  }
  apply_match_args(cfg, {.minutes = 0.5});
  EXPECT_TRUE(log.has_line("[main] match: 30 s, 1+ players, 5 s countdown"));
  EXPECT_EQ(cfg.end_on_timer_minutes, 0.5);
}

TEST_F(MatchArgs, FilesThatAreNoObjectChangeNothing) {
  const struct { const char* name; const char* text; } cases[] = {
      {"array.json", "[1, 2]"}, {"broken.json", "{\"max_players\": "}, {"empty.json", ""},
      {"number.json", "7"},     {"text.json", "max_players=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log, so without this front() and the line count would still see the
    // previous case.
    log.clear();
    const std::string path = file(c.name, c.text);
    MatchConfig local;
    apply_match_args(local, {.match_config = path});
    EXPECT_EQ(local, MatchConfig{});
    EXPECT_EQ(log.lines().front(), "[main] match config is not a JSON object: " + path);
    EXPECT_EQ(log.lines().size(), 2u);  // and the match line
  }
}

TEST_F(MatchArgs, MissingFileIsReportedAndMinutesStillApply) {
  const std::string path = (dir / "nope.json").string();
  apply_match_args(cfg, {.minutes = 2.0, .match_config = path});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[main] match config not found: " + path,
                                                   "[main] match: 2 min, 1+ players, 5 s countdown"}));
}

TEST_F(MatchArgs, ObjectFileAppliesAndMinutesWin) {
  const std::string path =
      file("m.json", R"({"end_on_timer_minutes": 3, "match_min_players": 2.7, "match_countdown_s": 3.4, "bots": 2})");
  // The option's 7 minutes beat the file's 3. The player minimum 2.7 is cut to 2, not rounded to
  // 3.
  apply_match_args(cfg, {.minutes = 7.0, .match_config = path});
  EXPECT_EQ(cfg.end_on_timer_minutes, 7.0);
  EXPECT_EQ(cfg.match_min_players, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[main] match settings from " + path,
                                                   "[main] match: 7 min, 2+ players, 3 s countdown"}));
}

TEST_F(MatchArgs, SandboxReplacesTheMatchLine) {
  apply_match_args(cfg, {.no_match = true});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[main] sandbox mode — no match flow (--no-match)"});
}

}  // namespace
}  // namespace flink
