// The world: the node tree's root, the fixed 60 Hz tick, per-frame steps, one-shot timers,
// deferred calls, group listings, the collision world, main-scene reloading and quitting.
//
// Time: `frame(delta)` runs as many whole ticks as the accumulated real time allows (at most
// MAX_TICKS_PER_FRAME; the rest is dropped so a stall never snowballs), then the per-frame
// step, due timers, deferred calls and deferred frees. Tests drive `step()`: one tick and one
// frame of exactly one tick's length, with no real time involved.
#pragma once

#include "engine/collision_world.h"
#include "engine/node.h"
#include "core/platform.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace flink {

using TimerId = uint64_t;

class SceneTree {
 public:
  static constexpr int TICKS_PER_SECOND = 60;
  static constexpr double TICK = 1.0 / 60.0;
  static constexpr int MAX_TICKS_PER_FRAME = 8;

  SceneTree();
  ~SceneTree();
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;

  Node* root() const { return _root.get(); }
  CollisionWorld& collision_world() { return *_collision; }
  const CollisionWorld& collision_world() const { return *_collision; }

  // The main scene is made by a factory so that it can be rebuilt from scratch.
  void set_main_scene_factory(std::function<std::unique_ptr<Node>()> factory);
  // Builds the main scene now (replacing any current one).
  Node* load_main_scene();
  Node* main_scene() const { return _main; }
  // Rebuilds the main scene at the end of the current frame.
  void reload_main_scene() { _reload_requested = true; }

  // One fixed tick over the tree in tree order.
  void tick();
  // One frame of `delta` seconds of real time (runs due ticks first).
  void frame(double delta);
  // One tick followed by a frame of one tick's length.
  void step();
  // Whole ticks done so far.
  uint64_t tick_count() const { return _tick_count; }
  bool in_tick() const { return _in_tick; }
  // Share of a tick elapsed since the last tick (0..1), for interpolated transforms.
  double tick_fraction() const { return _accumulator / TICK; }
  // Seconds of simulated time (ticks * TICK).
  double sim_time() const { return static_cast<double>(_tick_count) * TICK; }

  // Members of a group tag in tree order.
  const std::vector<Node*>& get_nodes_in_group(const std::string& tag);
  // The members that are a T, in tree order; cached like the plain listing, so walking the
  // birds of a yard every tick costs no casts. The list is rebuilt on the next call after the
  // tree changes: callers that change the tree while walking it walk a copy.
  template <typename T>
  const std::vector<T*>& get_nodes_in_group_as(const std::string& tag);
  Node* get_first_node_in_group(const std::string& tag);

  // One-shot timer: `fn` runs once after `seconds` of frame time (or of ticks when `in_ticks`).
  TimerId create_timer(double seconds, std::function<void()> fn, bool in_ticks = false);
  void cancel_timer(TimerId id);
  // Runs `fn` at the end of the current frame.
  void call_deferred(std::function<void()> fn);

  // How a loop without a display waits between frames: given the seconds to the next tick,
  // it returns about then (or earlier). Empty: the loop just sleeps. A server sets it to wait
  // on its socket, so that what arrives meanwhile is acknowledged at once and nothing spins.
  // True: there is nothing to simulate (an empty server); it may then have waited much
  // longer, and the loop runs an idle_frame instead of ticks.
  std::function<bool(double seconds)> idle_wait;
  // The end of a frame without ticks: processing and timers over `delta` real seconds, no
  // physics; what time had built up towards the next tick is dropped.
  void idle_frame(double delta);

  void quit(int exit_code = 0);
  bool quit_requested() const { return _quit; }
  int exit_code() const { return _exit_code; }

 private:
  friend class Node;
  void _node_entered(Node* n);
  void _node_exited(Node* n);
  void _structure_changed() { ++_version; }
  void _queue_free(Node* n);
  void _end_of_frame(double delta);
  void _run_timers(double elapsed, bool ticks);
  void _collect(Node* n, std::vector<Node*>& out) const;
  // The nodes that do work in a tick / a frame, in tree order, rebuilt only when the tree's
  // structure changed or a node turned out to have no work of that kind.
  struct WorkList {
    std::vector<Node*> nodes;
    std::vector<uint64_t> serials;
  };
  void _refresh_work_lists();
  // Visits `list` in order; nodes freed meanwhile (seen by their serial) are skipped.
  template <typename Visit>
  void _visit(const WorkList& list, Visit visit);

  std::unique_ptr<CollisionWorld> _collision;
  std::unique_ptr<Node> _root;
  Node* _main = nullptr;
  std::function<std::unique_ptr<Node>()> _factory;
  bool _reload_requested = false;

  uint64_t _tick_count = 0;
  bool _in_tick = false;
  double _accumulator = 0.0;

  uint64_t _version = 1;
  std::unordered_map<uint64_t, Node*> _alive;  // serial -> node, for nodes inside the tree
  std::map<std::string, std::pair<uint64_t, std::vector<Node*>>> _group_cache;
  struct TypedGroup {
    uint64_t version = 0;
    std::shared_ptr<void> list;  // a std::vector<T*> for the entry's type
  };
  std::map<std::pair<std::string, std::type_index>, TypedGroup> _typed_group_cache;
  uint64_t _lists_version = 0;
  bool _work_lists_stale = true;
  WorkList _tick_list, _frame_list;
  std::vector<Node*> _scratch;

  struct Timer {
    TimerId id;
    double remaining;
    bool in_ticks;
    std::function<void()> fn;
  };
  std::vector<Timer> _timers;
  TimerId _next_timer = 0;
  std::vector<std::function<void()>> _deferred;
  std::vector<Node*> _free_queue;

  bool _quit = false;
  int _exit_code = 0;
};

template <typename T>
const std::vector<T*>& SceneTree::get_nodes_in_group_as(const std::string& tag) {
  TypedGroup& entry = _typed_group_cache[{tag, std::type_index(typeid(T))}];
  if (!entry.list || entry.version != _version) {
    auto list = std::make_shared<std::vector<T*>>();
    for (Node* n : get_nodes_in_group(tag))
      if (auto* t = dynamic_cast<T*>(n)) list->push_back(t);
    entry.list = std::move(list);
    entry.version = _version;
  }
  return *static_cast<std::vector<T*>*>(entry.list.get());
}

// While it exists, the program's monotonic clock (ticks_msec) is `tree`'s simulated time: its
// whole ticks in milliseconds, so 0 before the first tick and the same reading at the same
// tick on every machine. The game loop holds one for a --fast run.
class TickClock : public MonotonicSource {
 public:
  explicit TickClock(const SceneTree& tree) : _tree(tree), _replaced(set_monotonic_source(this)) {}
  ~TickClock() override { set_monotonic_source(_replaced); }
  TickClock(const TickClock&) = delete;
  TickClock& operator=(const TickClock&) = delete;
  uint64_t msec() const override { return _tree.tick_count() * 1000 / SceneTree::TICKS_PER_SECOND; }

 private:
  const SceneTree& _tree;
  const MonotonicSource* _replaced;
};

}  // namespace flink
