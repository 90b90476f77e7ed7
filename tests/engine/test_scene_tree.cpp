/*
 * Drives small scene trees by hand and compares what happened with the exact order expected. Probe
 * nodes write their callbacks to a journal that the test owns, so one list shows how entering,
 * readiness, ticks and exits interleave. Tests advance a tree with tick(), step() or frame(), and
 * often clear the journal first so that setup does not show. The rest covers groups, paths,
 * timers, scene reloads, signals, interpolated transforms and the simulated clock.
 */
#include "engine/node3d.h"
#include "engine/scene_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flink {
namespace {

// Records its callbacks into a shared journal.
class Probe : public Node3D {
 public:
  // The journal is borrowed, and _exit_tree still writes to it, so it must outlive the node.
  Probe(std::string n, std::vector<std::string>* j) : Node3D(std::move(n)), journal(j) {}
  std::vector<std::string>* journal;
  std::function<void()> on_tick;

 protected:
  void _enter_tree() override { journal->push_back("enter " + name()); }
  void _ready() override { journal->push_back("ready " + name()); }
  void _exit_tree() override { journal->push_back("exit " + name()); }
  void _physics_process(double) override {
    journal->push_back("tick " + name());
    // Runs after the journal entry, so whatever the hook causes is listed behind this node's own
    // tick.
    if (on_tick) on_tick();
  }
};

TEST(SceneTree, LifecycleAndTickOrderFollowTheTree) {
  std::vector<std::string> j;  // outlives the tree: exit handlers write to it
  SceneTree tree;
  auto a = std::make_unique<Probe>("a", &j);
  a->emplace_child<Probe>("a1", &j);
  a->emplace_child<Probe>("a2", &j);
  // The subtree is built before it joins the tree, so its callbacks start here: parents enter
  // before children, but children are ready before their parent. Removal runs the entering order
  // backwards.
  tree.root()->add(std::move(a));
  tree.root()->emplace_child<Probe>("b", &j);
  EXPECT_EQ(j, (std::vector<std::string>{"enter a", "enter a1", "enter a2", "ready a1", "ready a2", "ready a",
                                         "enter b", "ready b"}));
  j.clear();
  tree.tick();
  EXPECT_EQ(j, (std::vector<std::string>{"tick a", "tick a1", "tick a2", "tick b"}));
  j.clear();
  tree.root()->remove_child(tree.root()->find_child("a"));
  EXPECT_EQ(j, (std::vector<std::string>{"exit a2", "exit a1", "exit a"}));
}

TEST(SceneTree, StillNodesBetweenWorkersKeepTheOrder) {
  // Plain nodes (no tick of their own) drop out of the tick; the workers around them, and a
  // worker added under a still node later, still tick in tree order.
  std::vector<std::string> j;
  SceneTree tree;
  auto* still = tree.root()->emplace_child<Node3D>("still");
  still->emplace_child<Probe>("s1", &j);
  tree.root()->emplace_child<Node>("plain");
  tree.root()->emplace_child<Probe>("last", &j);
  // Lets the tree run before the journal is cleared, so the order below comes from one that has
  // already ticked.
  for (int i = 0; i < 3; ++i) tree.step();
  j.clear();
  tree.tick();
  EXPECT_EQ(j, (std::vector<std::string>{"tick s1", "tick last"}));
  // The parent has no tick of its own, yet its new child must be slotted in between s1 and last,
  // not put at the end.
  still->emplace_child<Probe>("s2", &j);
  j.erase(j.begin(), j.end());
  tree.tick();
  EXPECT_EQ(j, (std::vector<std::string>{"tick s1", "tick s2", "tick last"}));
}

TEST(SceneTree, ChildrenAddedWhileEnteringEnterOnce) {
  std::vector<std::string> j;  // outlives the tree: exit handlers write to it
  SceneTree tree;
  struct Builder : Probe {
    using Probe::Probe;
    void _enter_tree() override {
      Probe::_enter_tree();
      // Adds a child while this node is still entering. The child must enter and become ready
      // once, before its parent is ready; the lookup keeps a second entry from adding another.
      if (!find_child("made")) emplace_child<Probe>("made", journal);
    }
  };
  tree.root()->emplace_child<Builder>("b", &j);
  EXPECT_EQ(j, (std::vector<std::string>{"enter b", "enter made", "ready made", "ready b"}));
}

TEST(SceneTree, NodesFreedOrAddedDuringATickAreSafe) {
  std::vector<std::string> j;  // outlives the tree: exit handlers write to it
  SceneTree tree;
  auto* a = tree.root()->emplace_child<Probe>("a", &j);
  auto* b = tree.root()->emplace_child<Probe>("b", &j);
  tree.root()->emplace_child<Probe>("c", &j);
  // a removes b outright (destroying it) and adds d: b must not tick, d starts next tick.
  a->on_tick = [&] {
    // The hook runs on each tick of a; setting b to null keeps the second tick from removing a
    // destroyed node.
    if (b) {
      tree.root()->remove_child(b);
      b = nullptr;
      tree.root()->emplace_child<Probe>("d", &j);
    }
  };
  j.clear();
  tree.tick();
  // d enters and becomes ready at once, inside a's tick, but waits for the next pass to tick.
  EXPECT_EQ(j, (std::vector<std::string>{"tick a", "exit b", "enter d", "ready d", "tick c"}));
  j.clear();
  tree.tick();
  EXPECT_EQ(j, (std::vector<std::string>{"tick a", "tick c", "tick d"}));
}

TEST(SceneTree, QueueFreeWaitsForTheEndOfTheFrame) {
  std::vector<std::string> j;  // outlives the tree: exit handlers write to it
  SceneTree tree;
  auto* a = tree.root()->emplace_child<Probe>("a", &j);
  a->emplace_child<Probe>("a1", &j);
  a->queue_free();
  // A second request for the same node must do no harm.
  a->queue_free();
  EXPECT_NE(tree.root()->find_child("a"), nullptr);
  tree.step();
  EXPECT_EQ(tree.root()->find_child("a"), nullptr);
  EXPECT_EQ(tree.root()->child_count(), 0u);
}

TEST(SceneTree, GroupsListInTreeOrder) {
  SceneTree tree;
  auto* x = tree.root()->emplace_child<Node>("x");
  auto* y = tree.root()->emplace_child<Node>("y");
  auto* x1 = x->emplace_child<Node>("x1");
  y->add_to_group("perch");
  x1->add_to_group("perch");
  x->add_to_group("perch");
  // The nodes joined as y, x1, x, but the list follows the tree.
  EXPECT_EQ(tree.get_nodes_in_group("perch"), (std::vector<Node*>{x, x1, y}));
  x1->remove_from_group("perch");
  EXPECT_EQ(tree.get_nodes_in_group("perch"), (std::vector<Node*>{x, y}));
  tree.root()->remove_child(x);
  EXPECT_EQ(tree.get_nodes_in_group("perch"), (std::vector<Node*>{y}));
  EXPECT_TRUE(tree.get_nodes_in_group("none").empty());
}

TEST(SceneTree, PathsAndNames) {
  SceneTree tree;
  auto* a = tree.root()->emplace_child<Node>("A");
  auto* b = a->emplace_child<Node>("B");
  auto* c = b->emplace_child<Node>("C");
  EXPECT_EQ(tree.root()->get_node("A/B/C"), c);
  // Each .. climbs one level, from C to B to A. A leading slash starts at the root, whose own name
  // is not part of the path.
  EXPECT_EQ(c->get_node("../.."), a);
  EXPECT_EQ(c->get_node("/A/B"), b);
  EXPECT_EQ(a->get_node("B/missing"), nullptr);
  EXPECT_EQ(tree.root()->find_child("C", true), c);
  EXPECT_EQ(tree.root()->find_child("C"), nullptr);
}

TEST(SceneTree, TimersDeferredCallsAndFrames) {
  std::vector<std::string> j;  // outlives the tree: exit handlers write to it
  SceneTree tree;
  // A step is 1/60 s, as 90 of them read 1500 ms in the clock test, so 0.05 s takes three steps
  // and this timer comes after the two-tick one. The cancelled timer would have been due in the
  // first step.
  tree.create_timer(0.05, [&] { j.push_back("frame timer"); });
  tree.create_timer(2 * SceneTree::TICK, [&] { j.push_back("tick timer"); }, true);
  TimerId cancelled = tree.create_timer(0.01, [&] { j.push_back("cancelled"); });
  tree.cancel_timer(cancelled);
  tree.call_deferred([&] {
    j.push_back("deferred");
    // Queued while deferred calls are being run, and still expected within the same step.
    tree.call_deferred([&] { j.push_back("nested"); });
  });
  tree.step();
  EXPECT_EQ(j, (std::vector<std::string>{"deferred", "nested"}));
  tree.step();
  tree.step();
  EXPECT_EQ(j, (std::vector<std::string>{"deferred", "nested", "tick timer", "frame timer"}));
}

TEST(SceneTree, FrameRunsWholeTicksAndBoundsCatchUp) {
  SceneTree tree;
  // 2.5 ticks of time run two whole ticks and leave half a tick over, which tick_fraction()
  // reports.
  tree.frame(SceneTree::TICK * 2.5);
  EXPECT_EQ(tree.tick_count(), 2u);
  EXPECT_NEAR(tree.tick_fraction(), 0.5, 1e-9);
  tree.frame(10.0);  // a long stall
  // Ten seconds would be hundreds of ticks; one frame runs at most MAX_TICKS_PER_FRAME of them.
  EXPECT_EQ(tree.tick_count(), 2u + SceneTree::MAX_TICKS_PER_FRAME);
}

TEST(SceneTree, MainSceneReloadsFromItsFactory) {
  SceneTree tree;
  int built = 0;
  tree.set_main_scene_factory([&] {
    ++built;
    return std::make_unique<Node>("Main");
  });
  Node* first = tree.load_main_scene();
  ASSERT_NE(first, nullptr);
  first->emplace_child<Node>("Extra");
  // Calls the factory again, so children added by hand are gone. After this, go through
  // main_scene(), as first points into the replaced scene.
  tree.reload_main_scene();
  tree.step();
  EXPECT_EQ(built, 2);
  ASSERT_NE(tree.main_scene(), nullptr);
  EXPECT_EQ(tree.main_scene()->find_child("Extra"), nullptr);
  // Records the request and the code; the caller carries on and reads them.
  tree.quit(3);
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 3);
}

TEST(Signal, HandlersMayDisconnectAndDestroyTheSender) {
  auto sig = std::make_unique<Signal<int>>();
  std::vector<int> got;
  // Captured by reference, because the id is known only once connect has returned.
  ConnectionId first = 0;
  first = sig->connect([&](int v) {
    got.push_back(v);
    sig->disconnect(first);
  });
  sig->connect([&](int v) { got.push_back(v * 10); });
  sig->emit(1);
  sig->emit(2);
  EXPECT_EQ(got, (std::vector<int>{1, 10, 20}));
  sig->connect([&](int) { sig.reset(); });
  sig->connect([&](int v) { got.push_back(v * 100); });  // still runs: it was in the snapshot
  // Handlers run in the order they were connected: 30 is added, sig is destroyed, then 300 is
  // added. emit must therefore not depend on the Signal still existing after a handler has run.
  sig->emit(3);
  EXPECT_EQ(sig, nullptr);
  EXPECT_EQ(got.back(), 300);
}

TEST(Node3D, InterpolatesTickChangesAndResets) {
  SceneTree tree;
  auto* n = tree.root()->emplace_child<Node3D>("n");
  auto* child = n->emplace_child<Node3D>("c");
  child->set_position(Vec3(0, 1, 0));
  struct Mover : Node {
    Node3D* target;
    explicit Mover(Node3D* t) : target(t) {}
    void _physics_process(double) override { target->set_position(target->position() + Vec3(1, 0, 0)); }
  };
  tree.root()->emplace_child<Mover>(n);
  tree.frame(SceneTree::TICK * 1.5);  // one tick: x 0 -> 1, half way to the next
  EXPECT_NEAR(n->display_transform().origin.x, 0.5, 1e-9);
  EXPECT_NEAR(child->global_display_transform().origin.x, 0.5, 1e-9);
  EXPECT_NEAR(child->global_transform().origin.y, 1.0, 1e-12);
  // Drops the earlier position, so the display jumps from 0.5 to the current 1.0 instead of
  // blending.
  n->reset_physics_interpolation();
  EXPECT_NEAR(n->display_transform().origin.x, 1.0, 1e-9);
  n->set_position(Vec3(5, 0, 0));  // outside a tick: shows at once
  EXPECT_NEAR(n->display_transform().origin.x, 5.0, 1e-9);
}

TEST(Node3D, GlobalTransformsCompose) {
  SceneTree tree;
  auto* p = tree.root()->emplace_child<Node3D>("p");
  p->set_transform(Transform(basis_from_yaw(PI / 2), Vec3(1, 0, 0)));
  auto* c = p->emplace_child<Node3D>("c");
  // Relative to the parent's origin the target is (0, 0, -2), which the parent's yaw turns into
  // local (2, 0, 0). The parent has to be placed first, as the local position is worked out from
  // it.
  c->set_global_position(Vec3(1, 0, -2));
  EXPECT_NEAR(c->position().x, 2.0, 1e-12);  // yaw +90: local +x maps to world -z
  EXPECT_NEAR(glm::length(c->global_position() - Vec3(1, 0, -2)), 0.0, 1e-12);
}

// Under a tick clock the program's monotonic clock is simulated time; it goes back to the
// steady clock (and an outer source) when the clock goes.
TEST(TickClock, ProgramClockIsTheTreesTicksWhileItExists) {
  SceneTree tree;
  // Read before the simulated clock takes over, to show at the end that steady time did not go
  // backwards.
  const uint64_t steady = ticks_msec();
  {
    TickClock clock(tree);
    EXPECT_EQ(ticks_msec(), 0u);
    for (int i = 0; i < 90; ++i) tree.step();
    EXPECT_EQ(ticks_msec(), 1500u);
    {
      SceneTree other;
      // The newest clock wins and reads its own tree, which has not stepped. It is destroyed
      // before that tree, and the outer clock's 1500 comes back.
      TickClock inner(other);
      EXPECT_EQ(ticks_msec(), 0u);
    }
    EXPECT_EQ(ticks_msec(), 1500u);
  }
  EXPECT_GE(ticks_msec(), steady);
}

}  // namespace
}  // namespace flink
