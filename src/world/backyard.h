// The arena: a fenced square yard with nesting trees near the corners, feeder trees with hung
// feeders around the centre, a fountain whose surroundings are the safe zone, a house, a
// cypress wall, a sky with clouds and invisible walls.
//
// Everything is built when the node enters the world, in a fixed order with fixed seeds, so
// that a server and every client build the same world; the points the game needs are marker
// children tagged "perch", "fountain" and "feeder". After construction only the dome's radius
// changes.
#pragma once

#include "core/math.h"
#include "engine/node3d.h"
#include "core/match_config.h"

#include <array>
#include <string>
#include <vector>

namespace flink {

class MeshInstance3D;

struct LayoutEntry {
  Vec3 position;
  const char* scene;  // tree scene name, or the model's path in the application folder
  double scale;
};

struct BackyardLayout {
  std::array<LayoutEntry, 4> nesting_trees;
  std::array<LayoutEntry, 4> feeder_trees;
  LayoutEntry house;
};

class Backyard : public Node3D {
 public:
  static constexpr double YARD_SIZE = 40.0;
  static constexpr double NT_FAC = YARD_SIZE / 3.0;
  static constexpr double FT_FAC = YARD_SIZE / 5.0;
  static constexpr double NESTING_TREE_SCALE = 1.7;
  static constexpr double FEEDER_TREE_SCALE = 1.0;
  static constexpr double FEEDER_RIM_RADIUS = 0.13;
  static constexpr double FEEDER_RIM_Y = 0.033;
  static constexpr double SAFE_ZONE_RADIUS = MatchConfig{}.safe_zone_radius_m;
  static constexpr double HOUSE_SCALE = 2.3;
  static constexpr double MAX_DOME_RADIUS = 10000.0;
  static constexpr std::array<const char*, 4> NESTING_VARIANTS{"tree_1", "tree_2", "tree_3", "tree_4"};
  static constexpr std::array<const char*, 4> FEEDER_VARIANTS{"tree_5", "tree_6", "tree_7", "tree_8"};

  static constexpr BackyardLayout LAYOUT{
      {LayoutEntry{Vec3(NT_FAC, 0, NT_FAC), "tree_1", NESTING_TREE_SCALE},
       LayoutEntry{Vec3(NT_FAC, 0, -NT_FAC), "tree_2", NESTING_TREE_SCALE},
       LayoutEntry{Vec3(-NT_FAC, 0, -NT_FAC), "tree_3", NESTING_TREE_SCALE},
       LayoutEntry{Vec3(-NT_FAC, 0, NT_FAC), "tree_4", NESTING_TREE_SCALE}},
      {LayoutEntry{Vec3(0, 0, FT_FAC), "tree_5", FEEDER_TREE_SCALE},
       LayoutEntry{Vec3(FT_FAC, 0, 0), "tree_6", FEEDER_TREE_SCALE},
       LayoutEntry{Vec3(0, 0, -FT_FAC), "tree_7", FEEDER_TREE_SCALE},
       LayoutEntry{Vec3(-FT_FAC, 0, 0), "tree_8", FEEDER_TREE_SCALE}},
      LayoutEntry{Vec3(0, 0, YARD_SIZE / 2), "assets/house.glb", HOUSE_SCALE},
  };

  explicit Backyard(std::string name = "Backyard");
  ~Backyard() override;

  // Settings read at construction; change them before the backyard enters the world.
  double feeder_foliage_clearance_m = 0.4;
  std::string trees_dir;   // folder of the tree scenes; empty: world/trees of the application folder
  std::string assets_dir;  // folder of the feeder and house models; empty: assets of the application folder

  // Resizes the dome to a sphere of `radius` (height twice that), at most MAX_DOME_RADIUS. Zero
  // or less is ignored.
  void set_safe_zone_radius(double radius);
  double safe_zone_radius() const { return _dome_radius; }
  MeshInstance3D* dome() const { return _dome; }
  bool built() const { return _built; }
  // The tree scenes and models that were missing or could not be read when the yard was built
  // (each already warned about). Local play goes on without them; a server must not, or its
  // world differs from its clients'.
  const std::vector<std::string>& missing_assets() const { return _missing_assets; }

 protected:
  void _ready() override;

 private:
  void _build();
  void _place_trees();
  std::string _tree_path(const char* scene) const;
  std::string _asset_path(const char* file) const;

  MeshInstance3D* _dome = nullptr;
  double _dome_radius = 0.0;
  bool _built = false;
  std::vector<std::string> _missing_assets;
};

}  // namespace flink
