// The melee: eight sparring bots and the bugs in the backyard for ten simulated minutes, as
// local play spawns them (the 4 m ring at 2 m height, seeds "local-bot-%d"), without a match
// flow so input stays live throughout.
#include "cmd_scenario.h"

#include "core/hash.h"
#include "core/log.h"
#include "world/bug_manager.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace flink::dev {

namespace {

// Changing this also changes the ring spacing, 360 / 8 = 45 degrees here, and the pass marks that
// are computed from it at the end of the run.
constexpr int BOTS = 8;
constexpr double MINUTES = 10.0;
constexpr double WEDGE_LIMIT_S = 5.0;
// A wedge episode: touching the world while flying, staying within this distance of where the
// contact began, with no gap in the contacts longer than the gap allowed.
constexpr double WEDGE_RADIUS_M = 0.75;
constexpr double WEDGE_GAP_S = 1.0;

// What the run remembers about one bot. The flags and the state hold the previous tick's values,
// so watch() can count each beginning once however long the action lasts; hits alone is raised
// from outside, by the hit_landed callback.
struct BotWatch {
  bool attacking = false, drinking = false, escaping = false, ko = false, retreating = false;
  BotBrain::State state = BotBrain::State::WANDER;
  int strikes = 0, hits = 0, drinks = 0, escapes = 0, panics = 0, retreats = 0;
  // Seconds spent in each brain state, indexed by the enum's integer value, so its size has to
  // cover every BotBrain::State.
  std::array<double, 4> state_s{};
  // The open wedge episode.
  bool wedge_on = false;
  // Fixed at the first contact and not moved by later ones, so a bird that slides slowly along a
  // wall still leaves the radius and ends the episode.
  Vec3 wedge_at{0.0};
  double wedge_start = 0.0, wedge_last = 0.0;
  BotBrain::State wedge_state = BotBrain::State::WANDER;
  double wedge_max = 0.0;
  Vec3 wedge_max_at{0.0};
  BotBrain::State wedge_max_state = BotBrain::State::WANDER;

  // An episode is measured from its first to its last contact, not to the moment it is closed:
  // contacts from 10.0 s to 12.5 s, closed at 13.6 s, count as 2.5 s. A single touch has length 0
  // and never becomes the maximum. Calling this with no open episode does nothing.
  void close_wedge() {
    if (!wedge_on) return;
    wedge_on = false;
    const double len = wedge_last - wedge_start;
    if (len > wedge_max) {
      wedge_max = len;
      wedge_max_at = wedge_at;
      wedge_max_state = wedge_state;
    }
  }
};

// The names follow the enum's order, and the index is not range-checked, so a new state needs a
// name here as well.
const char* state_name(BotBrain::State s) {
  static const char* names[] = {"wander", "fight", "panic", "recharge"};
  return names[static_cast<int>(s)];
}

// Run once per bot after every step, because the counts come from comparing this tick with the
// last one and the state times from adding up dt.
void watch(ScenarioBot& bot, BotWatch& w, double now, double dt) {
  Bird& b = *bot.bird;
  const BotBrain::State st = bot.brain->state;
  w.state_s[static_cast<int>(st)] += dt;
  if (b.attacking && !w.attacking) ++w.strikes;
  if (b.drinking && !w.drinking) ++w.drinks;
  const bool escaping = bot.brain->escape_time() > 0.0;
  if (escaping && !w.escaping) ++w.escapes;
  if (st == BotBrain::State::PANIC && w.state != st) ++w.panics;
  if (b.retreating && !w.retreating) ++w.retreats;
  // The old values may be replaced only after all the comparisons above, or no beginning would be
  // seen.
  w.attacking = b.attacking;
  w.drinking = b.drinking;
  w.escaping = escaping;
  w.state = st;
  w.retreating = b.retreating;

  // Touching something is expected while perched, landing, drinking or held, so any of these ends
  // the episode instead of stretching it.
  const bool flying = !b.perched && !b.ko && !b.retreating && !b.landing && !b.drinking && !b.grabbed_by.is_set();
  if (!flying) {
    w.close_wedge();
    return;
  }
  const Vec3 p = b.position();
  // This comes before the new contact is handled, so one tick can close an old episode and open
  // the next. With the last contact at 20.0 s and another at 21.2 s, the gap of 1.2 s closes the
  // first and the second starts afresh at 21.2 s.
  if (w.wedge_on && (glm::distance(p, w.wedge_at) > WEDGE_RADIUS_M || now - w.wedge_last > WEDGE_GAP_S)) w.close_wedge();
  if (b.prev_hit()) {
    if (!w.wedge_on) {
      w.wedge_on = true;
      w.wedge_at = p;
      w.wedge_start = now;
      w.wedge_state = st;
    }
    w.wedge_last = now;
  }
}

// Sets up the yard, steps it while watch() gathers per-bot figures, then sums them with the birds'
// own stats, reports them and checks them against the limits.
void run_melee(ScenarioReport& r) {
  YardScene s;
  if (!r.check(s.has_trees(), "the backyard has tree perches and feeders")) return;
  for (int i = 0; i < BOTS; ++i) {
    // Bot 0 starts at (4, 2, 0) and bot 2, a quarter turn on, at (0, 2, 4). Seeds count from 0,
    // while the report numbers the bots from 1.
    const double a = TAU * i / BOTS;
    ScenarioBot& bot = s.add_bot(Vec3(4 * std::cos(a), 2, 4 * std::sin(a)), hash_text(strfmt("local-bot-%d", i)));
    bot.bird->debug_trace = true;  // the stuck-rescue lines are counted
  }
  auto* bugs = s.tree.root()->emplace_child<BugManager>(s.config);

  std::vector<BotWatch> w(BOTS);
  // The callbacks keep a reference to w, which therefore has its full size before they are
  // connected; i is copied because each pass has its own.
  for (int i = 0; i < BOTS; ++i) s.bots()[i]->bird->hit_landed.connect([&w, i](double) { ++w[i].hits; });

  int rescues = 0, crash_pops = 0, bug_lines = 0;
  // 10 * 60 * 60 = 36000 ticks, taking 60 ticks to the simulated second.
  const int ticks = static_cast<int>(MINUTES * 60.0 * 60.0);
  {
    LogCapture log;
    for (int t = 0; t < ticks; ++t) {
      s.step();
      const double now = s.tree.sim_time();
      for (int i = 0; i < BOTS; ++i) watch(*s.bots()[i], w[i], now, DT);
      // Lines are counted and dropped in batches, so the capture stays small over the long run and
      // no line is counted twice.
      if (log.lines().size() > 256) {
        for (const std::string& l : log.lines()) {
          rescues += l.find("[bird] stuck-rescue") != std::string::npos;
          crash_pops += l.find("[bird] crash-pop") != std::string::npos;
          bug_lines += l.find("[bugs]") != std::string::npos;
        }
        log.clear();
      }
    }
    // Up to 256 lines can remain after the last batch.
    for (const std::string& l : log.lines()) {
      rescues += l.find("[bird] stuck-rescue") != std::string::npos;
      crash_pops += l.find("[bird] crash-pop") != std::string::npos;
      bug_lines += l.find("[bugs]") != std::string::npos;
    }
  }
  // An episode still open at the last tick would otherwise be missing from the maximum.
  for (auto& x : w) x.close_wedge();

  int strikes = 0, hits = 0, drinks = 0, escapes = 0, panics = 0, retreats = 0, kos = 0, bugs_caught = 0;
  double damage = 0.0, fed = 0.0, feeder_s = 0.0;
  std::array<double, 4> state_s{};
  int worst = 0;
  int fought = 0, recharged = 0;
  for (int i = 0; i < BOTS; ++i) {
    const Bird& b = *s.bots()[i]->bird;
    const BotWatch& x = w[i];
    strikes += x.strikes;
    hits += x.hits;
    drinks += x.drinks;
    escapes += x.escapes;
    panics += x.panics;
    retreats += x.retreats;
    kos += b.stats.kos_dealt;
    bugs_caught += b.stats.bugs;
    damage += b.stats.damage_dealt;
    fed += b.stats.fed;
    feeder_s += b.stats.feeder_s;
    for (int k = 0; k < 4; ++k) state_s[k] += x.state_s[k];
    // Starting from bot 0 keeps the index valid even if nobody was wedged, and a tie goes to the
    // lower number.
    if (x.wedge_max > w[worst].wedge_max) worst = i;
    fought += x.state_s[1] > 0.0;
    recharged += x.drinks > 0;
    r.info(strfmt("bot %d: %d strikes, %d hits, dmg %.0f, %d KOs dealt, %d KOd, %d drinks (%.0f fed), %d bugs, "
                  "%d escapes, %d panics, %d retreats, longest wedge %.2f s",
                  i + 1, x.strikes, x.hits, b.stats.damage_dealt, b.stats.kos_dealt, b.stats.times_kod, x.drinks,
                  b.stats.fed, b.stats.bugs, x.escapes, x.panics, x.retreats, x.wedge_max));
  }
  // Bot-seconds over all bots, the divisor for the percentages below.
  const double total = state_s[0] + state_s[1] + state_s[2] + state_s[3];
  r.info(strfmt("%.0f simulated minutes, %d bots: %d strikes started, %d hits landed, %.0f damage, %d KOs", MINUTES,
                BOTS, strikes, hits, damage, kos));
  r.info(strfmt("%d drinks, %.0f energy fed over %.0f s at feeders, %d bugs caught (%d bug lines)", drinks, fed,
                feeder_s, bugs_caught, bug_lines));
  r.info(strfmt("%d escapes, %d stuck rescues, %d crash pops, %d panics, %d retreats", escapes, rescues, crash_pops,
                panics, retreats));
  r.info(strfmt("time in states: %s %.0f%%, %s %.0f%%, %s %.0f%%, %s %.0f%%", state_name(BotBrain::State::WANDER),
                100 * state_s[0] / total, state_name(BotBrain::State::FIGHT), 100 * state_s[1] / total,
                state_name(BotBrain::State::PANIC), 100 * state_s[2] / total, state_name(BotBrain::State::RECHARGE),
                100 * state_s[3] / total));
  (void)bugs;

  r.check(hits > 0 && damage > 0.0, "bots fight: strikes and jabs land", strfmt("%d hits, %.0f damage", hits, damage));
  r.check(fought == BOTS, "every bot fights at some point", strfmt("%d of %d", fought, BOTS));
  r.check(drinks > 0 && fed > 0.0, "bots recharge at the feeders", strfmt("%d drinks, %.0f fed", drinks, fed));
  r.check(recharged >= BOTS / 2, "at least half the bots drink", strfmt("%d of %d", recharged, BOTS));
  // Exactly 5 s still passes; the detail names the place and brain state in which the longest
  // episode began.
  r.check(w[worst].wedge_max <= WEDGE_LIMIT_S, strfmt("no bot stays wedged longer than %.0f s", WEDGE_LIMIT_S),
          strfmt("longest %.2f s (bot %d near %s, %s)", w[worst].wedge_max, worst + 1,
                 vec_text(w[worst].wedge_max_at).c_str(), state_name(w[worst].wedge_max_state)));
}

Scenario reg("melee", "eight bots and the bugs in the backyard for ten simulated minutes", &run_melee);

}  // namespace

}  // namespace flink::dev
