/*
 * Drives a match through WARMUP, COUNTDOWN, LIVE and ENDED and back, and checks what the director
 * does on the way: seating and resetting birds, opening input, ranking results, writing the log
 * file and sending signals. Yard builds the scene; a case then edits the shared config, registers
 * birds and advances time, through the tree when the birds should tick too, or by the director's
 * own step when exact times matter. Score comes from what a bird gathers while live and
 * registered. The log folder is shared between cases, so those that count its files clear it
 * first.
 */
#include "sim/match_director.h"

#include "core/log.h"
#include "engine/node3d.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/match_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include "std_regex.h"
#include <string>
#include <vector>

namespace flink {
namespace {

namespace fs = std::filesystem;
using State = MatchDirector::State;

// A yard with fountain seats, the director first and birds after it, all sharing one config.
struct Yard {
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  // The tree owns the director and the birds; these raw pointers go stale once a node is removed
  // from it.
  MatchDirector* director = nullptr;
  std::vector<Bird*> birds;

  explicit Yard(int seats = 4) {
    for (int i = 0; i < seats; ++i) {
      auto* seat = tree.root()->emplace_child<Node3D>("Seat");
      // Seats stand 0.5 m apart, which CountdownResetsAndSeatsEveryBird relies on to tell two
      // seats from one.
      seat->set_position(Vec3(0.5 * i, 0.6, 0.0));
      seat->add_to_group("perch");
      seat->add_to_group("fountain");
    }
    director = tree.root()->emplace_child<MatchDirector>();
    // The director and the birds hold the same record, so a case can still change y.cfg after the
    // yard is built.
    director->config = cfg;
  }
  Bird* add_bird(const Vec3& at = Vec3(3.0, 2.0, 3.0)) {
    Bird* b = tree.root()->emplace_child<Bird>(cfg);
    b->set_position(at);
    birds.push_back(b);
    return b;
  }
  // Ticks the tree until `pred` holds; returns the ticks taken, or -1 after `limit`.
  template <typename Pred>
  int step_until(Pred pred, int limit) {
    for (int i = 1; i <= limit; ++i) {
      // The predicate is tested after a tick, so success returns at least 1 and callers can assert
      // a result above 0.
      tree.step();
      if (pred()) return i;
    }
    return -1;
  }
};

// With the error code, a folder that does not exist gives an empty list instead of an exception.
// Directory order is unspecified; sorting by name gives time order, since the time stamp has a
// fixed width.
std::vector<fs::path> match_logs() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(match_log_dir(), ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Files left by an earlier case would spoil the log counts. A folder that is not there yet is no
// error.
void clear_match_logs() {
  std::error_code ec;
  fs::remove_all(match_log_dir(), ec);
}

// Binary mode keeps the bytes as written for the exact-text comparison. A file that cannot be
// opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "match-YYYY-MM-DDTHH-MM-SS-N.json" -> "YYYY-MM-DDTHH:MM:SS", or "" when the name is off.
std::string ended_at_from_name(const std::string& name, int number) {
  std::smatch m;
  std::regex re("match-(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d)-(\\d\\d)-(\\d\\d)-" + std::to_string(number) + "\\.json");
  // The whole name must match, including the match number at its end. The clock part is rebuilt
  // with colons, so T09-30-05 becomes T09:30:05, the form that ended_at has inside the file.
  if (!std::regex_match(name, m, re)) return "";
  return m[1].str() + "T" + m[2].str() + ":" + m[3].str() + ":" + m[4].str();
}

TEST(MatchDirectorWalk, ThreeSecondMatchRunsItsFullCycle) {
  clear_match_logs();
  Yard y;
  y.cfg->match_min_players = 1;
  y.cfg->match_countdown_s = 0.5;
  y.cfg->match_results_s = 0.5;
  // 0.05 minutes is 3 s of play.
  y.cfg->end_on_timer_minutes = 0.05;
  Bird* bird = y.add_bird();
  y.director->register_bird(0, bird, "you");
  EXPECT_EQ(bird->net_id, 0);

  std::vector<std::string> events;
  // Both signals write into one list, so that their relative order can be checked at the end.
  y.director->state_changed.connect([&](State s) { events.push_back(match_state_name(s)); });
  std::vector<ResultRow> ended_rows;
  y.director->ended.connect([&](const std::vector<ResultRow>& rows) {
    events.push_back("ended");
    ended_rows = rows;
  });
  LogCapture log;

  // One bird meets the minimum of 1, so the first tick already leaves WARMUP, and the same tick
  // seats the bird in the fountain.
  y.tree.step();
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
  EXPECT_FALSE(y.director->inputs_live());
  EXPECT_TRUE(bird->perched);
  EXPECT_TRUE(bird->bathing);
  // What a bird gathers during the countdown does not count.
  bird->stats.fed = 5.0;
  // Bath time left over from the countdown must not carry into play: going LIVE sets it back to 0.
  bird->bathe_left = 2.0;

  ASSERT_GT(y.step_until([&] { return y.director->state == State::LIVE; }, 60), 0);
  EXPECT_TRUE(y.director->inputs_live());
  EXPECT_EQ(bird->bathe_left, 0.0);
  EXPECT_NEAR(y.director->time_left, 3.0, 1e-9);
  bird->stats.damage_dealt += 40.0;
  bird->stats.uncontested_feeder_s += 10.0;

  ASSERT_GT(y.step_until([&] { return y.director->state == State::ENDED; }, 400), 0);
  EXPECT_FALSE(y.director->inputs_live());
  EXPECT_EQ(y.director->match_number, 1);
  // Time is added up tick by tick, so rounding may end the match one tick off 3 s; one and a half
  // ticks of slack allow for it.
  EXPECT_NEAR(y.director->elapsed, 3.0, 1.5 / 60.0);
  ASSERT_EQ(y.director->results.size(), 1u);
  const ResultRow& row = y.director->results[0];
  EXPECT_EQ(row.id, 0);
  EXPECT_EQ(row.name, "you");
  // With the default weights of 0.5 and 1 this is 40 * 0.5 + 10 * 1 = 30 points. The 5.0 fed
  // during the countdown is left out of the row.
  EXPECT_DOUBLE_EQ(row.score, 40.0 * y.cfg->score_per_damage_dealt + 10.0 * y.cfg->score_per_uncontested_feeder_s);
  EXPECT_DOUBLE_EQ(row.stats["damage_dealt"].get<double>(), 40.0);
  EXPECT_DOUBLE_EQ(row.stats["fed"].get<double>(), 0.0);
  EXPECT_EQ(ended_rows, y.director->results);

  std::vector<fs::path> logs = match_logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  const std::string ended_at = ended_at_from_name(name, 1);
  ASSERT_FALSE(ended_at.empty()) << name;
  nlohmann::json payload = nlohmann::json::parse(slurp(logs[0]));
  EXPECT_EQ(payload["match"], 1);
  EXPECT_EQ(payload["ended_at"], ended_at);
  EXPECT_NEAR(payload["duration_s"].get<double>(), y.director->elapsed, 1e-12);
  EXPECT_EQ(payload["players"][0]["score"], 30);
  // The log carries the nine fields that decide scoring and the end of a match, not the whole
  // config.
  EXPECT_EQ(payload["config"].size(), 9u);

  ASSERT_GT(y.step_until([&] { return y.director->state != State::ENDED; }, 400), 0);
  EXPECT_EQ(y.director->state, State::WARMUP);
  EXPECT_FALSE(y.director->inputs_live());
  EXPECT_EQ(y.director->results.size(), 1u);  // results stand until the next match or a reset

  const std::string abs_path = fs::absolute(logs[0]).lexically_normal().string();
  // The exact list fixes the order too: the file is reported before the results are printed. The
  // half-second countdown and the 0.05-minute timer both print as 0.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[match] starting in 0 s — 1 birds",
                             "[match] LIVE — 0 minutes",
                             "[match] raw stats logged to " + abs_path,
                             "[match] --- results (match 1, 3 s) ---",
                             "[match]  1. you             30.0 pts | dmg   40.0 | fed    0.0 | feeder   0.0 s "
                             "( 10.0 unc.) | KOs 0 | bugs 0",
                             "[match] waiting for players (1/1)",
                         }));
  EXPECT_TRUE(log.warnings().empty());
  // The ended signal comes before the change to ENDED is announced, and it already carries the
  // final rows.
  EXPECT_EQ(events, (std::vector<std::string>{"COUNTDOWN", "LIVE", "ended", "ENDED", "WARMUP"}));

  // One tick in warm-up, then the next countdown.
  y.tree.step();
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
}

// Runs one match by hand with quarter-second ticks: exact times, exact log text.
struct QuarterTicks : ::testing::Test {
  Yard y;
  Bird* bird = nullptr;
  void SetUp() override {
    clear_match_logs();
    // A countdown of 0 still spends one step in COUNTDOWN before LIVE.
    y.cfg->match_countdown_s = 0.0;
    y.cfg->match_results_s = 1.0;
    y.cfg->end_on_timer_minutes = 0.05;
    bird = y.add_bird();
    y.director->register_bird(0, bird, "you");
  }
  // Calls the director's step rather than the tree's, so the birds do not tick and their stats
  // stay as set here. A quarter second is exact in binary, so 12 steps add up to 3.0 without
  // rounding. A fatal assertion in here leaves this helper but not the test that called it.
  void play_match() {
    y.director->step(0.25);  // WARMUP -> COUNTDOWN
    y.director->step(0.25);  // -> LIVE
    ASSERT_EQ(y.director->state, State::LIVE);
    bird->stats.damage_dealt = 40.0;
    bird->stats.uncontested_feeder_s = 10.0;
    for (int i = 0; i < 12 && y.director->state == State::LIVE; ++i) y.director->step(0.25);
    ASSERT_EQ(y.director->state, State::ENDED);
  }
};

TEST_F(QuarterTicks, LogFileHasTheExactTextAndName) {
  LogCapture log;
  play_match();
  EXPECT_EQ(y.director->elapsed, 3.0);
  std::vector<fs::path> logs = match_logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string ended_at = ended_at_from_name(logs[0].filename().string(), 1);
  ASSERT_FALSE(ended_at.empty()) << logs[0];
  EXPECT_EQ(logs[0].parent_path(), fs::path(user_dir()) / "matches");
  // Keys come out sorted, and whole values have no decimal point: 30 and 3, not 30.0 and 3.0. The
  // raw string is split once to insert the time taken from the file name, which ties the two
  // together.
  EXPECT_EQ(slurp(logs[0]), R"({
  "config": {
    "end_on_fledgling_count": 0,
    "end_on_score": 0,
    "end_on_timer_minutes": 0.05,
    "score_per_bug_caught": 0,
    "score_per_damage_dealt": 0.5,
    "score_per_feed_amount": 0.5,
    "score_per_fledgling": 100,
    "score_per_ko_dealt": 0,
    "score_per_uncontested_feeder_s": 1
  },
  "duration_s": 3,
  "ended_at": ")" + ended_at + R"(",
  "match": 1,
  "players": [
    {
      "id": 0,
      "name": "you",
      "score": 30,
      "stats": {
        "aura_drained": 0,
        "bugs": 0,
        "damage_dealt": 40,
        "fed": 0,
        "feeder_s": 0,
        "fledglings": 0,
        "kos_dealt": 0,
        "times_kod": 0,
        "uncontested_feeder_s": 10
      }
    }
  ]
})");
  // The log line comes before the printout.
  ASSERT_GE(log.lines().size(), 4u);
  // Calling rfind with position 0 is a starts-with test, as the rest of the path depends on the
  // machine. Index 2 comes after the lines for the countdown and LIVE.
  EXPECT_EQ(log.lines()[2].rfind("[match] raw stats logged to /", 0), 0u) << log.lines()[2];
  EXPECT_EQ(log.lines()[3], "[match] --- results (match 1, 3 s) ---");

  // The next match gets its own file.
  for (int i = 0; i < 6 && y.director->state != State::WARMUP; ++i) y.director->step(0.25);
  // play_match has to begin in WARMUP; the loop before it waits out the 1 s of results, about four
  // steps.
  play_match();
  logs = match_logs();
  ASSERT_EQ(logs.size(), 2u);
  // The second file sorts last: its time is the same or later, and on a tie the 2 follows the 1.
  EXPECT_FALSE(ended_at_from_name(logs[1].filename().string(), 2).empty()) << logs[1];
  EXPECT_EQ(y.director->match_number, 2);
}

// SetUp has removed the folder, so its path is free for a plain file. The director must then warn
// once, leave out the line about logged stats and still finish the match with its results and
// number.
TEST_F(QuarterTicks, UnwritableLogFolderWarnsAndTheMatchCarriesOn) {
  // A plain file where the folder should be.
  const std::string dir = match_log_dir();
  { std::ofstream(dir) << "in the way"; }
  LogCapture log;
  play_match();
  std::error_code ec;
  // Removed before the assertions, since a fatal one would leave the file in the way of later
  // cases.
  fs::remove(dir, ec);

  ASSERT_EQ(log.warnings().size(), 1u);
  std::regex want("could not write match log to " + fs::absolute(dir).lexically_normal().string() +
                  "/match-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-1\\.json");
  EXPECT_TRUE(std::regex_match(log.warnings()[0], want)) << log.warnings()[0];
  EXPECT_FALSE(log.has_line_containing("raw stats logged"));
  EXPECT_TRUE(log.has_line("[match] --- results (match 1, 3 s) ---"));
  EXPECT_EQ(y.director->results.size(), 1u);
  EXPECT_EQ(y.director->match_number, 1);
}

TEST(MatchDirectorEnd, TimerScoreAndFledglingLimits) {
  struct Case {
    const char* what;
    double timer_minutes;
    double end_on_score;
    int fledgling_count;
    double damage_per_tick;  // raised on the second bird every live tick
    int fledglings_per_tick;
    int ends_after;  // live ticks of 0.25 s until ENDED; -1: never within 400
  };
  // A limit of 0 is off. At 0.5 points per damage, 10 damage gives 5 points a tick, so 25 is
  // reached on the fifth; 3 s take 12 ticks. In the last row 400 ticks bring 400 fledglings and
  // 200 + 40000 points, below both limits.
  const Case cases[] = {
      {"timer of 3 s", 0.05, 0.0, 0, 0.0, 0, 12},
      {"score 25 at 5 points a tick, before the timer", 15.0, 25.0, 0, 10.0, 0, 5},
      {"score limit alone, timer off", 0.0, 25.0, 0, 10.0, 0, 5},
      {"fledgling count 2", 0.0, 0.0, 2, 0.0, 1, 2},
      {"no limit at all", 0.0, 0.0, 0, 10.0, 1, -1},
      {"a negative timer is no timer", -1.0, 0.0, 0, 0.0, 0, -1},
      {"limits set but never reached", 0.0, 1e9, 1000, 1.0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Yard y;
    y.cfg->match_countdown_s = 0.0;
    y.cfg->end_on_timer_minutes = c.timer_minutes;
    y.cfg->end_on_score = c.end_on_score;
    y.cfg->end_on_fledgling_count = c.fledgling_count;
    // This bird stays at zero throughout, so the table also shows that one bird reaching a limit
    // is enough.
    Bird* idle = y.add_bird();
    Bird* busy = y.add_bird();
    y.director->register_bird(1, idle);
    y.director->register_bird(2, busy);
    LogCapture quiet;
    y.director->step(0.25);
    y.director->step(0.25);
    ASSERT_EQ(y.director->state, State::LIVE);
    int ticks = -1;
    for (int i = 1; i <= 400; ++i) {
      // Stats go up before the step, so live tick 1 is judged with the first raise included.
      busy->stats.damage_dealt += c.damage_per_tick;
      busy->stats.fledglings += c.fledglings_per_tick;
      y.director->step(0.25);
      if (y.director->state == State::LIVE && c.timer_minutes <= 0.0) {
        // With the timer off there is nothing to count down, and time_left reads 0.
        EXPECT_EQ(y.director->time_left, 0.0);
      }
      if (y.director->state == State::ENDED) {
        ticks = i;
        break;
      }
    }
    EXPECT_EQ(ticks, c.ends_after);
  }
}

TEST(MatchDirectorResults, RowsAreRankedWithTiesInRegistrationOrder) {
  clear_match_logs();
  Yard y;
  y.cfg->match_countdown_s = 0.0;
  y.cfg->end_on_timer_minutes = 0.0;
  y.cfg->end_on_score = 100.0;
  Bird* a = y.add_bird();
  Bird* b = y.add_bird();
  Bird* c = y.add_bird();
  y.director->register_bird(5, a, "ann");
  y.director->register_bird(3, b, "bob", true);
  // Registered without a name, this bird is listed as "bird 9".
  y.director->register_bird(9, c);
  LogCapture log;
  y.director->step(1.0);
  y.director->step(1.0);
  a->stats.fed = 20.0;        // 10 points
  a->stats.feeder_s = 2.5;    // reported, not scored
  c->stats.damage_dealt = 20;  // 10 points
  c->stats.kos_dealt = 2;
  c->stats.times_kod = 1;
  b->stats.uncontested_feeder_s = 100.0;  // 100 points: ends the match
  b->stats.bugs = 3;
  y.director->step(1.0);
  ASSERT_EQ(y.director->state, State::ENDED);
  const auto& r = y.director->results;
  // The 100 uncontested seconds earn 100 points and put id 3 first, although it was registered
  // second. Ids 5 and 9 tie at 10 points, one from 20 fed and one from 20 damage, and id 5 was
  // registered earlier. Knockouts and bugs are worth 0 by default, so they do not break the tie.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].id, 3);
  EXPECT_EQ(r[1].id, 5);
  EXPECT_EQ(r[2].id, 9);
  EXPECT_EQ(r[2].name, "bird 9");
  EXPECT_TRUE(r[2].stats["kos_dealt"].is_number_integer());
  EXPECT_EQ(r[2].stats["kos_dealt"], 2);
  const std::vector<std::string>& lines = log.lines();
  auto at = std::find(lines.begin(), lines.end(), "[match] --- results (match 1, 1 s) ---");
  // The header and three rows must end the log, which also keeps at[1] to at[3] in range.
  ASSERT_TRUE(at != lines.end() && lines.end() - at == 4);
  EXPECT_EQ(at[1], "[match]  1. bob            100.0 pts | dmg    0.0 | fed    0.0 | feeder   0.0 s (100.0 unc.) | KOs 0 | bugs 3");
  EXPECT_EQ(at[2], "[match]  2. ann             10.0 pts | dmg    0.0 | fed   20.0 | feeder   2.5 s (  0.0 unc.) | KOs 0 | bugs 0");
  EXPECT_EQ(at[3], "[match]  3. bird 9          10.0 pts | dmg   20.0 | fed    0.0 | feeder   0.0 s (  0.0 unc.) | KOs 2 | bugs 0");
}

TEST(MatchDirectorInput, LiveOnlyWhileLiveOrDisabled) {
  Yard y;
  y.cfg->match_countdown_s = 0.5;
  y.cfg->match_results_s = 0.5;
  y.cfg->end_on_timer_minutes = 0.5 / 60.0;
  y.director->register_bird(0, y.add_bird());
  LogCapture quiet;
  std::vector<std::pair<State, bool>> seen;
  for (int i = 0; i < 8; ++i) {
    // The state is sampled before the step, so WARMUP comes first. Countdown, play and results
    // last 0.5 s each, which is two samples, and the eighth sample sees WARMUP again.
    seen.emplace_back(y.director->state, y.director->inputs_live());
    y.director->step(0.25);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<State, bool>>{{State::WARMUP, false},
                                                       {State::COUNTDOWN, false},
                                                       {State::COUNTDOWN, false},
                                                       {State::LIVE, true},
                                                       {State::LIVE, true},
                                                       {State::ENDED, false},
                                                       {State::ENDED, false},
                                                       {State::WARMUP, false}}));
}

TEST(MatchDirectorInput, DisabledDirectorNeverLeavesWarmupAndLogsNothing) {
  clear_match_logs();
  Yard y;
  y.cfg->match_countdown_s = 0.0;
  y.cfg->end_on_timer_minutes = 0.01;
  Bird* bird = y.add_bird();
  y.director->register_bird(0, bird);
  y.director->enabled = false;
  LogCapture log;
  // Enabled, one bird and a zero countdown would soon be LIVE. Disabled, the director stays in
  // WARMUP, yet input is live there and the bird is left unseated.
  for (int i = 0; i < 200; ++i) {
    y.tree.step();
    EXPECT_TRUE(y.director->inputs_live());
  }
  EXPECT_EQ(y.director->state, State::WARMUP);
  EXPECT_FALSE(bird->perched);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(match_logs().empty());
}

TEST(MatchDirectorStart, RequireHumanHoldsWarmupUntilAHumanJoins) {
  Yard y;
  y.cfg->match_min_players = 2;
  y.director->require_human = true;
  y.director->register_bird(100, y.add_bird(), "bot 1", true);
  y.director->register_bird(101, y.add_bird(), "bot 2", true);
  LogCapture log;
  // Two bots already meet the minimum of 2, so it is require_human that holds WARMUP here.
  for (int i = 0; i < 30; ++i) y.tree.step();
  EXPECT_EQ(y.director->state, State::WARMUP);
  EXPECT_FALSE(y.director->inputs_live());
  EXPECT_EQ(y.director->human_count(), 0);

  y.director->register_bird(7, y.add_bird(), "pip");
  EXPECT_EQ(y.director->human_count(), 1);
  y.tree.step();
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
  // The exact list shows that nothing was logged while waiting. Bots count among the 3 birds and
  // are seated like the human.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[match] starting in 5 s — 3 birds"});
  for (Bird* b : y.birds) EXPECT_TRUE(b->perched);
}

TEST(MatchDirectorStart, MinPlayersCountsRegisteredBirds) {
  Yard y;
  y.cfg->match_min_players = 2;
  y.director->register_bird(0, y.add_bird());
  LogCapture quiet;
  // One bird of the two needed is there. The count is looked at again on later ticks, so the
  // second registration starts the countdown on the next one.
  for (int i = 0; i < 10; ++i) y.tree.step();
  EXPECT_EQ(y.director->state, State::WARMUP);
  y.director->register_bird(1, y.add_bird());
  y.tree.step();
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
}

TEST(MatchDirectorStart, CountdownResetsAndSeatsEveryBird) {
  Yard y(2);
  Bird* a = y.add_bird(Vec3(0.1, 3.0, 0.0));
  Bird* b = y.add_bird(Vec3(0.4, 3.0, 0.0));
  // The countdown must undo what is set here: stats to zero, energy to its maximum, ACRO to HOVER,
  // and the knockout ended. Otherwise a bird would carry its old condition into the new match.
  a->stats.damage_dealt = 12.0;
  a->stats.bugs = 2;
  a->energy = 3.0;
  a->mode = Bird::Mode::ACRO;
  a->ko = true;
  y.director->register_bird(0, a);
  y.director->register_bird(1, b);
  LogCapture quiet;
  y.tree.step();
  ASSERT_EQ(y.director->state, State::COUNTDOWN);
  EXPECT_EQ(y.director->time_left, 5.0);
  EXPECT_EQ(a->stats, BirdStats{});
  EXPECT_EQ(a->energy, y.cfg->energy_max);
  EXPECT_EQ(a->mode, Bird::Mode::HOVER);
  EXPECT_FALSE(a->ko);
  for (Bird* bird : {a, b}) {
    EXPECT_TRUE(bird->perched);
    EXPECT_TRUE(bird->perch_latched());
    EXPECT_TRUE(bird->bathing);
  }
  // Two birds, two different seats.
  EXPECT_GT(glm::distance(a->position(), b->position()), 0.4);
}

TEST(MatchDirectorRegistry, RegisterReplaceUnregisterAndLateJoiners) {
  Yard y;
  y.cfg->match_countdown_s = 0.0;
  y.cfg->end_on_timer_minutes = 0.0;
  y.cfg->end_on_score = 50.0;
  Bird* first = y.add_bird();
  Bird* second = y.add_bird();
  Bird* late = y.add_bird();
  Bird* gone = y.add_bird();
  y.director->register_bird(4, first);
  y.director->register_bird(8, second, "bot 1", true);
  y.director->register_bird(2, gone);
  EXPECT_EQ(y.director->registered_count(), 3);
  EXPECT_EQ(y.director->human_count(), 2);
  EXPECT_EQ(first->net_id, 4);
  // Replacing keeps the place and changes the name and the bot flag.
  y.director->register_bird(4, first, "", true);
  // The human count stays 2 by exchange: id 4 has become a bot and id 8 a human, while id 2 is
  // still a human.
  y.director->register_bird(8, second, "kit");
  EXPECT_EQ(y.director->human_count(), 2);
  // A null bird adds no entry, so later code that walks the registry does not meet one from here.
  y.director->register_bird(3, nullptr, "nobody");
  EXPECT_FALSE(y.director->is_registered(3));
  y.director->unregister(2);
  y.director->unregister(42);  // not registered: nothing happens
  EXPECT_EQ(y.director->registered_count(), 2);
  EXPECT_EQ(gone->net_id, 2);  // left alone

  LogCapture quiet;
  y.director->step(0.25);
  y.director->step(0.25);
  ASSERT_EQ(y.director->state, State::LIVE);
  // Gathered before joining does not count; after joining it does.
  late->stats.damage_dealt = 500.0;
  y.director->register_bird(6, late, "late");
  late->stats.damage_dealt += 20.0;
  // The 500 gathered earlier is the baseline taken at registration, so match_stats reports 520 -
  // 500 = 20.
  EXPECT_DOUBLE_EQ(y.director->match_stats(6)["damage_dealt"].get<double>(), 20.0);
  first->stats.fed = 20.0;
  second->stats.damage_dealt = 100.0;
  y.director->step(0.25);
  ASSERT_EQ(y.director->state, State::ENDED);
  std::vector<std::pair<int, std::string>> rows;
  for (const ResultRow& r : y.director->results) rows.emplace_back(r.id, r.name);
  // The 100 damage of id 8 makes 50 points and ends the match. Ids 4 and 6 tie at 10 and keep
  // registration order: replacing id 4 did not move it to the end, and its empty name became "bird
  // 4".
  EXPECT_EQ(rows, (std::vector<std::pair<int, std::string>>{{8, "kit"}, {4, "bird 4"}, {6, "late"}}));
  EXPECT_DOUBLE_EQ(y.director->results[2].score, 10.0);
}

TEST(MatchDirectorRegistry, DestroyedBirdDropsOutInsteadOfDangling) {
  Yard y;
  Bird* keep = y.add_bird();
  Bird* doomed = y.add_bird();
  y.director->register_bird(0, keep);
  y.director->register_bird(1, doomed);
  y.tree.root()->remove_child(doomed);  // destroyed here without unregistering
  // The registry must notice the loss by itself, and the countdown then counts just the remaining
  // bird. The doomed pointer must not be used from here on.
  EXPECT_EQ(y.director->registered_count(), 1);
  LogCapture log;
  y.tree.step();
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
  EXPECT_TRUE(log.has_line("[match] starting in 5 s — 1 birds"));
}

TEST(MatchDirectorReset, ResetDuringLiveClearsResultsAndLeavesBirdsAlone) {
  Yard y;
  y.cfg->match_countdown_s = 0.0;
  y.cfg->match_results_s = 0.25;
  y.cfg->end_on_timer_minutes = 0.25 / 60.0;
  Bird* bird = y.add_bird();
  y.director->register_bird(0, bird);
  LogCapture log;
  // Three steps finish the first match: into COUNTDOWN, into LIVE, then the 0.25 s timer runs out.
  // The loop further down goes on into a second match, so that reset has a live one to interrupt.
  for (int i = 0; i < 5 && y.director->results.empty(); ++i) y.director->step(0.25);
  ASSERT_EQ(y.director->results.size(), 1u);
  while (y.director->state != State::LIVE) y.director->step(0.25);

  std::vector<State> events;
  // Connected this late, the listener records what reset sends and none of the earlier changes.
  y.director->state_changed.connect([&](State s) { events.push_back(s); });
  bird->stats.fed = 7.0;
  bird->set_position(Vec3(1.0, 5.0, 1.0));
  log.clear();
  y.director->reset();
  EXPECT_EQ(y.director->state, State::WARMUP);
  EXPECT_TRUE(y.director->results.empty());
  EXPECT_EQ(y.director->elapsed, 0.0);
  EXPECT_EQ(y.director->time_left, 0.0);
  // The second match was live but did not end, so the number still reads 1.
  EXPECT_EQ(y.director->match_number, 1);
  EXPECT_EQ(events, std::vector<State>{State::WARMUP});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[match] waiting for players (1/1)"});
  // Unlike the countdown, reset neither clears a bird's stats nor moves it to a seat.
  EXPECT_EQ(bird->stats.fed, 7.0);
  EXPECT_EQ(bird->position(), Vec3(1.0, 5.0, 1.0));
}

TEST(MatchDirectorConfig, WeightsDictFollowsTheSharedRecord) {
  Yard y;
  y.cfg->score_per_bug_caught = 2.5;
  // The weight was changed after the director got its config, so it has to be read from the shared
  // record at the time of the call.
  EXPECT_EQ(y.director->weights_dict()["score_per_bug_caught"], 2.5);
  y.director->config = nullptr;  // reads as the defaults instead of crashing
  EXPECT_EQ(y.director->weights_dict()["score_per_bug_caught"], 0.0);
  LogCapture quiet;
  y.director->register_bird(0, y.add_bird());
  y.director->step(0.25);
  // A null config also gives the default minimum of one player, so a single bird is enough to
  // start the countdown.
  EXPECT_EQ(y.director->state, State::COUNTDOWN);
}

}  // namespace
}  // namespace flink
