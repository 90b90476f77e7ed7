// The desktop HUD's additions: prompts for the keys that matter now, names fading with
// distance, the knock-out feed, the scoreboard while its key is held, and a results table
// whose columns line up and whose own row is marked.
#include "app/desktop_input.h"
#include "app/hud_extras.h"
#include "app/hud_match_source.h"
#include "app/ui_panels.h"
#include "sim/bird.h"
#include "sim/test_bird_world.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <set>

namespace flink {
namespace {

using namespace testing_bird;

// Reports keys as down while they are in `held`; presses and mouse input stay silent. A reaction
// in a test using it therefore comes from the held state alone, not from a key going down.
struct HeldKeys : KeyboardMouse {
  std::set<int> held;
  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int) const override { return false; }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

struct FixedMatch : MatchSource {
  int match_state() const override { return 2; }
  double match_time_left() const override { return 60.0; }
  nlohmann::ordered_json match_results() const override { return nlohmann::ordered_json::array(); }
  // These rows differ from match_results(), which is empty, so a scoreboard that shows them must
  // have read the running scores and not the final ones.
  nlohmann::ordered_json live_results() const override {
    return {{{"id", 3}, {"name", "robin"}, {"score", 12.0}}, {{"id", 0}, {"name", "you"}, {"score", 4.0}}};
  }
};

TEST(HudExtras, PromptsNameTheBoundKeysForTheSituation) {
  BareWorld w(false);
  Bird& me = *w.add_bird(Vec3(0, 2, 0));
  Bird& rival = *w.add_bird(Vec3(3, 2, 0));
  // The list includes the player's own bird. The case "flying, alone" expects no hints although
  // that bird is at distance zero from itself, so the search for a rival has to skip `me`.
  const std::vector<const Bird*> birds = {&me, &rival};
  InputMap map = InputMap::desktop_defaults();
  struct Case {
    const char* what;
    bool perched, bathing, ko;
    double rival_x;
    std::vector<std::string> hints;
  };
  // A rival 3.0 away is out of reach and one 0.5 away is within it. The last row shows that a
  // knock-out suppresses both hints, even while perched with a rival in reach.
  const Case cases[] = {
      {"flying, alone", false, false, false, 3.0, {}},
      {"perched", true, false, false, 3.0, {"Space: take off"}},
      {"bathing", false, true, false, 3.0, {"Space: take off"}},
      {"a rival in reach", false, false, false, 0.5, {"X: strike"}},
      {"perched, a rival in reach", true, false, false, 0.5, {"Space: take off", "X: strike"}},
      {"knocked out", true, false, true, 0.5, {}},
  };
  for (const Case& c : cases) {
    // One pair of birds serves all the cases, so each pass writes every field a case can change;
    // otherwise a flag would leak into the next row.
    me.perched = c.perched;
    me.bathing = c.bathing;
    me.ko = c.ko;
    rival.set_position(Vec3(c.rival_x, 2, 0));
    EXPECT_EQ(HudExtras::hints(me, birds, map), c.hints) << c.what;
  }
  // Rebound keys are named as bound.
  map = InputMap::from_bindings({{"fly_up", "R"}, {"bird_eat", "Z"}});
  me.perched = true;
  // The last table row left the bird knocked out, which would hide every hint, so the flag is
  // cleared before the rebound keys are checked.
  me.ko = false;
  rival.set_position(Vec3(0.5, 2, 0));
  EXPECT_EQ(HudExtras::hints(me, birds, map), (std::vector<std::string>{"R: take off", "Z: strike"}));
}

TEST(HudExtras, NamesFadeTheFeedShowsKnockOutsAndTheBoardIsHeld) {
  EXPECT_DOUBLE_EQ(HudExtras::tag_alpha(2.0), 1.0);
  EXPECT_DOUBLE_EQ(HudExtras::tag_alpha(9.0), 0.5);
  EXPECT_DOUBLE_EQ(HudExtras::tag_alpha(20.0), 0.0);

  BareWorld w(false);
  Bird& me = *w.add_bird(Vec3(0, 2, 0));
  Bird& near = *w.add_bird(Vec3(2, 2, 0));
  Bird& far = *w.add_bird(Vec3(30, 2, 0));
  const std::vector<const Bird*> birds = {&me, &near, &far};
  HudExtras extras;
  // Birds are told apart by address, so `near` has to stay the same object in the world for as
  // long as `extras` calls this.
  extras.name_of = [&](const Bird& b) { return &b == &near ? std::string("robin") : std::string("bot 1  [bot]"); };
  FixedMatch match;
  HeldKeys keys;
  const InputMap map = InputMap::desktop_defaults();
  HudScreenView view;
  // At 10.0 nobody is down yet. The same bird is then down at 11.0, and that change has to yield
  // exactly one feed line.
  extras.update(10.0, me, birds, Vec3(0, 2, 1), &match, map, &keys, view);
  ASSERT_EQ(view.tags.size(), 1u) << "the far bird's name is gone";
  EXPECT_EQ(view.tags[0].text, "robin");
  EXPECT_FALSE(view.scoreboard);

  near.ko = true;
  keys.held = {SDL_SCANCODE_B};
  extras.update(11.0, me, birds, Vec3(0, 2, 1), &match, map, &keys, view);
  EXPECT_EQ(view.feed, (std::vector<std::string>{"robin is down"}));
  ASSERT_TRUE(view.scoreboard);
  EXPECT_EQ(view.rows, match.live_results());
  // The line added at 11.0 has outlived FEED_S by 0.1 s. The bird is still down here, so lying on
  // the ground must not add the line again.
  extras.update(11.0 + HudExtras::FEED_S + 0.1, me, birds, Vec3(0, 2, 1), &match, map, &keys, view);
  EXPECT_TRUE(view.feed.empty());
}

TEST(ResultsTable, ColumnsLineUpAndTheOwnRowIsMarked) {
  const nlohmann::ordered_json rows = {
      {{"id", 2}, {"name", "a long bird name"}, {"score", 1234.0}, {"stats", {{"kos_dealt", 3}}}},
      {{"id", 0}, {"name", "you"}, {"score", 7.0}},
      {{"id", 5}, {"score", 1.0}}};
  // The own row is chosen by id 0, not by rank: the player stands second in the list.
  const std::vector<OverlayItem> items = results_table_items("— FINAL —", rows, 0, "next match in 9 s");
  // Each column's cells (heading included) share one edge: numbers end at it, names start there.
  auto column = [&](const std::string& heading) {
    std::vector<const OverlayItem*> cells;
    const OverlayItem* head = nullptr;
    // If no item carries the heading, `head` stays null and the result is empty, so the size
    // assertions fail before an element is indexed.
    for (const OverlayItem& it : items)
      if (it.text == heading) head = &it;
    // Cells are matched by exact equality of edge and pivot and keep the order of `items`, so
    // index 0 is the heading and index n is row n. The pointers refer into `items`, which must not
    // change meanwhile.
    for (const OverlayItem& it : items)
      if (head && it.kind == OverlayItem::Kind::Text && it.offset.x == head->offset.x && it.pivot_x == head->pivot_x)
        cells.push_back(&it);
    return cells;
  };
  const std::vector<const OverlayItem*> score = column("Score");
  ASSERT_EQ(score.size(), 4u);
  EXPECT_EQ(score[1]->text, "1234");
  EXPECT_EQ(score[0]->pivot_x, 1) << "right-aligned";
  const std::vector<const OverlayItem*> names = column("Name");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[1]->text, "a long bird name") << "never cut";
  EXPECT_EQ(names[3]->text, "?");
  // The rows sit below each other, the marked band behind the player's.
  EXPECT_LT(score[1]->offset.y, score[2]->offset.y);
  // Row 2 is the player's. One band within 5 units of its text proves that the mark is in the
  // right place and not repeated.
  int bands = 0;
  for (const OverlayItem& it : items)
    if (it.kind == OverlayItem::Kind::Rect && it.color == ui::HIGHLIGHT) {
      ++bands;
      EXPECT_NEAR(it.offset.y, score[2]->offset.y, 5.0);
    }
  EXPECT_EQ(bands, 1);
}

}  // namespace
}  // namespace flink
