// The HUD's texts: match lines, mode texts and their precedence, the composed HUD and the
// results board, including rows that arrive incomplete.
#include "app/hud_match_source.h"
#include "app/hud_text.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/match_director.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace flink {
namespace {

// hud_match_line takes the state as a plain int, so these are converted once here. The table below
// can then also pass values outside the enum, such as 7.
constexpr int WARMUP = static_cast<int>(MatchDirector::State::WARMUP);
constexpr int COUNTDOWN = static_cast<int>(MatchDirector::State::COUNTDOWN);
constexpr int LIVE = static_cast<int>(MatchDirector::State::LIVE);
constexpr int ENDED = static_cast<int>(MatchDirector::State::ENDED);

TEST(HudText, MatchLines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int state;
    double left;
    const char* want;
  };
  // The countdown rounds up, so 0.01 s still reads 1, while the live clock rounds down: 125.9 s
  // gives 2:05. Negative and NaN times read 0:00. A huge time is capped at 1,000,000,000 s, which
  // is 16666666 minutes and 40 seconds.
  const Case cases[] = {
      {WARMUP, 0.0, "WAITING FOR PLAYERS"},
      {COUNTDOWN, 4.2, "GET READY — 5"},
      {COUNTDOWN, 5.0, "GET READY — 5"},
      {COUNTDOWN, 0.01, "GET READY — 1"},
      {LIVE, 0.0, "0:00"},
      {LIVE, 125.9, "2:05"},
      {LIVE, 899.99, "14:59"},
      {LIVE, -3.0, "0:00"},
      {LIVE, nan, "0:00"},
      {LIVE, 1e300, "16666666:40"},
      {ENDED, 12.0, "MATCH OVER"},
      {MATCH_SANDBOX, 30.0, ""},
      {7, 30.0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hud_match_line(c.state, c.left), c.want) << c.state << " " << c.left;
}

TEST(HudText, ModeTextLaterStepsWin) {
  // Each case starts from a default status and names only the fields it changes, so a new field in
  // HudBirdStatus leaves the table valid as long as its default is neutral.
  auto st = [](auto edit) {
    HudBirdStatus s;
    edit(s);
    return s;
  };
  struct Case {
    HudBirdStatus s;
    const char* want;
  };
  // The rows climb in precedence. Some states append to the text, as drinking does to PERCHED,
  // while stronger ones replace it: being held beats holding, retreating beats being held, and a
  // knock-out beats everything set with it.
  const Case cases[] = {
      {st([](HudBirdStatus&) {}), "HOVER"},
      {st([](HudBirdStatus& s) { s.acro = true; }), "ACRO"},
      {st([](HudBirdStatus& s) { s.perched = s.acro = true; }), "PERCHED"},
      {st([](HudBirdStatus& s) { s.perched = s.drinking = true; }), "PERCHED · DRINKING"},
      {st([](HudBirdStatus& s) {
         s.perched = s.bathing = true;
         // Bathing time is rounded up to whole seconds, so 1.2 reads 2 s; the next row leaves it
         // at its default and gets no number at all.
         s.bathe_left = 1.2;
       }),
       "PERCHED · BATHING 2 s"},
      {st([](HudBirdStatus& s) { s.perched = s.bathing = true; }), "PERCHED · BATHING"},
      {st([](HudBirdStatus& s) { s.leaving_fountain = true; }), "HOVER · LEAVING THE FOUNTAIN"},
      {st([](HudBirdStatus& s) {
         s.leaving_fountain = s.landing_to_bathe = true;
       }),
       "SAFE ZONE — LANDING TO BATHE"},
      {st([](HudBirdStatus& s) {
         s.holding_rival = true;
         // A hold time that has run below zero is shown as 0.0, never as a negative number.
         s.hold_left = -0.4;
       }),
       "HOLDING RIVAL 0.0 s"},
      {st([](HudBirdStatus& s) {
         s.holding_rival = s.held_by_rival = true;
         s.holder_hold_left = 3.26;
       }),
       "GRABBED 3.3 s — SHAKE LOOSE: RIGHT STICK SIDE TO SIDE!"},
      {st([](HudBirdStatus& s) { s.held_by_rival = s.retreating = true; }), "OUT OF ENERGY — RETREATING TO FOUNTAIN"},
      {st([](HudBirdStatus& s) {
         s.perched = s.drinking = s.retreating = s.held_by_rival = s.ko = true;
         // The seconds are padded to four characters, hence two spaces before 5.0 and one before
         // 12.3; the rest of the line does not shift as the time drops below ten.
         s.ko_left = 5.0;
       }),
       "DOWN  5.0 s — MASH TRIGGER!"},
      {st([](HudBirdStatus& s) {
         s.ko = true;
         s.ko_left = 12.34;
       }),
       "DOWN 12.3 s — MASH TRIGGER!"},
  };
  for (const Case& c : cases) EXPECT_EQ(hud_mode_text(c.s), c.want);
}

TEST(HudText, StatusReadsTheBirdAndItsHolder) {
  SceneTree tree;
  Bird* holder = tree.root()->emplace_child<Bird>();
  Bird* held = tree.root()->emplace_child<Bird>();
  // Both sides of the grab are set by hand. The time is stored only on the holder, so the held
  // bird's text has to fetch 3.26 through `grabbed_by`.
  holder->grab_left = 3.26;
  holder->grabbing = BirdRef(held);
  held->grabbed_by = BirdRef(holder);
  EXPECT_EQ(hud_mode_text(hud_bird_status(*held)), "GRABBED 3.3 s — SHAKE LOOSE: RIGHT STICK SIDE TO SIDE!");
  EXPECT_EQ(hud_mode_text(hud_bird_status(*holder)), "HOLDING RIVAL 3.3 s");
  // A holder that is gone holds nobody.
  tree.root()->remove_child(holder).reset();
  // The holder is destroyed here, while the held bird's `grabbed_by` was never cleared. The status
  // must find nobody behind that reference and fall back to HOVER; `holder` itself may not be used
  // from here on.
  EXPECT_EQ(hud_mode_text(hud_bird_status(*held)), "HOVER");
}

TEST(HudText, ComposedText) {
  EXPECT_EQ(hud_text("", "HOVER", ""), "HOVER");
  // Parts are joined by newlines, and an empty part takes its newline with it, so no blank line
  // appears when there is no match or no coordinates.
  EXPECT_EQ(hud_text("2:05", "ACRO", ""), "2:05\nACRO");
  const std::string coords = hud_coords_line(1.04, -0.25, 12.0, 4.25);
  // Both -0.25 and 4.25 are exact ties in binary and round to the even digit, giving -0.2 and 4.2.
  // The speed is padded to four characters, so 4.2 has one more space before it than 15.0 has
  // below.
  EXPECT_EQ(coords, "x 1.0  y -0.2  z 12.0   4.2 m/s");
  EXPECT_EQ(hud_text("", "HOVER", coords), "HOVER\n" + coords);
  EXPECT_EQ(hud_text("MATCH OVER", "PERCHED", hud_coords_line(0, 0, 0, 15.0)),
            "MATCH OVER\nPERCHED\nx 0.0  y 0.0  z 0.0  15.0 m/s");
}

TEST(HudText, ResultsBoard) {
  using J = nlohmann::ordered_json;
  // An empty array, a null and an object all count as no players. The wait is rounded up, 19.2 to
  // 20, and does not go below zero.
  EXPECT_EQ(results_board_text(J::array(), 19.2), "— FINAL —\n\n(no players)\n\nnext match in 20 s");
  EXPECT_EQ(results_board_text(J(), -1.0), "— FINAL —\n\n(no players)\n\nnext match in 0 s");
  EXPECT_EQ(results_board_text(J::object(), 0.0), "— FINAL —\n\n(no players)\n\nnext match in 0 s");

  std::vector<ResultRow> rows(2);
  // The numbers are rounded to whole ones: 123.4 points to 123, 7.6 s at the feeder to 8, and the
  // tie 12.5 to the even 12.
  rows[0] = {0, "you", 123.4, BirdStats{12.5, 30.0, 7.6, 3.2, 0, 2, 1, 0, 0}.to_dict()};
  // Empty statistics must print as zeros and not drop the columns.
  rows[1] = {1, "bot 1", 5.0, StatsRecord::object()};
  EXPECT_EQ(results_board_text(results_to_dict(rows), 3.0),
            "— FINAL —\n\n"
            "1. you           123 pts   dmg    12 · fed    30 · feeder    8s (   3 unc) · KO 1 · bugs 2\n"
            "2. bot 1           5 pts   dmg     0 · fed     0 · feeder    0s (   0 unc) · KO 0 · bugs 0\n"
            "\nnext match in 3 s");

  // Rows from the wire may lack fields or carry the wrong kinds; long names are never cut.
  const J odd = J::parse(R"([{"score": "lots", "stats": [1, 2]}, {"name": 7}, "junk",
                             {"name": "a-very-long-name", "stats": {"bugs": 2.9, "kos_dealt": "x"}}])");
  // A malformed row keeps its place and rank, so even "junk" is listed as number 3 with a "?" for
  // its name. Wrong kinds count as zero, and a fractional count is cut: 2.9 bugs become 2.
  const std::string board = results_board_text(odd, 1.0);
  EXPECT_NE(board.find("1. ?               0 pts   dmg     0"), std::string::npos) << board;
  EXPECT_NE(board.find("2. ?  "), std::string::npos);
  EXPECT_NE(board.find("3. ?  "), std::string::npos);
  // The name is longer than its padded column, so the points move to the right instead of the name
  // losing letters.
  EXPECT_NE(board.find("4. a-very-long-name      0 pts"), std::string::npos);
  EXPECT_NE(board.find("KO 0 · bugs 2\n"), std::string::npos);
}

}  // namespace
}  // namespace flink
