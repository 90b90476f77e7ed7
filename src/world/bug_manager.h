// The bugs of a world: small insects hovering around the high tree perches. A bird that touches
// a live bug catches it and is refilled with energy and aura; the bug vanishes and comes back
// near some anchor a while later.
//
// One manager runs wherever the simulation is authoritative (local play, the game server). It
// steps itself once per tick whatever the match state, in tree order, so it sees the birds as
// they stand after this tick's flight. Every draw comes from its own generator in a fixed
// order, so the same world and the same birds give the same bugs everywhere.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"
#include "engine/node.h"
#include "core/rng.h"
#include "core/match_config.h"

#include <memory>
#include <string>
#include <vector>

namespace flink {

class MeshInstance3D;

// One bug's record.
struct Bug {
  int id = 0;          // 0 .. bug_count - 1, fixed for the bug's life
  Vec3 anchor{0.0};    // the point it hovers around
  Vec3 pos{0.0};
  double p1 = 0.0, p2 = 0.0, p3 = 0.0;  // phases of the three hover oscillations, [0, 2*pi)
  bool alive = true;   // false while caught and waiting to respawn
  double respawn = 0.0;  // seconds left until it respawns
};

// What the server sends of a live bug.
struct BugState {
  int id = 0;
  Vec3 pos{0.0};
  bool operator==(const BugState&) const = default;
};

class BugManager : public Node {
 public:
  static constexpr uint64_t RNG_SEED = 45157;
  // Perch markers above this height (and not on the fountain) anchor bugs.
  static constexpr double ANCHOR_MIN_HEIGHT = 1.5;
  // Added to `bug_catch_radius`: the bird's body radius.
  static constexpr double BIRD_REACH = 0.09;
  // Ids travel as one byte; more bugs than this are not made.
  static constexpr int MAX_BUGS = 255;
  static constexpr double VISUAL_RADIUS = 0.02;
  static inline const Color VISUAL_COLOR{0.12f, 0.1f, 0.08f, 1.0f};
  static inline const Vec3 FALLBACK_ANCHOR{0.0, 4.0, 5.0};

  // Without a configuration the manager makes a fresh default one.
  explicit BugManager(std::shared_ptr<MatchConfig> config = nullptr, std::string name = "BugManager");
  ~BugManager() override;

  // The match settings, shared with the birds; set before the manager enters the world (the
  // bug count is read once, when the bugs are made). A null pointer reads as the defaults.
  std::shared_ptr<MatchConfig> config;

  // Collects the anchors from the world's markers and creates the bugs. Does nothing once bugs
  // exist, or outside a tree, so an early call by hand followed by the scheduled one is harmless.
  void _collect_anchors();
  // Advances every bug by `delta` seconds: respawns, hover motion, catches, visuals.
  void step(double delta);
  // The live bugs in id order.
  std::vector<BugState> bug_states() const;

  const std::vector<Bug>& bugs() const { return _bugs; }
  const std::vector<Vec3>& anchors() const { return _anchors; }
  // Seconds of hover time, advanced by every step while there are bugs.
  double hover_time() const { return _t; }
  // The sphere shown for bug `id`, or nullptr before it was first needed.
  MeshInstance3D* visual(int id) const;

 protected:
  void _enter_tree() override;
  void _physics_process(double dt) override;

 private:
  // Draws a new anchor, position and phases for `bug` and makes it alive.
  void _draw_bug(Bug& bug);
  void _move_bug(Bug& bug, double delta);
  void _check_catch(Bug& bug);
  void _update_visuals();

  const MatchConfig& _cfg() const { return config ? *config : _defaults; }

  MatchConfig _defaults;
  std::vector<Bug> _bugs;
  std::vector<Vec3> _anchors;
  Rng _rng;
  double _t = 0.0;
  std::vector<MeshInstance3D*> _vis;  // by bug id; children of the manager
  MeshPtr _mesh;                      // shared by every bug sphere
  // Outlived by the scheduled anchor collection, which then finds the manager gone.
  std::shared_ptr<BugManager*> _life;
};

}  // namespace flink
