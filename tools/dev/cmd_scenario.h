// Scripted situations run headless and as fast as possible: `flink-dev scenario NAME` prints one
// line per check and a final PASS or FAIL (exit status 0 or 1). Each scenario lives in a
// cmd_scenario_<topic>.cpp and registers itself:
//   static flink::dev::Scenario reg("fight_near", "a bot fights a rival 4 m away", &run);
#pragma once

#include "core/math.h"
#include "core/rng.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/input_edges.h"
#include "core/match_config.h"

#include <memory>
#include <string>
#include <vector>

namespace flink::dev {

// Collects the checks of one run.
class ScenarioReport {
 public:
  // Prints "  ok    name — detail" or "  FAIL  name — detail".
  bool check(bool ok, const std::string& name, const std::string& detail = "");
  // A line of figures that decides nothing.
  void info(const std::string& text);
  bool passed() const { return _failed == 0 && _checks > 0; }
  int checks() const { return _checks; }
  int failed() const { return _failed; }

 private:
  int _checks = 0;
  int _failed = 0;
};

using ScenarioFn = void (*)(ScenarioReport& report);

struct Scenario {
  Scenario(const char* name, const char* help, ScenarioFn fn);
};

constexpr double DT = SceneTree::TICK;

// One bot of a scenario: its bird, brain and edge detector, driven like local play drives them.
struct ScenarioBot {
  Bird* bird = nullptr;
  std::unique_ptr<BotBrain> brain;
  InputEdges edges;
  BirdInputFrame last;  // the brain's frame of the last tick, before the edges
  // How the bird stood when the brain made `last`.
  bool ko_before = false;
  bool autoland_before = false;

  // One tick of this bot (the caller steps the tree afterwards).
  void drive(double dt = DT);
};

// The real backyard in a headless world, with a shared configuration.
class YardScene {
 public:
  YardScene();
  ~YardScene();

  SceneTree tree;
  std::shared_ptr<MatchConfig> config = std::make_shared<MatchConfig>();

  // Whether the yard has tree perches and feeders (the baked trees were found).
  bool has_trees();
  // A bird that nobody drives: it stays where it is put.
  Bird* add_bird(const Vec3& at, double yaw = 0.0, const std::string& name = "Rival");
  // A bot seeded with `seed`.
  ScenarioBot& add_bot(const Vec3& at, uint64_t seed, double yaw = 0.0);
  std::vector<std::unique_ptr<ScenarioBot>>& bots() { return _bots; }

  // One tick: every bot in order, then the tree (bugs and anything else added).
  void step();
  // Steps until `done` holds (checked after each tick) or `max_ticks` ran; returns the ticks
  // taken, or -1 when `done` never held.
  template <typename F>
  int run_until(int max_ticks, F&& done) {
    for (int i = 1; i <= max_ticks; ++i) {
      step();
      if (done()) return i;
    }
    return -1;
  }

  // The fountain centre (mean of the fountain markers).
  Vec3 fountain_centre();

 private:
  std::vector<std::unique_ptr<ScenarioBot>> _bots;
};

bool is_neutral(const BirdInputFrame& f);
// "after N ticks" or "not within N ticks".
std::string ticks_text(int ticks, int limit);
std::string vec_text(const Vec3& v);
// Whether a point lies within `r` of any tree perch marker (perch, above 1.5 m, not fountain).
bool near_tree_perch(SceneTree& tree, const Vec3& p, double r);

}  // namespace flink::dev
