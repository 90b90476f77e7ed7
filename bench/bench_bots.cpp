// One tick of eight sparring bots in the backyard: every brain thinks and every bird flies its
// frame, with the bots spread over the yard by a warm-up. The tree's own walk over its nodes is
// left out: it is the same with or without bots. The same flock flying neutral frames
// gives the birds' share alone. Target: a tick of eight bots well under a millisecond, so a
// server runs full yards of bots at 60 ticks a second with room to spare.
#include "core/hash.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/input_edges.h"
#include "world/backyard.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace flink {
namespace {

constexpr int BOTS = 8;
constexpr double DT = SceneTree::TICK;
constexpr int WARMUP_TICKS = 20 * 60;

struct Flock {
  struct Bot {
    Bird* bird;
    BotBrain brain;
    InputEdges edges;
  };

  SceneTree tree;
  std::shared_ptr<MatchConfig> config = std::make_shared<MatchConfig>();
  std::vector<std::unique_ptr<Bot>> bots;

  Flock() {
    tree.root()->emplace_child<Backyard>();
    for (int i = 0; i < BOTS; ++i) {
      const double a = TAU * i / BOTS;
      auto bot = std::make_unique<Bot>();
      bot->bird = tree.root()->emplace_child<Bird>(config, strfmt("Bot%d", i + 1));
      bot->bird->set_position(Vec3(4 * std::cos(a), 2, 4 * std::sin(a)));
      bot->brain.rng.seed(hash_text(strfmt("local-bot-%d", i)));
      bots.push_back(std::move(bot));
    }
    for (int t = 0; t < WARMUP_TICKS; ++t) tick(true);
  }

  bool has_feeders() { return !tree.get_nodes_in_group("feeder").empty(); }

  void tick(bool think) {
    for (auto& b : bots) {
      BirdInputFrame f = think ? b->brain.think(*b->bird, DT) : BirdInputFrame{};
      b->edges.apply(f);
      b->bird->apply_input(f, DT);
    }
  }
};

void run(benchmark::State& state, bool think) {
  LogCapture quiet;
  Flock flock;
  if (!flock.has_feeders()) {
    state.SkipWithError("the backyard has no feeders: baked trees missing from world/trees");
    return;
  }
  for (auto _ : state) flock.tick(think);
  if (!think) return;
  int fighting = 0;
  for (auto& b : flock.bots) fighting += b->brain.state == BotBrain::State::FIGHT;
  state.counters["fighting_at_end"] = fighting;
}

void BM_BotTick8(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_BotTick8)->Unit(benchmark::kMicrosecond);

void BM_BirdTick8Neutral(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_BirdTick8Neutral)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flink
