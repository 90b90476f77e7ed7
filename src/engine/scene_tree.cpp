/*
 * Drives a node tree through fixed ticks, frames, timers and deferred work. frame() turns real
 * time into calls of tick(), then _end_of_frame() processes nodes, fires frame timers, runs
 * deferred calls, frees queued nodes and reloads last. Nodes entering or leaving the tree raise
 * _version, and the group cache and work lists compare their own stamp with it to know when to
 * rebuild. _alive maps serials to the nodes inside the tree.
 */
#include "engine/scene_tree.h"

#include <algorithm>
#include <cmath>

namespace flink {

SceneTree::SceneTree() : _collision(std::make_unique<CollisionWorld>()), _root(std::make_unique<Node>("root")) {
  _root->_propagate_enter(this);
  _root->_propagate_ready();
}

// Nodes leave the tree while the collision world still exists, because exit handlers such as
// StaticBody3D's remove their bodies from it. The explicit reset frees them before _alive and the
// other later members are destroyed.
SceneTree::~SceneTree() {
  _root->_propagate_exit();
  _root.reset();
}

void SceneTree::set_main_scene_factory(std::function<std::unique_ptr<Node>()> factory) {
  _factory = std::move(factory);
}

Node* SceneTree::load_main_scene() {
  if (_main) {
    std::unique_ptr<Node> old = _root->remove_child(_main);
    _main = nullptr;
    old.reset();
  }
  // Frees queued for the old scene are moot now.
  _free_queue.erase(std::remove_if(_free_queue.begin(), _free_queue.end(),
                                   [&](Node* n) { return _alive.find(n->_serial) == _alive.end(); }),
                    _free_queue.end());
  if (!_factory) return nullptr;
  _main = _root->add_child(_factory());
  return _main;
}

void SceneTree::_node_entered(Node* n) {
  _alive[n->_serial] = n;
  _structure_changed();
}

void SceneTree::_node_exited(Node* n) {
  _alive.erase(n->_serial);
  _structure_changed();
}

void SceneTree::_queue_free(Node* n) { _free_queue.push_back(n); }

void SceneTree::_collect(Node* n, std::vector<Node*>& out) const {
  out.push_back(n);
  for (const auto& c : n->_children) _collect(c.get(), out);
}

const std::vector<Node*>& SceneTree::get_nodes_in_group(const std::string& tag) {
  auto& entry = _group_cache[tag];
  // A new entry carries version 0 while _version starts at 1, so the first request builds the
  // list. Rebuilding refills the same vector, which changes what an earlier caller's reference
  // shows.
  if (entry.first != _version) {
    entry.first = _version;
    entry.second.clear();
    std::vector<Node*> all;
    _collect(_root.get(), all);
    for (Node* n : all)
      if (n->is_in_group(tag)) entry.second.push_back(n);
  }
  return entry.second;
}

Node* SceneTree::get_first_node_in_group(const std::string& tag) {
  const auto& v = get_nodes_in_group(tag);
  return v.empty() ? nullptr : v.front();
}

void SceneTree::_refresh_work_lists() {
  if (_lists_version == _version && !_work_lists_stale) return;
  _scratch.clear();
  _collect(_root.get(), _scratch);
  _tick_list.nodes.clear();
  _tick_list.serials.clear();
  _frame_list.nodes.clear();
  _frame_list.serials.clear();
  for (Node* n : _scratch) {
    if (!n->_no_tick_work) {
      _tick_list.nodes.push_back(n);
      _tick_list.serials.push_back(n->_serial);
    }
    if (!n->_no_frame_work) {
      _frame_list.nodes.push_back(n);
      _frame_list.serials.push_back(n->_serial);
    }
  }
  _lists_version = _version;
  _work_lists_stale = false;
}

template <typename Visit>
void SceneTree::_visit(const WorkList& list, Visit visit) {
  // The lists are not rebuilt while they are visited, so a node's work may add or free nodes:
  // new ones wait for the next pass, freed ones are recognised by their serial.
  const uint64_t version_at_start = _version;
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    // While the version is unchanged no node has left, so the lookup is skipped. The serial comes
    // from the list because the node pointer may already dangle.
    if (_version != version_at_start && _alive.find(list.serials[i]) == _alive.end()) continue;
    Node* n = list.nodes[i];
    if (!n->_queued_free) visit(n);
  }
}

void SceneTree::tick() {
  _refresh_work_lists();
  ++_tick_count;
  _in_tick = true;
  _visit(_tick_list, [](Node* n) {
    if (n->_physics_on) n->_physics_process(TICK);
  });
  _in_tick = false;
  _run_timers(TICK, true);
}

void SceneTree::frame(double delta) {
  if (delta < 0) delta = 0;
  _accumulator += delta;
  // The small addend keeps a sum that rounds just below a whole tick from losing it; the clamp
  // after the loop removes the tiny negative rest this can leave. A 0.5 s frame gives 30 ticks,
  // cut to 8, and the other 22 are dropped.
  int ticks = static_cast<int>(std::floor(_accumulator / TICK + 1e-9));
  if (ticks > MAX_TICKS_PER_FRAME) {
    ticks = MAX_TICKS_PER_FRAME;
    _accumulator = ticks * TICK;
  }
  for (int i = 0; i < ticks && !_quit; ++i) {
    tick();
    _accumulator -= TICK;
  }
  if (_accumulator < 0) _accumulator = 0;
  _end_of_frame(delta);
}

void SceneTree::idle_frame(double delta) {
  _accumulator = 0.0;
  _end_of_frame(std::max(delta, 0.0));
}

void SceneTree::step() {
  tick();
  _end_of_frame(TICK);
}

void SceneTree::_end_of_frame(double delta) {
  _refresh_work_lists();
  _visit(_frame_list, [delta](Node* n) {
    if (n->_process_on) n->_process(delta);
  });
  _run_timers(delta, false);
  // Deferred calls may defer more; those run in the same pass, bounded against loops.
  for (int round = 0; round < 16 && !_deferred.empty(); ++round) {
    std::vector<std::function<void()>> calls;
    calls.swap(_deferred);
    for (auto& fn : calls) fn();
  }
  while (!_free_queue.empty()) {
    std::vector<Node*> q;
    q.swap(_free_queue);
    for (Node* n : q) {
      // Skip nodes already gone with a freed ancestor.
      bool in_tree = _alive.find(n->_serial) != _alive.end();
      if (!in_tree || !n->_parent) continue;
      std::unique_ptr<Node> dead = n->_parent->remove_child(n);
      if (n == _main) _main = nullptr;
    }
  }
  // Reloading waits until the node visits and callbacks of this frame are over, so a node can
  // request it from its own _process().
  if (_reload_requested) {
    _reload_requested = false;
    load_main_scene();
  }
}

TimerId SceneTree::create_timer(double seconds, std::function<void()> fn, bool in_ticks) {
  TimerId id = ++_next_timer;
  _timers.push_back({id, seconds, in_ticks, std::move(fn)});
  return id;
}

void SceneTree::cancel_timer(TimerId id) {
  // A null callback marks the timer as dead; the next _run_timers() erases the entry, whichever
  // clock it runs for.
  for (auto& t : _timers)
    if (t.id == id) t.fn = nullptr;
}

void SceneTree::_run_timers(double elapsed, bool ticks) {
  // Due callbacks are gathered before the first one runs, because a callback may create a timer
  // and reallocate _timers.
  std::vector<std::function<void()>> due;
  for (auto& t : _timers) {
    if (!t.fn || t.in_ticks != ticks) continue;
    t.remaining -= elapsed;
    // The tolerance absorbs rounding from repeated subtraction, so a 0.5 s tick timer fires on its
    // 30th pass and not the 31st.
    if (t.remaining <= 1e-12) {
      due.push_back(std::move(t.fn));
      t.fn = nullptr;
    }
  }
  _timers.erase(std::remove_if(_timers.begin(), _timers.end(), [](const Timer& t) { return !t.fn; }), _timers.end());
  for (auto& fn : due) fn();
}

void SceneTree::call_deferred(std::function<void()> fn) { _deferred.push_back(std::move(fn)); }

void SceneTree::quit(int exit_code) {
  _quit = true;
  _exit_code = exit_code;
}

}  // namespace flink
