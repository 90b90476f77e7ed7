// Bot states and perception: standing aside, the post-retreat wait, energy tracking, the state
// rules and detection.
#include "test_bot_brain_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using testing_bot::Bot;
using testing_bot::BotWorld;
using testing_bot::neutral;
using State = BotBrain::State;

const Vec3 OPEN(10, 2, 10);  // far from the fountain, in the open

// The energy is compared with that of the previous call, and the limit is strict: 80 to 77 is a
// loss of exactly 3.0 and no hit, 80 to 76.99 is one.
TEST(BotBrainTest, HitMeansMoreThanThreeEnergyBetweenCalls) {
  struct Case {
    double drop;
    bool hit;
  };
  for (Case c : {Case{2.0, false}, Case{3.0, false}, Case{3.01, true}, Case{10.0, true}}) {
    BotWorld w;
    Bot bot(w, OPEN);
    bot.bird->energy = 80.0;
    bot.think();
    EXPECT_FALSE(bot.brain.just_hit());
    bot.bird->energy -= c.drop;
    bot.think();
    EXPECT_EQ(bot.brain.just_hit(), c.hit) << "drop " << c.drop;
  }
}

TEST(BotBrainTest, StandsAsideWhileKnockedOutOrFlyingHome) {
  BotWorld w;
  Bot bot(w, OPEN);
  Bird* rival = w.bird(OPEN + Vec3(0.5, 0, 0));
  // Put straight into a fight with a rival 0.5 m off, the bot would have buttons to press, so the
  // neutral frames come from the knockout.
  BotBrainTestAccess::fight(bot.brain, rival);

  bot.bird->ko = true;
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(neutral(bot.think())) << "tick " << i;
  EXPECT_EQ(bot.brain.state, State::WANDER);
  EXPECT_EQ(bot.brain.target(), nullptr);
  EXPECT_FALSE(bot.brain.post_retreat());

  bot.bird->ko = false;
  // A flight home starts the post-retreat wait, which a knockout does not, and the wait has to
  // outlast the change from `retreating` to `landing`.
  bot.bird->retreating = true;
  EXPECT_TRUE(neutral(bot.think()));
  EXPECT_TRUE(bot.brain.post_retreat());
  bot.bird->retreating = false;
  bot.bird->landing = true;
  EXPECT_TRUE(neutral(bot.think()));
  EXPECT_TRUE(bot.brain.post_retreat());
}

TEST(BotBrainTest, PostRetreatWaitsOnTheSeatThenPanicsOff) {
  const MatchConfig defaults;
  const double budget = defaults.energy_max / defaults.fountain_energy_per_s * 3.0;  // 37.5 s
  struct Case {
    const char* name;
    bool perched;
    double bathe_left;
    double energy;
    double wait_s;  // seconds of calls after the retreat
    bool waits;     // still neutral and in post-retreat
    State state;
  };
  // A wait of 0.1 s is six calls. The bathing bird has 99.9 energy, more than the 99.6 that ends
  // the wait one row below, so it is `bathe_left` that holds it on its seat.
  const Case cases[] = {
      {"left the seat", false, 0.0, 50.0, 0.1, false, State::WANDER},
      {"still bathing", true, 1.0, 99.9, 0.1, true, State::WANDER},
      {"energy nearly full", true, 0.0, 99.6, 0.1, false, State::PANIC},
      {"still filling up", true, 0.0, 50.0, 10.0, true, State::WANDER},
      {"sat past the budget", true, 0.0, 50.0, budget + 0.5, false, State::PANIC},
  };
  for (const Case& c : cases) {
    BotWorld w;
    Bot bot(w, OPEN);
    bot.bird->retreating = true;
    // One call must see `retreating` before it is cleared, or the bot never enters the wait these
    // cases are about.
    bot.think();
    bot.bird->retreating = false;
    bot.bird->perched = c.perched;
    bot.bird->bathe_left = c.bathe_left;
    bot.bird->energy = c.energy;
    BirdInputFrame f;
    const int calls = static_cast<int>(c.wait_s * 60.0);
    bool all_neutral = true;
    // `think()` stands on the left of `&&` so that it runs on every pass; the other way round, the
    // first frame that is not neutral would stop the calls and cut the wait short.
    for (int i = 0; i < calls; ++i) all_neutral = neutral(f = bot.think()) && all_neutral;
    EXPECT_EQ(bot.brain.post_retreat(), c.waits) << c.name;
    if (c.waits) {
      EXPECT_TRUE(all_neutral) << c.name;
    }
    EXPECT_EQ(bot.brain.state, c.state) << c.name;
  }
}

TEST(BotBrainTest, PanicsOnASharpLossOnly) {
  const MatchConfig defaults;
  {
    BotWorld w;
    Bot bot(w, OPEN);
    bot.think();
    bot.bird->energy -= defaults.bot_panic_energy_drop + 1.0;
    bot.think();
    EXPECT_EQ(bot.brain.state, State::PANIC);
    EXPECT_EQ(bot.brain.energy_loss(), 0.0);  // the history starts over with the panic
  }
  {
    // The same loss spread over three seconds never reaches the drop within the window.
    BotWorld w;
    Bot bot(w, OPEN);
    const double per_call = (defaults.bot_panic_energy_drop + 1.0) / 180.0;
    for (int i = 0; i < 180; ++i) {
      bot.bird->energy -= per_call;
      bot.think();
      ASSERT_NE(bot.brain.state, State::PANIC) << "call " << i;
    }
  }
}

// Between the marks the state depends on where the bot came from: just above the low mark it still
// wanders, just below the full one it still recharges. Both marks are inclusive, as the exact
// values show. Without the feeder it would fall back to wandering.
TEST(BotBrainTest, RechargesBelowTheLowMarkUntilTheFullMark) {
  BotWorld w;
  w.marker(Vec3(-6, 1.5, -6), {"feeder"});
  Bot bot(w, OPEN);
  const double low = w.cfg->energy_max * w.cfg->bot_recharge_pct;
  const double full = w.cfg->energy_max * w.cfg->bot_recharge_full_pct;

  bot.bird->energy = low + 0.1;
  bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
  bot.bird->energy = low;
  bot.think();
  EXPECT_EQ(bot.brain.state, State::RECHARGE);
  bot.bird->energy = full - 0.1;
  bot.think();
  EXPECT_EQ(bot.brain.state, State::RECHARGE);
  bot.bird->energy = full;
  bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
}

TEST(BotBrainTest, RechargeWithoutFeedersFallsBackToWander) {
  BotWorld w;
  Bot bot(w, OPEN);
  bot.bird->energy = 10.0;
  bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
  // The energy is still 10, so this call meets the low mark again and must settle on wandering
  // again, not stick in a recharge with no goal.
  bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
}

TEST(BotBrainTest, PanicLowOnEnergySwitchesToRecharge) {
  BotWorld w;
  w.marker(Vec3(-6, 1.5, -6), {"feeder"});
  Bot bot(w, OPEN);
  bot.bird->energy = 20.0;
  // Panic is entered directly, without a loss of energy, so the next call goes by the level: 20 is
  // low enough for a recharge to win over the panic.
  bot.brain.enter_panic(*w.cfg);
  bot.think();
  EXPECT_EQ(bot.brain.state, State::RECHARGE);
}

TEST(BotBrainTest, DetectsBySightHearingAndBeingHit) {
  struct Case {
    const char* name;
    double distance;  // along +x from the bot
    bool wall;        // a wall halfway
    bool chirping;
    bool ko;
    bool retreating;
    bool hit;  // the bot loses 5 energy just before the second call
    bool found;
  };
  // Sight reaches 8 m, that distance included, and needs a clear line; a call carries about 12 m,
  // through walls. Knocked out or retreating birds are passed over even at 3 m. A hit finds a
  // rival that neither sense would: silent, 10 m off and behind a wall.
  const Case cases[] = {
      {"in sight at the range", 8.0, false, false, false, false, false, true},
      {"just beyond sight", 8.1, false, false, false, false, false, false},
      {"behind a wall", 5.0, true, false, false, false, false, false},
      {"heard calling behind a wall", 11.9, true, true, false, false, false, true},
      {"calling beyond hearing", 12.1, false, true, false, false, false, false},
      {"knocked out", 3.0, false, false, true, false, false, false},
      {"retreating", 3.0, false, false, false, true, false, false},
      {"hit from behind a wall", 10.0, true, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    BotWorld w;
    if (c.wall) w.add_box(OPEN + Vec3(c.distance / 2, 0, 0), Vec3(0.2, 3, 3));
    Bot bot(w, OPEN);
    Bird* rival = w.bird(OPEN + Vec3(c.distance, 0, 0));
    rival->chirping = c.chirping;
    rival->ko = c.ko;
    rival->retreating = c.retreating;
    bot.think();  // the first call scans at once
    if (c.hit) {
      // The first scan must have missed the rival, or the case would not show that the hit found
      // it. The loss of 5 is above the 3 that a hit has to exceed.
      EXPECT_EQ(bot.brain.state, State::WANDER) << c.name;
      bot.bird->energy -= 5.0;
      bot.think();  // long before the next scan
    }
    EXPECT_EQ(bot.brain.state == State::FIGHT, c.found) << c.name;
    EXPECT_EQ(bot.brain.target() == rival, c.found) << c.name;
  }
}

TEST(BotBrainTest, RivalsInTheSafeZoneAreLeftAlone) {
  BotWorld w;
  Bot bot(w, Vec3(4, 1.5, 0));
  // The rival is 3.2 m from the bot, well inside sight range, so distance is not what spares it.
  // Thirty calls are half a second, time for more than one scan.
  w.bird(Vec3(0.8, 1.5, 0));  // within 2 m of the fountain centre
  for (int i = 0; i < 30; ++i) bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
}

TEST(BotBrainTest, ScansOnlyEveryFifthOfASecond) {
  BotWorld w;
  Bot bot(w, OPEN);
  bot.think();  // scans: nobody there
  Bird* rival = w.bird(OPEN + Vec3(3, 0, 0));
  int calls = 1;
  while (bot.brain.state != State::FIGHT && calls < 60) {
    bot.think();
    ++calls;
  }
  EXPECT_EQ(bot.brain.target(), rival);
  // 0.2 s later at 60 calls a second (the last twelfth of a tick may round either way).
  EXPECT_GE(calls, 13);
  EXPECT_LE(calls, 14);
}

TEST(BotBrainTest, DropsATargetThatIsNoLongerFairGame) {
  struct Case {
    const char* name;
    double moved_to;  // the rival's new distance
    bool ko;
    bool fights_on;
  };
  // A target is kept to about 12 m though it is first seen only within 8: at 11.9 m the fight goes
  // on.
  for (Case c : {Case{"close", 6.0, false, true}, Case{"within the keep range", 11.9, false, true},
                 Case{"beyond the keep range", 12.1, false, false}, Case{"knocked out", 6.0, true, false}}) {
    BotWorld w;
    Bot bot(w, OPEN);
    Bird* rival = w.bird(OPEN + Vec3(6, 0, 0));
    bot.think();
    ASSERT_EQ(bot.brain.state, State::FIGHT) << c.name;
    rival->set_position(OPEN + Vec3(c.moved_to, 0, 0));
    rival->ko = c.ko;
    // One call after the change is enough: a lost target is dropped without waiting for the next
    // scan.
    bot.think();
    EXPECT_EQ(bot.brain.state == State::FIGHT, c.fights_on) << c.name;
    if (!c.fights_on) {
      EXPECT_EQ(bot.brain.target(), nullptr) << c.name;
    }
  }
}

TEST(BotBrainTest, TargetThatLeavesTheWorldIsDropped) {
  BotWorld w;
  Bot bot(w, OPEN);
  Bird* rival = w.bird(OPEN + Vec3(3, 0, 0));
  bot.think();
  ASSERT_EQ(bot.brain.state, State::FIGHT);
  w.tree.root()->remove_child(rival);
  bot.think();
  EXPECT_EQ(bot.brain.state, State::WANDER);
}

TEST(BotBrainTest, SameSeedSameFlight) {
  auto run = [](uint64_t seed) {
    BotWorld w;
    for (int i = 0; i < 6; ++i) w.marker(Vec3(6 * std::cos(i), 2.5, 6 * std::sin(i)), {"perch"});
    w.marker(Vec3(-6, 1.5, 6), {"feeder"});
    Bot a(w, Vec3(5, 2, 5), seed);
    Bot b(w, Vec3(-5, 2, -5), seed + 1);
    std::vector<Vec3> path;
    for (int i = 0; i < 900; ++i) {
      a.tick();
      b.tick();
      w.tree.step();
      path.push_back(a.bird->position());
      path.push_back(b.bird->position());
    }
    return path;
  };
  const auto first = run(7);
  // The positions of both birds must match exactly over 900 ticks, each run in a world of its own,
  // so state carried over from one run to the next can show up here.
  EXPECT_EQ(first, run(7));
  EXPECT_NE(first, run(8));
}

}  // namespace
}  // namespace flink
