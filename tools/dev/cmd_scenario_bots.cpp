// Bot scenarios in the real backyard: one bot seeded with 12345, sometimes a rival that nobody
// flies, each run from a fresh world.
#include "cmd_scenario.h"

#include "core/log.h"
#include "world/backyard.h"

#include <cmath>

namespace flink::dev {

namespace {

// One fixed seed for the bots of this file, so that a changed result points to changed behaviour
// rather than to another random sequence.
constexpr uint64_t SEED = 12345;
// A wedge starts an escape on the next tick; a few slow ticks against the bark while it backs
// off are expected, a third of a second is grinding.
constexpr int MAX_GRIND_TICKS = 20;
using State = BotBrain::State;

const char* state_name(State s) {
  switch (s) {
    case State::WANDER: return "WANDER";
    case State::FIGHT: return "FIGHT";
    case State::PANIC: return "PANIC";
    case State::RECHARGE: return "RECHARGE";
  }
  return "?";
}

// Without the baked trees there is nothing to wander to, hide in or drink from.
bool yard_ready(YardScene& s, ScenarioReport& r) {
  // Goes through check() so that missing trees make the scenario fail with a reason; the callers
  // return at once when this is false.
  return r.check(s.has_trees(), "the backyard has tree perches and feeders",
                 s.has_trees() ? "" : "no baked trees in world/trees of the application folder");
}

// Leaves out the height, so a bird counts as near the fountain axis however high it sits or flies.
double horizontal_distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

void run_fight_near(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  // Bot and rival differ only in x, from -2 to 2, hence 4 m; the yaw of -PI / 2 turns the bot
  // toward +x, where the rival is.
  ScenarioBot& bot = s.add_bot(Vec3(-2, 2, -5), SEED, -PI / 2);
  Bird* rival = s.add_bird(Vec3(2, 2, -5));
  // Makes sure that nothing solid is in between, so a failure to fight cannot be blamed on a
  // blocked view.
  const bool clear = !s.tree.collision_world().intersect_ray(bot.bird->position(), rival->position()).hit;
  r.check(clear, "the rival 4 m away is in clear view");

  // Both conditions must hold on the same tick: the FIGHT state and this rival as its target.
  const int t = s.run_until(120, [&] { return bot.brain->state == State::FIGHT && bot.brain->target() == rival; });
  r.check(t >= 0, "fights the rival 4 m away within 120 ticks", ticks_text(t, 120));
  if (t < 0) return;
  const double e0 = rival->energy;
  int strikes = 0;
  bool was_attacking = false;
  const int t2 = s.run_until(900, [&] {
    // Counts the start of an attack, not its ticks: ten attacking ticks in a row are one strike.
    if (bot.bird->attacking && !was_attacking) ++strikes;
    was_attacking = bot.bird->attacking;
    return rival->energy < e0;
  });
  r.check(t2 >= 0, "takes energy off the rival within 900 ticks of fighting",
          strfmt("%s, %d strikes started, rival energy %.1f", ticks_text(t2, 900).c_str(), strikes, rival->energy));
}

void run_ignore_far(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  ScenarioBot& bot = s.add_bot(Vec3(-8, 2, -8), SEED);
  Bird* rival = s.add_bird(Vec3(8, 2, 8));
  const double d = glm::distance(bot.bird->position(), rival->position());
  // Here -1 from run_until is the wanted result: the bot never entered FIGHT. The distance is the
  // root of 16² + 16², about 22.6 m.
  const int t = s.run_until(90, [&] { return bot.brain->state == State::FIGHT; });
  r.check(t < 0, strfmt("ignores a rival %.1f m away for 90 ticks", d),
          t < 0 ? strfmt("still %s", state_name(bot.brain->state)) : strfmt("fought after %d ticks", t));
}

void run_panic_perch(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  ScenarioBot& bot = s.add_bot(Vec3(-4, 2, 4), SEED);
  // The condition never holds, so this just lets the bot fly for 30 ticks, half a second, before
  // the hit.
  s.run_until(30, [] { return false; });
  // One point above the configured drop, so the hit stays beyond the threshold when the
  // configuration changes.
  const double hit = s.config->bot_panic_energy_drop + 1.0;
  bot.bird->energy -= hit;
  const int t = s.run_until(30, [&] { return bot.brain->state == State::PANIC; });
  r.check(t >= 0, strfmt("one hit of %.0f energy at full energy panics within 30 ticks", hit), ticks_text(t, 30));
  if (t < 0) return;
  const int t2 = s.run_until(600, [&] {
    // A sitting bird is perch_sit_height_m above its marker, so that height is taken off before
    // looking for a tree perch within 1 cm.
    return bot.bird->perched && near_tree_perch(s.tree, bot.bird->position() - Vec3(0, s.config->perch_sit_height_m, 0), 0.01);
  });
  r.check(t2 >= 0, "perches on a tree perch within 600 ticks",
          strfmt("%s at %s, panic point %s", ticks_text(t2, 600).c_str(), vec_text(bot.bird->position()).c_str(),
                 vec_text(bot.brain->panic_point()).c_str()));
  if (t2 < 0) return;
  // It sits out the panic on that branch, then wanders off again.
  const int perch_ticks = static_cast<int>(std::ceil(s.config->bot_panic_perch_s * 60.0)) + 30;
  // The limit is the configured perch time plus 30 ticks, and the check below also refuses an
  // early end. With a perch time of 5 s the limit is 330, and leaving on ticks 271 to 330 passes.
  const int t3 = s.run_until(perch_ticks, [&] { return bot.brain->state == State::WANDER; });
  r.check(t3 >= 0 && t3 > perch_ticks - 60, "sits out the panic on the branch, then wanders",
          strfmt("%s", ticks_text(t3, perch_ticks).c_str()));
}

void run_recharge_feeder(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  ScenarioBot& bot = s.add_bot(Vec3(-4, 2, 4), SEED);
  // Three hundredths of the maximum below the recharge level: with a maximum of 100 and a level of
  // 0.30 the bird starts at 27.
  bot.bird->energy = s.config->energy_max * (s.config->bot_recharge_pct - 0.03);
  // Panic is entered directly, without a hit, because the switch under test is the one from panic
  // to recharging.
  bot.brain->enter_panic(*s.config);
  const int t = s.run_until(30, [&] { return bot.brain->state == State::RECHARGE; });
  r.check(t >= 0, "panicking below the recharge level switches to RECHARGE within 30 ticks", ticks_text(t, 30));
  if (t < 0) return;
  const double e0 = bot.bird->energy;
  double lowest = e0;
  const int t2 = s.run_until(1500, [&] {
    // Energy may go on falling on the way to the feeder, so the gain is measured from the lowest
    // value: a bird that sinks from 27 to 24 counts as refilled at 26.
    lowest = std::min(lowest, bot.bird->energy);
    return bot.bird->drinking || bot.bird->energy >= lowest + 2.0;
  });
  r.check(t2 >= 0, "drinks at a feeder within 1500 ticks",
          strfmt("%s, feeder %s, energy %.1f", ticks_text(t2, 1500).c_str(), vec_text(bot.brain->feeder_target()).c_str(),
                 bot.bird->energy));
  if (t2 < 0) return;
  // 3600 ticks, one minute of game time.
  const int limit = 60 * 60;
  const int t3 = s.run_until(limit, [&] { return bot.brain->state == State::WANDER; });
  r.check(t3 >= 0, "drinks until the recharge is done, then wanders",
          strfmt("%s, energy %.1f", ticks_text(t3, limit).c_str(), bot.bird->energy));
}

void run_retreat_fountain(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  const Vec3 centre = s.fountain_centre();
  // 7.07 m along both x and z is 10 m from the world origin.
  ScenarioBot& bot = s.add_bot(Vec3(7.07, 2, 7.07), SEED);
  bot.bird->energy = 0.3;
  Bird* b = bot.bird;
  bool neutral = true;
  bool retreated = false;
  const int t = s.run_until(900, [&] {
    // Uses the state from before the brain thought, because that is what `last` answered. On the
    // tick where the retreat begins the brain may still have sent ordinary input.
    if (bot.autoland_before) {
      retreated = true;
      neutral = neutral && is_neutral(bot.last);
    }
    return b->perched && b->bathing && horizontal_distance(b->position(), centre) <= 1.5;
  });
  // Also gives the neutrality check its meaning: without a retreat tick `neutral` would still have
  // its starting value of true.
  r.check(retreated, "with 0.3 energy 10 m out the bird retreats");
  r.check(t >= 0, "sits on a fountain seat within 1.5 m of the axis within 900 ticks",
          strfmt("%s at %s", ticks_text(t, 900).c_str(), vec_text(b->position()).c_str()));
  r.check(neutral, "the brain sends neutral frames during the retreat");
  if (t < 0) return;
  bool waited = true;
  const int t2 = s.run_until(2400, [&] {
    // Stillness is required just while more than 0.5 energy is missing; closer to full the bot may
    // already be taking off.
    if (b->perched && b->energy < s.config->energy_max - 0.5) waited = waited && is_neutral(bot.last);
    // Twice the 1.5 m that counted as seated, so shifting about on the seat does not pass for
    // leaving.
    return horizontal_distance(b->position(), centre) > 3.0;
  });
  r.check(waited, "sits still on the seat while the energy comes back");
  r.check(t2 >= 0, "once the energy is back it leaves: more than 3 m from the axis within 2400 ticks",
          strfmt("%s, energy %.1f, %s", ticks_text(t2, 2400).c_str(), b->energy, state_name(bot.brain->state)));
}

void run_ko_wait(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  const Vec3 centre = s.fountain_centre();
  ScenarioBot& bot = s.add_bot(Vec3(-4, 2, 4), SEED);
  Bird* b = bot.bird;
  s.run_until(30, [] { return false; });
  // Energy is read at the moment of the hit, so the blow exceeds what is left after the 30 ticks
  // of flight.
  const bool ko = b->take_hit(b->energy + 1.0, Vec3(0.0));
  // Nothing below means much unless the bird is really knocked out, so the scenario stops here on
  // failure.
  if (!r.check(ko && b->ko, "a hit for all its energy knocks the bird out")) return;
  bool neutral = true;
  // One second more than the penalty. With a penalty of 3 s the limit is 240 ticks, and the check
  // below accepts waking on ticks 179 to 240.
  const int limit = static_cast<int>(s.config->ko_penalty_s * 60.0) + 60;
  const int t = s.run_until(limit, [&] {
    if (bot.ko_before) neutral = neutral && is_neutral(bot.last);
    return !b->ko;
  });
  r.check(neutral, "the brain sends neutral frames while knocked out (no mashing)");
  r.check(t >= 0 && t >= static_cast<int>(s.config->ko_penalty_s * 60.0) - 1,
          "the knock-out runs its full penalty", ticks_text(t, limit));
  if (t < 0) return;
  // Tested on the very tick the knock-out ended: the retreat must already be under way, with no
  // free flight between.
  r.check(b->retreating, "then the bird flies itself to the fountain");
  bool waiting = true;
  const int t2 = s.run_until(900, [&] {
    if (bot.autoland_before) waiting = waiting && is_neutral(bot.last);
    return b->perched && b->bathing && horizontal_distance(b->position(), centre) <= 1.5;
  });
  r.check(t2 >= 0 && waiting, "the brain waits through the retreat to a fountain seat", ticks_text(t2, 900));
  r.check(bot.brain->post_retreat(), "and holds still after it");
}

// Beside a feeder tree's trunk with no speed, recharging: the bot must get clear instead of
// grinding along the bark. Whether it wedges at all depends on the trunk (it may drink first and
// then leave), so the check is on getting away and on never staying slow against the bark; the
// escapes are reported. Tried on four sides of the trunk.
void run_trunk_wedge(ScenarioReport& r) {
  // The position comes from the yard's layout table, so the start points move with the tree.
  const Vec3 trunk = Backyard::LAYOUT.feeder_trees[1].position;
  struct Side {
    const char* name;
    Vec3 dir;
  };
  const Side sides[] = {{"-x", {-1, 0, 0}}, {"+x", {1, 0, 0}}, {"-z", {0, 0, -1}}, {"+z", {0, 0, 1}}};
  for (const Side& side : sides) {
    YardScene s;
    // Each side gets a fresh yard, so an earlier try cannot influence the next one. Without trees
    // the return ends the scenario for the remaining sides too.
    if (!yard_ready(s, r)) return;
    const Vec3 start = trunk + side.dir * 0.45 + Vec3(0, 1.3, 0);
    // The yaw for facing an offset (dx, dz) is atan2(-dx, -dz). The trunk lies at -dir from the
    // start, which leaves atan2(dir.x, dir.z), so the bot faces the bark.
    ScenarioBot& bot = s.add_bot(start, SEED, std::atan2(side.dir.x, side.dir.z));
    bot.bird->energy = s.config->energy_max * 0.1;
    int escapes = 0;
    int max_streak = 0;
    double prev_escape = 0.0;
    bool drank = false;
    int grind = 0, longest_grind = 0;  // ticks in a row touching the world, unperched and slow
    const int t = s.run_until(900, [&] {
      drank = drank || bot.bird->drinking;
      // A rise in the escape time is taken as a new escape; while it stays level or falls nothing
      // is counted.
      if (bot.brain->escape_time() > prev_escape) ++escapes;
      prev_escape = bot.brain->escape_time();
      max_streak = std::max(max_streak, bot.brain->stuck_streak());
      const bool slow = glm::length(bot.bird->velocity()) < BotBrain::WEDGE_SPEED;
      // A tick that is free of contact, perched or fast enough resets the run, so separate touches
      // do not add up: 12 slow ticks, one free tick and 15 more give a longest run of 15, which
      // passes.
      grind = bot.bird->prev_hit() && !bot.bird->perched && slow ? grind + 1 : 0;
      longest_grind = std::max(longest_grind, grind);
      return glm::distance(bot.bird->position(), start) > 1.5;
    });
    r.check(t >= 0, strfmt("starting 0.45 m %s of the trunk it gets more than 1.5 m away within 900 ticks", side.name),
            strfmt("%s, %d escapes, streak up to %d, %s, at %s", ticks_text(t, 900).c_str(), escapes, max_streak,
                   drank ? "drank first" : "did not drink", vec_text(bot.bird->position()).c_str()));
    r.check(longest_grind <= MAX_GRIND_TICKS, strfmt("never stays slow against the bark for more than %d ticks", MAX_GRIND_TICKS),
            strfmt("longest %d ticks", longest_grind));
  }
}

// A rival heard calling behind a nesting tree's trunk, out of sight: the bot starts facing the
// trunk and the rival beyond it and has to get round the trunk to land a hit.
void run_trunk_between(ScenarioReport& r) {
  YardScene s;
  if (!yard_ready(s, r)) return;
  const Vec3 trunk = Backyard::LAYOUT.nesting_trees[0].position;
  // The bot is about 1.7 m from the trunk axis on one diagonal side and the rival about 1.1 m on
  // the other, so they start 2.8 m apart.
  const Vec3 bot_at = trunk + Vec3(-1.2, 1.0, -1.2);
  // The yaw that faces the offset (1.2, 0, 1.2) toward the trunk.
  ScenarioBot& bot = s.add_bot(bot_at, SEED, std::atan2(-1.0, -1.0));
  Bird* rival = s.add_bird(trunk + Vec3(0.8, 1.0, 0.8));
  rival->chirping = true;  // nobody ticks it, so it keeps calling
  // The reverse of the test in run_fight_near: the ray has to hit something, or the bot could
  // simply see the rival.
  const bool blocked = s.tree.collision_world().intersect_ray(bot.bird->position(), rival->position()).hit;
  r.check(blocked, "the trunk stands between the bot and the rival");
  const int t = s.run_until(30, [&] { return bot.brain->state == State::FIGHT; });
  r.check(t >= 0, "hears the calling rival and fights it", ticks_text(t, 30));
  if (t < 0) return;
  // Read once the fight has begun, so the energy loss waited for below happens during it.
  const double e0 = rival->energy;
  int escapes = 0;
  double prev_escape = 0.0;
  const int t2 = s.run_until(1800, [&] {
    if (bot.brain->escape_time() > prev_escape) ++escapes;
    prev_escape = bot.brain->escape_time();
    return rival->energy < e0;
  });
  r.check(t2 >= 0, "gets round the trunk and takes energy off the rival within 1800 ticks",
          strfmt("%s, %d escapes, bot at %s", ticks_text(t2, 1800).c_str(), escapes, vec_text(bot.bird->position()).c_str()));
}

// These objects are never used again; constructing them puts the scenarios into the map that the
// command searches. The first argument is the name typed on the command line.
Scenario reg_fight("fight_near", "a bot fights a motionless rival 4 m away and takes energy off it", &run_fight_near);
Scenario reg_far("ignore_far", "a bot ignores a rival 22.6 m away", &run_ignore_far);
Scenario reg_panic("panic_perch", "a hard hit panics a bot onto the nearest tree perch", &run_panic_perch);
Scenario reg_recharge("recharge_feeder", "a low bot switches to recharging and drinks at a feeder", &run_recharge_feeder);
Scenario reg_retreat("retreat_fountain", "an exhausted bot retreats to the fountain, waits, and leaves", &run_retreat_fountain);
Scenario reg_ko("ko_wait", "a knocked-out bot waits out the knock-out and the retreat", &run_ko_wait);
Scenario reg_between("trunk_between", "a bot hears a rival behind a trunk and gets round to it", &run_trunk_between);
Scenario reg_wedge("trunk_wedge", "a recharging bot started beside a feeder trunk gets clear of it", &run_trunk_wedge);

}  // namespace

}  // namespace flink::dev
