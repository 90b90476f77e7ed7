/*
 * Checks how match statistics turn into scores, deltas, ranked rows, JSON and text lines, and how
 * old match logs are pruned. Statistics records are ordered JSON, so key order and the integer or
 * floating kind of a value are part of what is compared. Each test calls one step directly with
 * hand-made records; the folder test works on real files in the per-user folder and sets their
 * ages itself.
 */
#include "sim/match_log.h"
#include "sim/match_report.h"
#include "sim/match_scoring.h"

#include "core/log.h"
#include "core/platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace flink {
namespace {

using nlohmann::ordered_json;

// Doubles become JSON floats and ints become JSON integers, in this insertion order. The delta and
// row tests expect exactly these kinds and this order.
StatsRecord stats(double dmg, double fed, double feeder, double unc, int bugs, int kos, int fledglings = 0) {
  return ordered_json{{"damage_dealt", dmg}, {"fed", fed},   {"feeder_s", feeder},       {"uncontested_feeder_s", unc},
                      {"aura_drained", 0.0}, {"bugs", bugs}, {"kos_dealt", kos},         {"times_kod", 0},
                      {"fledglings", fledglings}};
}

TEST(MatchScoring, ScoreWeighsEachScoredStatistic) {
  MatchConfig defaults;
  MatchConfig all_ones;
  // Each weight fills its own decimal place, so a record of ones scores 1000 + 100 + 10 + 1 + 0.1
  // + 0.01 = 1111.11, and a weight skipped or applied twice shows in its digit.
  all_ones.score_per_fledgling = 1000.0;
  all_ones.score_per_uncontested_feeder_s = 100.0;
  all_ones.score_per_damage_dealt = 10.0;
  all_ones.score_per_feed_amount = 1.0;
  all_ones.score_per_bug_caught = 0.1;
  all_ones.score_per_ko_dealt = 0.01;
  struct Case {
    const char* what;
    StatsRecord stats;
    const MatchConfig& cfg;
    double score;
  };
  // The default weights follow from these rows: 10 damage gives 5 and 8 fed gives 4, so both weigh
  // 0.5. In the first row that leaves 30 - 20 = 10 points for 10 uncontested seconds.
  const Case cases[] = {
      {"defaults: 40 damage and 10 s uncontested", stats(40, 0, 0, 10, 0, 0), defaults, 30.0},
      {"defaults: bugs and KOs weigh nothing", stats(0, 0, 0, 0, 5, 3), defaults, 0.0},
      {"defaults: fed half, feeder_s unscored", stats(0, 8, 99, 0, 0, 0), defaults, 4.0},
      {"defaults: a fledgling", stats(0, 0, 0, 0, 0, 0, 1), defaults, 100.0},
      {"every weight in its own digit", stats(1, 1, 7, 1, 1, 1, 1), all_ones, 1111.11},
      {"missing keys count 0", ordered_json{{"damage_dealt", 10.0}}, defaults, 5.0},
      {"not an object", ordered_json::array(), defaults, 0.0},
      {"a text value counts 0", ordered_json{{"fed", "12"}}, defaults, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(score_of(c.stats, c.cfg), c.score, 1e-9) << c.what;
}

TEST(MatchScoring, DeltaKeepsKindsAndCountsMissingBaselineAsZero) {
  StatsRecord current = stats(50.5, 3.0, 2.0, 1.0, 4, 2);
  // Keys absent here keep their full current value, such as fed at 3.0, while bugs become 4 - 1 =
  // 3.
  StatsRecord baseline = ordered_json{{"damage_dealt", 10.5}, {"bugs", 1}};
  StatsRecord d = stats_delta(current, baseline);
  // Same keys, same order as the current record.
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"damage_dealt", "fed", "feeder_s", "uncontested_feeder_s", "aura_drained",
                                            "bugs", "kos_dealt", "times_kod", "fledglings"}));
  // The kind is checked apart from the value because get<double>() also converts integers.
  EXPECT_TRUE(d["damage_dealt"].is_number_float());
  EXPECT_DOUBLE_EQ(d["damage_dealt"].get<double>(), 40.0);
  EXPECT_DOUBLE_EQ(d["fed"].get<double>(), 3.0);
  EXPECT_TRUE(d["bugs"].is_number_integer());
  EXPECT_EQ(d["bugs"].get<int>(), 3);
  EXPECT_EQ(d["kos_dealt"].get<int>(), 2);
  EXPECT_TRUE(d["fledglings"].is_number_integer());
  EXPECT_TRUE(stats_delta(ordered_json("junk"), baseline).empty());
}

TEST(MatchScoring, WeightsDictListsTheEndAndScoreSettingsInOrder) {
  MatchConfig cfg;
  cfg.end_on_fledgling_count = 3;
  cfg.end_on_score = 250.0;
  ordered_json w = weights_dict(cfg);
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"end_on_timer_minutes", "end_on_fledgling_count", "end_on_score",
                                            "score_per_fledgling", "score_per_uncontested_feeder_s",
                                            "score_per_damage_dealt", "score_per_feed_amount",
                                            "score_per_bug_caught", "score_per_ko_dealt"}));
  EXPECT_EQ(w["end_on_fledgling_count"], 3);
  EXPECT_TRUE(w["end_on_fledgling_count"].is_number_integer());
  EXPECT_DOUBLE_EQ(w["end_on_timer_minutes"].get<double>(), 15.0);
  EXPECT_DOUBLE_EQ(w["end_on_score"].get<double>(), 250.0);
  EXPECT_DOUBLE_EQ(w["score_per_fledgling"].get<double>(), 100.0);
}

TEST(MatchScoring, RankingIsHighestFirstAndStableAmongEquals) {
  std::vector<ResultRow> rows;
  // NaN compares false with every number, so a plain greater-than is no valid sort order here; the
  // ranking must treat NaN separately.
  const double scores[] = {5.0, 20.0, 5.0, std::nan(""), 20.0, -1.0};
  for (int i = 0; i < 6; ++i) rows.push_back(ResultRow{i, "b", scores[i], StatsRecord::object()});
  rank_results(rows);
  std::vector<int> ids;
  for (const ResultRow& r : rows) ids.push_back(r.id);
  // The 20s keep their input order (1, 4), as do the 5s (0, 2); then come -1 and, last, NaN.
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 0, 2, 5, 3}));
}

TEST(MatchScoring, RowDictHasIdNameScoreStats) {
  ResultRow r{7, "bot 3", 12.5, stats(1, 2, 3, 4, 5, 6)};
  ordered_json d = result_row_to_dict(r);
  // dump() keeps the .0 of whole floats, so this text pins the value kinds as well as the key
  // order.
  EXPECT_EQ(d.dump(), R"({"id":7,"name":"bot 3","score":12.5,"stats":{"damage_dealt":1.0,"fed":2.0,"feeder_s":3.0,)"
                      R"("uncontested_feeder_s":4.0,"aura_drained":0.0,"bugs":5,"kos_dealt":6,"times_kod":0,)"
                      R"("fledglings":0}})");
  EXPECT_EQ(results_to_dict({}).dump(), "[]");
}

TEST(MatchLogText, SortsKeysIndentsByTwoAndDropsWholeFractions) {
  // Keys go in unsorted at both levels. Whole numbers such as -2.0 and 2^52 lose their fraction,
  // but 1e300 stays in exponent form.
  ordered_json v = {{"zeta", 30.0},
                    {"alpha", ordered_json{{"b", 0.05}, {"a", -2.0}, {"c", 1e300}}},
                    {"list", ordered_json::array({1.5, 2.0, ordered_json::object(), ordered_json::array()})},
                    {"name", "x\"y"},
                    {"flag", true},
                    {"none", nullptr},
                    {"big", 4503599627370496.0}};
  EXPECT_EQ(match_json_text(v), R"({
  "alpha": {
    "a": -2,
    "b": 0.05,
    "c": 1e+300
  },
  "big": 4503599627370496,
  "flag": true,
  "list": [
    1.5,
    2,
    {},
    []
  ],
  "name": "x\"y",
  "none": null,
  "zeta": 30
})");
}

TEST(MatchLogText, InvalidUtf8NameIsReplacedNotFatal) {
  // The byte 0xff cannot occur in valid UTF-8, and the JSON library's dump() throws on it by
  // default.
  std::string text = match_json_text(ordered_json{{"name", std::string("bad\xff")}});
  EXPECT_NE(text.find("bad"), std::string::npos);
  EXPECT_EQ(text.find('\xff'), std::string::npos);
}

TEST(MatchLogText, FileNameTakesStampAndNumber) {
  // Colons become dashes because Windows does not allow them in file names.
  EXPECT_EQ(match_log_file_name("2031-04-05T06:07:08", 12), "match-2031-04-05T06-07-08-12.json");
}

TEST(MatchLogFolder, KeepsTheNewestLogsOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(user_dir()) / "kept-logs";
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 5; ++i) {
    const fs::path old = dir / match_log_file_name("2031-01-01T00:00:00", i);
    std::ofstream(old) << "{}";
    // Files written in one loop could share a timestamp, so ages are set by hand: log 1 is 9 hours
    // old and log 5 is 5 hours old.
    fs::last_write_time(old, now - std::chrono::hours(10 - i));
  }
  // This file is newer than the old logs but not named like one, so it must neither be deleted nor
  // take up a kept place.
  std::ofstream(dir / "notes.json") << "mine";
  LogCapture log;
  // The limit of 3 includes the file being written: 6 stays with 5 and 4, and 1 to 3 go.
  ASSERT_TRUE(write_match_log(dir.string(), "2031-01-02T00:00:00", 6, ordered_json::object(), 3));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"match-2031-01-01T00-00-00-4.json", "match-2031-01-01T00-00-00-5.json",
                                            "match-2031-01-02T00-00-00-6.json", "notes.json"}));
}

TEST(MatchReport, ResultLinesFollowTheFixedColumns) {
  std::vector<ResultRow> rows = {
      {0, "you", 30.0, stats(40, 0, 0, 10, 0, 0)},
      {3, "a very long bird name", 7.25, stats(1.25, 12.5, 123.45, 0.04, 2, 11)},
      {4, "Grünfink", -3.0, stats(0, 0, 0, 0, 0, 0)},
  };
  // Places count positions, not ids: ids 0, 3 and 4 print as 1, 2 and 3.
  std::vector<std::string> lines = match_results_lines(2, 180.4, rows);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[match] --- results (match 2, 180 s) ---");
  EXPECT_EQ(lines[1],
            "[match]  1. you             30.0 pts | dmg   40.0 | fed    0.0 | feeder   0.0 s ( 10.0 unc.) | KOs 0 | bugs 0");
  // 7.25 and 1.25 are exact in binary, so they are true ties and round to the even digit, while
  // 123.45 is stored slightly high and gives 123.5. Names are padded to 12 characters; a longer
  // one is printed whole and pushes the columns right.
  EXPECT_EQ(lines[2],
            "[match]  2. a very long bird name     7.2 pts | dmg    1.2 | fed   12.5 | feeder 123.5 s (  0.0 unc.) | KOs 11 | bugs 2");
  // Padding counts characters, not bytes.
  EXPECT_EQ(lines[3],
            "[match]  3. Grünfink        -3.0 pts | dmg    0.0 | fed    0.0 | feeder   0.0 s (  0.0 unc.) | KOs 0 | bugs 0");
  EXPECT_EQ(match_results_lines(1, 0.0, {}), std::vector<std::string>{"[match] --- results (match 1, 0 s) ---"});
}

}  // namespace
}  // namespace flink
