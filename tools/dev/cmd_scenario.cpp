// flink-dev scenario NAME | all | list: the scenario runner and the scene it builds on.
#include "cmd_scenario.h"

#include "dev_command.h"
#include "core/log.h"
#include "engine/node3d.h"
#include "sim/bot_brain_markers.h"
#include "world/backyard.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace flink::dev {

namespace {

struct Entry {
  std::string help;
  ScenarioFn fn;
};

// The map is created on the first call, not at namespace scope, because scenarios register from
// static objects in other source files, whose initialisation order against this one is not fixed.
std::map<std::string, Entry>& scenarios() {
  static std::map<std::string, Entry> r;
  return r;
}

bool run_one(const std::string& name, const Entry& e) {
  std::printf("[scenario] %s: %s\n", name.c_str(), e.help.c_str());
  // Flushed so that the heading is visible while the scenario runs.
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  ScenarioReport report;
  e.fn(report);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A scenario that returns without a single check counts as failed, because passed() needs at
  // least one.
  const bool ok = report.passed();
  std::printf("%s %s — %d checks, %d failed, %.2f s\n", ok ? "PASS" : "FAIL", name.c_str(), report.checks(),
              report.failed(), wall);
  std::fflush(stdout);
  return ok;
}

int run_scenario(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: flink-dev scenario NAME | all | list\n");
    return 2;
  }
  const std::string& name = args[0];
  if (name == "list") {
    for (const auto& [n, e] : scenarios()) std::printf("  %-18s %s\n", n.c_str(), e.help.c_str());
    return 0;
  }
  // Runs the scenarios in name order and goes on after a failure. "all" and "list" are handled
  // before the lookup, so a scenario with one of these names could not be run by itself.
  if (name == "all") {
    int failed = 0;
    for (const auto& [n, e] : scenarios())
      if (!run_one(n, e)) ++failed;
    std::printf("%s — %zu scenarios, %d failed\n", failed ? "FAIL" : "PASS", scenarios().size(), failed);
    return failed ? 1 : 0;
  }
  auto it = scenarios().find(name);
  if (it == scenarios().end()) {
    std::fprintf(stderr, "flink-dev scenario: unknown scenario '%s' (try flink-dev scenario list)\n", name.c_str());
    // Status 2 means the command was misused; 1 is kept for a scenario that ran and failed.
    return 2;
  }
  return run_one(name, it->second) ? 0 : 1;
}

DevCommand reg("scenario", "run a scripted situation headless: scenario NAME | all | list", &run_scenario);

}  // namespace

// Registering a name a second time replaces the earlier entry.
Scenario::Scenario(const char* name, const char* help, ScenarioFn fn) { scenarios()[name] = {help, fn}; }

// Hands ok back so that a scenario can stop when a later step depends on this check.
bool ScenarioReport::check(bool ok, const std::string& name, const std::string& detail) {
  ++_checks;
  if (!ok) ++_failed;
  std::printf("  %-5s %s%s%s\n", ok ? "ok" : "FAIL", name.c_str(), detail.empty() ? "" : " — ", detail.c_str());
  std::fflush(stdout);
  return ok;
}

void ScenarioReport::info(const std::string& text) {
  std::printf("  ..    %s\n", text.c_str());
  std::fflush(stdout);
}

// The flags are read before the brain thinks, so they describe the bird that `last` was made for;
// apply_input may change it within the same tick. The edges work on a copy, which leaves `last` as
// the brain's raw frame for the neutrality checks.
void ScenarioBot::drive(double dt) {
  ko_before = bird->ko;
  autoland_before = bird->retreating || bird->landing;
  last = brain->think(*bird, dt);
  BirdInputFrame f = last;
  edges.apply(f);
  bird->apply_input(f, dt);
}

YardScene::YardScene() { tree.root()->emplace_child<Backyard>(); }

YardScene::~YardScene() = default;

// The perch group may hold points that are not on trees, so each is tested until one qualifies; at
// least one feeder is needed as well.
bool YardScene::has_trees() {
  bool perch = false;
  for (Node* n : tree.get_nodes_in_group("perch")) {
    auto* m = dynamic_cast<Node3D*>(n);
    if (m && is_tree_point(*n, m->global_position())) {
      perch = true;
      break;
    }
  }
  return perch && !tree.get_nodes_in_group("feeder").empty();
}

// The tree owns the bird; the returned pointer must not be deleted or used after the scene is
// gone.
Bird* YardScene::add_bird(const Vec3& at, double yaw, const std::string& name) {
  auto* b = tree.root()->emplace_child<Bird>(config, name);
  b->set_transform(Transform(basis_from_yaw(yaw), at));
  return b;
}

// Names count up from Bot1. The bots sit behind unique_ptr, so the returned reference stays valid
// when later bots make the vector grow.
ScenarioBot& YardScene::add_bot(const Vec3& at, uint64_t seed, double yaw) {
  auto bot = std::make_unique<ScenarioBot>();
  bot->bird = add_bird(at, yaw, strfmt("Bot%zu", _bots.size() + 1));
  bot->brain = std::make_unique<BotBrain>();
  bot->brain->rng.seed(seed);
  _bots.push_back(std::move(bot));
  return *_bots.back();
}

// Bots act first so that the tree step of the same tick already works with their input.
void YardScene::step() {
  for (auto& b : _bots) b->drive();
  tree.step();
}

Vec3 YardScene::fountain_centre() {
  Vec3 sum(0.0);
  int n = 0;
  for (Node* m : tree.get_nodes_in_group("fountain")) {
    if (auto* m3 = dynamic_cast<Node3D*>(m)) {
      sum += m3->global_position();
      ++n;
    }
  }
  // Without fountain markers the result is the unset point, which also avoids dividing by zero.
  return n ? sum / static_cast<double>(n) : unset_point();
}

// Compares with a default frame by exact equality, so even a tiny head turn counts as input. The
// perch point is neutral when it is unset.
bool is_neutral(const BirdInputFrame& f) {
  const BirdInputFrame n;
  return f.left == n.left && f.right == n.right && f.grab_left == n.grab_left && f.grab_right == n.grab_right &&
         f.attack == n.attack && f.mode_held == n.mode_held && f.chirp_held == n.chirp_held &&
         f.head_yaw == n.head_yaw && f.head_pitch == n.head_pitch && !is_set(f.perch_point);
}

// Takes the result of run_until, where -1 means the condition never held: (37, 120) gives "after
// 37 ticks" and (-1, 120) gives "not within 120 ticks".
std::string ticks_text(int ticks, int limit) {
  return ticks >= 0 ? strfmt("after %d ticks", ticks) : strfmt("not within %d ticks", limit);
}

std::string vec_text(const Vec3& v) { return strfmt("(%.2f, %.2f, %.2f)", v.x, v.y, v.z); }

bool near_tree_perch(SceneTree& tree, const Vec3& p, double r) {
  for (Node* n : tree.get_nodes_in_group("perch")) {
    auto* m = dynamic_cast<Node3D*>(n);
    if (!m) continue;
    const Vec3 q = m->global_position();
    if (is_tree_point(*n, q) && glm::distance(q, p) <= r) return true;
  }
  return false;
}

}  // namespace flink::dev
