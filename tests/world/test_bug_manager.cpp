// Bugs: anchors from the world's markers, the seeded draws, hover motion, catches by real
// birds in listing order, respawns, the visuals, and the bugs of a built backyard.
#include "core/log.h"
#include "core/platform.h"
#include "core/rng.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "world/backyard.h"
#include "world/bug_manager.h"
#include "world/tree_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace flink {
namespace {

// One scene tick in seconds, 1/60. Expected positions and times below are computed from it, so
// they follow the tree's own step length.
constexpr double DT = SceneTree::TICK;

// The position is local to the parent, so a marker under a moved node ends up elsewhere in the
// world. The returned pointer is owned by the tree.
Node3D* add_marker(Node* parent, const Vec3& p, std::initializer_list<const char*> tags) {
  auto* m = parent->emplace_child<Node3D>("Marker");
  m->set_position(p);
  for (const char* t : tags) m->add_to_group(t);
  return m;
}

// The draws a fresh manager makes for its bugs, in their order, from its own generator.
Bug draw_bug(Rng& rng, const std::vector<Vec3>& anchors, int id) {
  // Seven draws per bug: one for the anchor, three for the offset, three for the phases. Adding,
  // dropping or swapping one shifts every later value from the same generator and breaks the exact
  // comparisons.
  Bug b;
  b.id = id;
  b.anchor = anchors[rng.randi() % anchors.size()];
  // The three offsets are drawn in separate statements because C++ leaves the evaluation order of
  // function arguments open; drawn inside the Vec3 call, x, y and z could swap values. The y
  // offset runs from 0 to 1, so a bug starts no lower than its anchor.
  const double ox = rng.randf_range(-1, 1);
  const double oy = rng.randf_range(0, 1);
  const double oz = rng.randf_range(-1, 1);
  b.pos = b.anchor + Vec3(ox, oy, oz);
  b.p1 = rng.randf_range(0, TAU);
  b.p2 = rng.randf_range(0, TAU);
  b.p3 = rng.randf_range(0, TAU);
  return b;
}

// The path a bug chases: within 1.2 m of the anchor along x and z and 0.6 m along y. The three
// frequencies differ, and the phases p1 to p3 keep bugs that share an anchor apart.
Vec3 hover_target(const Bug& b, double t) {
  return b.anchor + Vec3(std::sin(1.7 * t + b.p1) * 1.2, std::sin(2.3 * t + b.p2) * 0.6, std::cos(1.3 * t + b.p3) * 1.2);
}

// Compares exactly, without tolerance, so it fits only a bug that has not moved since it was
// drawn, either just made or just respawned.
void expect_same_bug(const Bug& got, const Bug& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.anchor, want.anchor) << "bug " << want.id;
  EXPECT_EQ(got.pos, want.pos) << "bug " << want.id;
  EXPECT_EQ(got.p1, want.p1);
  EXPECT_EQ(got.p2, want.p2);
  EXPECT_EQ(got.p3, want.p3);
  EXPECT_TRUE(got.alive);
  EXPECT_EQ(got.respawn, 0.0);
}

// A world of bare markers; the manager is added after it, as in the game.
struct BugWorld {
  // The tree owns the nodes; world and bugs are plain pointers into it and are valid only while it
  // lives.
  SceneTree tree;
  // Shared by the manager and the birds. Tests that need another bug count set it before start(),
  // because the bugs are made there.
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  Node3D* world = nullptr;
  BugManager* bugs = nullptr;

  BugWorld() { world = tree.root()->emplace_child<Node3D>("World"); }

  // Adds the manager and lets the frame end, when it collects its anchors.
  BugManager* start() {
    // The step is what triggers the collection: the bugs appear at its end, so after start() they
    // exist but have not moved, and hover time is still zero.
    bugs = tree.root()->emplace_child<BugManager>(cfg);
    tree.step();
    return bugs;
  }
  // The bird joins the tree after the manager when called after start(). Tests set energy, aura
  // and ko on it directly before stepping.
  Bird* add_bird(const Vec3& at) {
    auto* b = tree.root()->emplace_child<Bird>(cfg);
    b->set_position(at);
    return b;
  }
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) tree.step();
  }
};

TEST(BugManager, AnchorsAreTheHighPerchesOffTheFountainInListingOrder) {
  BugWorld w;
  add_marker(w.world, {3, 2, 0}, {"perch"});
  add_marker(w.world, {0, 1, 0}, {"perch"});                // too low
  add_marker(w.world, {0, 2, 0}, {"perch", "fountain"});    // a fountain seat
  add_marker(w.world, {2, 1.5, 2}, {"perch"});              // not higher than 1.5 m
  add_marker(w.world, {4, 3, 0}, {"feeder"});               // not a perch
  auto* branch = w.world->emplace_child<Node3D>("Tree");
  branch->set_position({0, 1, 10});
  add_marker(branch, {1, 1, 0}, {"perch"});                 // high only in world space
  add_marker(w.world, {-3, 5, 0}, {"perch"});
  w.start();
  // The third expected anchor proves the use of world positions: parent (0, 1, 10) plus local (1,
  // 1, 0) gives (1, 2, 10), which passes the 1.5 m limit although the local height of 1 would not.
  // The vector comparison also fixes the order.
  EXPECT_EQ(w.bugs->anchors(), (std::vector<Vec3>{{3, 2, 0}, {1, 2, 10}, {-3, 5, 0}}));
}

TEST(BugManager, WithoutSuitablePerchesAllBugsHoverAroundTheFallback) {
  BugWorld w;
  add_marker(w.world, {0, 1, 0}, {"perch"});
  add_marker(w.world, {0, 2, 0}, {"perch", "fountain"});
  w.start();
  EXPECT_EQ(w.bugs->anchors(), std::vector<Vec3>{BugManager::FALLBACK_ANCHOR});
  // Eight is the default bug count; a lack of anchors must not reduce it.
  ASSERT_EQ(w.bugs->bugs().size(), 8u);
  for (const Bug& b : w.bugs->bugs()) EXPECT_EQ(b.anchor, BugManager::FALLBACK_ANCHOR);
  EXPECT_EQ(w.bugs->bug_states().size(), 8u);
}

TEST(BugManager, BugsAreDrawnInOrderFromTheSeededGenerator) {
  // Whether the collection is called early by hand or only from the schedule, the bugs are
  // made once, with the same draws.
  for (bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "collected by hand first" : "collected on schedule");
    BugWorld w;
    const std::vector<Vec3> anchors{{3, 2, 0}, {-3, 5, 0}, {0, 4, -6}};
    for (const Vec3& a : anchors) add_marker(w.world, a, {"perch"});
    w.cfg->bug_count = 5;
    // start() is not used here, since its step would already have run the scheduled collection.
    w.bugs = w.tree.root()->emplace_child<BugManager>(w.cfg);
    if (by_hand) {
      w.bugs->_collect_anchors();
    } else {
      EXPECT_TRUE(w.bugs->bugs().empty()) << "markers are only read once the frame is over";
      w.tree.step();
    }
    Rng rng(BugManager::RNG_SEED);
    ASSERT_EQ(w.bugs->bugs().size(), 5u);
    // Exact positions are expected in both variants: the bugs are made after the frame's movement,
    // so even the scheduled path leaves them where they were drawn.
    for (int i = 0; i < 5; ++i) expect_same_bug(w.bugs->bugs()[i], draw_bug(rng, anchors, i));

    // Later collections (the scheduled one included) leave the bugs alone.
    const std::vector<Bug> made = w.bugs->bugs();
    w.tree.step();
    w.bugs->_collect_anchors();
    ASSERT_EQ(w.bugs->bugs().size(), 5u);
    // Only the anchor and a phase are compared, because the step above has moved the bugs. A
    // second round of draws would change both with near certainty.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(w.bugs->bugs()[i].anchor, made[i].anchor);
      EXPECT_EQ(w.bugs->bugs()[i].p1, made[i].p1);
    }
  }
}

TEST(BugManager, BugsFlyTowardTheirHoverTargetAtMostAtBugSpeed) {
  BugWorld w;
  add_marker(w.world, {3, 2, 0}, {"perch"});
  add_marker(w.world, {-3, 5, 0}, {"perch"});
  w.start();
  EXPECT_EQ(w.bugs->hover_time(), 0.0) << "no step ran before the bugs existed";

  double t = 0.0;
  for (int tick = 0; tick < 120; ++tick) {
    // A copy, not a reference: the step changes the bugs in place, and the start position is
    // needed afterwards.
    const std::vector<Bug> before = w.bugs->bugs();
    w.tree.step();
    t += DT;
    ASSERT_DOUBLE_EQ(w.bugs->hover_time(), t);
    for (size_t i = 0; i < before.size(); ++i) {
      const Vec3 target = hover_target(before[i], t);
      const Vec3 now = w.bugs->bugs()[i].pos;
      const double to_target = glm::distance(before[i].pos, target);
      // Together the two checks below force a straight flight without overshoot. With a step of
      // 0.05 and a target 0.2 away, the bug moves 0.05 and has 0.15 left; with the target 0.03
      // away, it moves 0.03 and lands on it.
      const double step = w.cfg->bug_speed * DT;
      ASSERT_NEAR(glm::distance(before[i].pos, now), std::min(to_target, step), 1e-12) << "bug " << i;
      ASSERT_NEAR(glm::distance(now, target), std::max(0.0, to_target - step), 1e-12) << "bug " << i;
    }
  }
}

TEST(BugManager, AFastBugSitsOnItsHoverTarget) {
  BugWorld w;
  add_marker(w.world, {3, 2, 0}, {"perch"});
  // At this speed one tick covers over 16 km, so the target is reached each time and the position
  // shows the hover formula alone.
  w.cfg->bug_speed = 1e6;
  w.start();
  w.run(7);
  for (const Bug& b : w.bugs->bugs()) {
    // Seven ticks, not eight: the step inside start() ends with the bugs being made and adds no
    // hover time. The tolerance absorbs the rounding of a summed time against a multiplied one.
    const Vec3 want = hover_target(b, 7 * DT);
    EXPECT_NEAR(b.pos.x, want.x, 1e-12);
    EXPECT_NEAR(b.pos.y, want.y, 1e-12);
    EXPECT_NEAR(b.pos.z, want.z, 1e-12);
  }
}

TEST(BugManager, BugCountOutsideTheWireRangeIsClampedWithALine) {
  struct Case {
    int count;
    size_t made;
    bool line;
  };
  // The limits 0 and 255 pass silently; one step beyond either is clamped and logged, so -3 gives
  // 0 and 256 gives 255. The huge count shows that the clamp comes before any bugs are made.
  for (Case c : {Case{8, 8, false}, Case{0, 0, false}, Case{255, 255, false}, Case{-3, 0, true},
                 Case{256, 255, true}, Case{2000000000, 255, true}}) {
    SCOPED_TRACE(c.count);
    // Declared before the world so that it is already listening when the manager logs during
    // start().
    LogCapture log;
    BugWorld w;
    w.cfg->bug_count = c.count;
    w.start();
    w.run(3);
    EXPECT_EQ(w.bugs->bugs().size(), c.made);
    EXPECT_EQ(w.bugs->bug_states().size(), c.made);
    EXPECT_EQ(w.bugs->child_count(), c.made) << "one sphere per live bug";
    EXPECT_EQ(log.has_line_containing("[bugs] bug_count"), c.line);
    if (c.made == 0) {
      EXPECT_EQ(w.bugs->hover_time(), 0.0) << "hover time only runs with bugs";
    }
  }
}

TEST(BugManager, NullConfigReadsAsTheDefaults) {
  SceneTree tree;
  auto* bugs = tree.root()->emplace_child<BugManager>();
  ASSERT_TRUE(bugs->config);
  // The constructor supplies a config, so null can only come from a later assignment. The first
  // step then makes the bugs without a config, and the second moves them without one.
  bugs->config = nullptr;
  tree.step();
  tree.step();
  EXPECT_EQ(bugs->bugs().size(), static_cast<size_t>(MatchConfig{}.bug_count));
}

TEST(BugManager, AManagerGoneBeforeTheFrameEndsIsNotCalled) {
  SceneTree tree;
  Node* bugs = tree.root()->emplace_child<BugManager>();
  // remove_child hands back ownership and reset() destroys the manager at once, while its
  // end-of-frame collection is still pending. The pointer dangles from here on and must not be
  // used.
  tree.root()->remove_child(bugs).reset();
  tree.step();
  EXPECT_EQ(tree.root()->child_count(), 0u);
}

TEST(BugManager, EachLiveBugShowsAsASmallDarkUnlitSphere) {
  BugWorld w;
  add_marker(w.world, {3, 2, 0}, {"perch"});
  w.cfg->bug_count = 3;
  w.start();
  // Ten ticks of movement, so the position check below shows that the spheres follow their bugs
  // rather than staying where they were made.
  w.run(10);
  for (const Bug& b : w.bugs->bugs()) {
    MeshInstance3D* vis = w.bugs->visual(b.id);
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(vis->parent(), w.bugs);
    EXPECT_TRUE(vis->visible());
    EXPECT_FALSE(vis->cast_shadow);
    EXPECT_EQ(vis->global_position(), b.pos);
    ASSERT_TRUE(vis->mesh);
    const Aabb box = vis->mesh->aabb();
    // 0.04 m across means a radius of 0.02; the tolerance leaves room for a faceted sphere being
    // slightly narrower.
    EXPECT_NEAR(box.size.x, 0.04, 1e-3);
    EXPECT_NEAR(box.size.y, 0.04, 1e-3);
    EXPECT_NEAR(box.center().y, 0.0, 1e-3);
    ASSERT_FALSE(vis->mesh->surfaces.empty());
    const MaterialPtr& m = vis->mesh->surfaces[0].material;
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->unshaded);
    EXPECT_FALSE(m->cast_shadow);
    EXPECT_EQ(m->albedo, BugManager::VISUAL_COLOR);
  }
  // With three bugs the ids are 0 to 2; an id past either end gives null.
  EXPECT_EQ(w.bugs->visual(3), nullptr);
  EXPECT_EQ(w.bugs->visual(-1), nullptr);
}

// Birds stand still (nobody ticks them); bugs with zero speed stay where they were drawn, so
// distances are exact.
TEST(BugManager, TheFirstBirdInReachThatIsNotKnockedOutCatches) {
  struct BirdSetup {
    Vec3 offset;  // from the bug
    bool ko;
  };
  struct Case {
    const char* what;
    std::vector<BirdSetup> birds;
    double energy_reward, aura_reward;
    int catcher;  // index into birds, or -1
    double energy_after, aura_after;
    const char* line;
  };
  // The largest distance at which a bird catches, 0.31 m. The two edge cases stand 5 mm to either
  // side of it, at 0.305 and 0.315.
  const double reach = 0.22 + 0.09;
  // Birds start with 50 energy and 10 aura. A reward of 100 would give 150 and 110, both capped at
  // 100, while 30 and 20 give 80 and 30. The logged numbers are the configured rewards, not the
  // capped gain. With two birds in reach the first listed wins although the second is nearer.
  const std::vector<Case> cases{
      {"on the bug, rewards capped at the maxima", {{{0, 0, 0}, false}}, 100, 100, 0, 100, 100,
       "[bugs] bug 0 caught (+100 E, +100 A)"},
      {"rewards below the maxima", {{{0, 0, 0}, false}}, 30, 20, 0, 80, 30, "[bugs] bug 0 caught (+30 E, +20 A)"},
      {"just inside the reach", {{{reach - 0.005, 0, 0}, false}}, 100, 100, 0, 100, 100,
       "[bugs] bug 0 caught (+100 E, +100 A)"},
      {"just outside the reach", {{{0, reach + 0.005, 0}, false}}, 100, 100, -1, 0, 0, nullptr},
      {"knocked out on the bug", {{{0, 0, 0}, true}}, 100, 100, -1, 0, 0, nullptr},
      {"two in reach: the first listed", {{{0.1, 0, 0}, false}, {{0, 0, 0}, false}}, 25, 25, 0, 75, 35,
       "[bugs] bug 0 caught (+25 E, +25 A)"},
      {"the first knocked out: the second", {{{0, 0, 0}, true}, {{0.1, 0, 0}, false}}, 25, 25, 1, 75, 35,
       "[bugs] bug 0 caught (+25 E, +25 A)"},
      {"the first out of reach: the second", {{{0, 0, 1}, false}, {{0.1, 0, 0}, false}}, 25, 25, 1, 75, 35,
       "[bugs] bug 0 caught (+25 E, +25 A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    BugWorld w;
    add_marker(w.world, {0, 3, 0}, {"perch"});
    w.cfg->bug_count = 1;
    w.cfg->bug_speed = 0.0;
    w.cfg->bug_energy_reward = c.energy_reward;
    w.cfg->bug_aura_reward = c.aura_reward;
    w.start();
    // Read after start(), because the position exists only once the bug is drawn; the birds are
    // then placed relative to it.
    const Vec3 bug_pos = w.bugs->bugs()[0].pos;
    std::vector<Bird*> birds;
    for (const BirdSetup& s : c.birds) {
      Bird* b = w.add_bird(bug_pos + s.offset);
      b->energy = 50;
      b->aura = 10;
      b->ko = s.ko;
      birds.push_back(b);
    }
    w.tree.step();

    for (size_t i = 0; i < birds.size(); ++i) {
      const bool caught = static_cast<int>(i) == c.catcher;
      EXPECT_EQ(birds[i]->energy, caught ? c.energy_after : 50.0) << "bird " << i;
      EXPECT_EQ(birds[i]->aura, caught ? c.aura_after : 10.0) << "bird " << i;
      EXPECT_EQ(birds[i]->stats.bugs, caught ? 1 : 0) << "bird " << i;
    }
    const Bug& bug = w.bugs->bugs()[0];
    EXPECT_EQ(bug.alive, c.catcher < 0);
    EXPECT_EQ(w.bugs->bug_states().size(), c.catcher < 0 ? 1u : 0u);
    EXPECT_EQ(w.bugs->visual(0)->visible(), c.catcher < 0);
    if (c.line) {
      // Compares the whole log, so a second catch line or any other output also fails.
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
      // The full delay is still there after the catching tick; the countdown begins with the next
      // one.
      EXPECT_EQ(bug.respawn, w.cfg->bug_respawn_s);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(BugManager, ACaughtBugRespawnsAfterItsDelayWithTheNextDraws) {
  BugWorld w;
  const std::vector<Vec3> anchors{{3, 2, 0}, {-3, 5, 0}, {0, 4, -6}};
  for (const Vec3& a : anchors) add_marker(w.world, a, {"perch"});
  w.cfg->bug_count = 2;
  w.cfg->bug_respawn_s = 0.5;
  w.start();
  Rng rng(BugManager::RNG_SEED);
  // Uses up the 14 draws that made the two initial bugs, so the generator stands where the
  // manager's does when the respawn draws begin.
  draw_bug(rng, anchors, 0);
  draw_bug(rng, anchors, 1);

  LogCapture log;
  Bird* bird = w.add_bird(w.bugs->bugs()[1].pos);
  w.tree.step();
  ASSERT_FALSE(w.bugs->bugs()[1].alive);
  // The caught bug drops out of the states, while the other keeps its id 0.
  ASSERT_EQ(w.bugs->bug_states(), (std::vector<BugState>{{0, w.bugs->bugs()[0].pos}}));
  // Out of reach of all the anchors, so the bird cannot catch the bug again when it returns.
  bird->set_position({50, 50, 50});

  int ticks = 0;
  // The tick limit turns a bug that never returns into a failed check instead of an endless loop.
  while (!w.bugs->bugs()[1].alive && ticks < 100) {
    const double hover_before = w.bugs->hover_time();
    w.tree.step();
    ++ticks;
    EXPECT_GT(w.bugs->hover_time(), hover_before) << "hover time runs on while a bug waits";
  }
  // 0.5 s of 1/60 s ticks: the 30th tick takes it to zero (give or take rounding).
  EXPECT_GE(ticks, 30);
  EXPECT_LE(ticks, 31);

  // Drawn anew with the id kept; it does not move on the tick it comes back.
  const Bug& back = w.bugs->bugs()[1];
  // Continues the same generator: a respawn makes the same seven draws as a new bug, anchor
  // included, so it may come back at another perch.
  Bug want = draw_bug(rng, anchors, 1);
  expect_same_bug(back, want);
  EXPECT_EQ(w.bugs->bug_states().size(), 2u);
  MeshInstance3D* vis = w.bugs->visual(1);
  EXPECT_TRUE(vis->visible());
  EXPECT_EQ(vis->global_position(), back.pos);
  EXPECT_EQ(vis->display_transform().origin, back.pos) << "no glide from where it was caught";
  EXPECT_EQ(bird->stats.bugs, 1);
  // Only the catch is logged; the respawn is silent.
  EXPECT_EQ(log.lines().size(), 1u);

  w.tree.step();
  EXPECT_NE(w.bugs->bugs()[1].pos, want.pos) << "moves again from the next tick";
}

// The real backyard, with small hand-made tree scenes.
class BackyardBugs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = user_path("bug-trees");
    make_dirs(dir);
    // Writes eight scenes, tree_1 to tree_8, with the same three perches at different heights, so
    // that the height rule has something to sort out.
    for (int i = 1; i <= 8; ++i) {
      TreeScene t;
      t.name = "tree_" + std::to_string(i);
      t.colliders.push_back(
          {"TrunkBasePlug", CollisionShape::cylinder(0.15, 1.0, Transform(Basis(1.0), Vec3(0, 0.5, 0)))});
      t.markers = {{"Perch_000", {0.8, 2.6, 0.1}, {"perch"}},
                   {"Perch_001", {-0.7, 1.2, 0.3}, {"perch"}},
                   {"Perch_002", {0.3, 4.6, 0.2}, {"perch"}}};
      ASSERT_EQ(save_tree_scene(t, dir + "/" + t.name + ".glb"), 0);
    }
    LogCapture quiet;  // the models are not needed here
    auto yard = std::make_unique<Backyard>();
    // Must be set before the yard joins the tree, because joining is what builds it from these
    // scenes.
    yard->trees_dir = dir;
    tree.root()->add(std::move(yard));
    bugs = tree.root()->emplace_child<BugManager>(cfg);
  }

  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  BugManager* bugs = nullptr;
};

TEST_F(BackyardBugs, BugsHoverAroundTheTreePerchesAndAreCaught) {
  // Worked out from the built yard by the same rule the manager follows, so perches the yard adds
  // itself count too. Order matters, since the lists are compared element by element.
  std::vector<Vec3> want;
  for (Node* n : tree.get_nodes_in_group("perch")) {
    const Vec3 p = static_cast<Node3D*>(n)->global_position();
    if (!n->is_in_group("fountain") && p.y > 1.5) want.push_back(p);
  }
  ASSERT_FALSE(want.empty());

  for (int i = 0; i < 30; ++i) tree.step();
  EXPECT_EQ(bugs->anchors(), want);
  EXPECT_EQ(bugs->bug_states().size(), static_cast<size_t>(cfg->bug_count)) << "all alive after half a second";

  const Vec3 first = bugs->bugs()[0].pos;
  for (int i = 0; i < 60; ++i) tree.step();
  EXPECT_GT(glm::distance(bugs->bugs()[0].pos, first), 0.1);

  LogCapture log;
  auto* bird = tree.root()->emplace_child<Bird>(cfg);
  // The bug still moves during the coming tick, but the bird starts on top of it and is well
  // placed for the catch.
  bird->set_position(bugs->bugs()[0].pos);
  bird->energy = 50;
  bird->aura = 10;
  tree.step();
  EXPECT_EQ(bird->energy, std::min(50 + cfg->bug_energy_reward, cfg->energy_max));
  EXPECT_EQ(bird->aura, std::min(10 + cfg->bug_aura_reward, cfg->aura_max));
  EXPECT_EQ(bird->stats.bugs, 1);
  // The text holds the default rewards as literals, so unlike the computed checks above it must be
  // edited when those defaults change.
  EXPECT_TRUE(log.has_line("[bugs] bug 0 caught (+100 E, +100 A)"));
  EXPECT_EQ(bugs->bug_states().size(), static_cast<size_t>(cfg->bug_count) - 1);
}

}  // namespace
}  // namespace flink
