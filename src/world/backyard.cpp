/*
 * Assembles the yard once, when the node becomes ready: surroundings, fountain with its dome,
 * trees with their feeders, then house, fences and cypress wall. Tree scenes and models are read
 * from disk while building; a path that yields nothing is recorded in _missing_assets and the
 * building goes on. The dome pointer and radius set here are what set_safe_zone_radius changes
 * later.
 */
#include "world/backyard.h"

#include "core/log.h"
#include "core/platform.h"
#include "engine/visual_nodes.h"
#include "world/feeder.h"
#include "world/fountain.h"
#include "world/tree_scene.h"
#include "world/yard_cypress.h"
#include "world/yard_environment.h"
#include "world/yard_grounds.h"
#include "world/yard_model.h"
#include "world/yard_trees.h"

#include <algorithm>
#include <memory>

namespace flink {

namespace {
constexpr const char* FEEDER_MODEL = "feeder.glb";
constexpr const char* HOUSE_MODEL = "house.glb";
}  // namespace

Backyard::Backyard(std::string name) : Node3D(std::move(name)) {}
Backyard::~Backyard() = default;

void Backyard::set_safe_zone_radius(double radius) {
  // The negated comparison also rejects NaN. Before the yard is built there is no dome, so a
  // radius set that early is dropped and the build starts from SAFE_ZONE_RADIUS.
  if (!_dome || !(radius > 0.0)) return;
  // The radius comes from the server's settings, which may hold any number: beyond this the
  // dome is out of sight anyway, and its mesh stays within what a float holds.
  radius = std::min(radius, MAX_DOME_RADIUS);
  _dome->mesh = make_dome_mesh(radius);
  _dome_radius = radius;
}

void Backyard::_ready() {
  // Without this check a second call would add every part of the yard again.
  if (!_built) _build();
}

std::string Backyard::_tree_path(const char* scene) const {
  const std::string dir = trees_dir.empty() ? app_path("world/trees") : trees_dir;
  return dir + "/" + scene + ".glb";
}

std::string Backyard::_asset_path(const char* file) const {
  const std::string dir = assets_dir.empty() ? app_path("assets") : assets_dir;
  return dir + "/" + file;
}

void Backyard::_build() {
  _built = true;
  add_to_group("backyard");
  add_environment(*this);
  add_ground_and_walls(*this, YARD_SIZE);

  auto fountain = std::make_unique<Node3D>("Fountain");
  _dome = add_fountain(*fountain, SAFE_ZONE_RADIUS);
  _dome_radius = SAFE_ZONE_RADIUS;
  add(std::move(fountain));

  _place_trees();

  const std::string house_path = _asset_path(HOUSE_MODEL);
  YardModel house = YardModel::read(house_path);
  // Has to be checked before the next call, which moves the model away.
  if (house.empty()) _missing_assets.push_back(house_path);
  add_house(*this, std::move(house), LAYOUT.house.position, LAYOUT.house.scale);
  add_fences(*this, YARD_SIZE);
  add_cypress_wall(*this, YARD_SIZE);
}

void Backyard::_place_trees() {
  for (size_t i = 0; i < LAYOUT.nesting_trees.size(); ++i) {
    const LayoutEntry& e = LAYOUT.nesting_trees[i];
    // The variant follows from the slot number and wraps around, so a fifth tree (i = 4) would
    // take the first variant again.
    const char* variant = NESTING_VARIANTS[i % NESTING_VARIANTS.size()];
    TreeScene scene = load_tree_scene(_tree_path(variant));
    if (scene.empty()) {
      _missing_assets.push_back(_tree_path(variant));
      // Skipping a tree does not shift the names: if slot 1 fails, the others are still
      // NestingTree0, NestingTree2 and NestingTree3.
      continue;
    }
    plant_tree(*this, scene, strfmt("NestingTree%zu", i), e.position, e.scale);
  }

  // One read of the feeder model serves every feeder.
  const YardModel feeder_model = YardModel::read(_asset_path(FEEDER_MODEL));
  if (feeder_model.empty()) _missing_assets.push_back(_asset_path(FEEDER_MODEL));
  // Captures the local model by reference, so this factory must not be kept beyond the end of this
  // function.
  const ModelFactory feeder = [&feeder_model] { return feeder_model.instantiate("Model"); };
  for (size_t i = 0; i < LAYOUT.feeder_trees.size(); ++i) {
    const LayoutEntry& e = LAYOUT.feeder_trees[i];
    const char* variant = FEEDER_VARIANTS[i % FEEDER_VARIANTS.size()];
    TreeScene scene = load_tree_scene(_tree_path(variant));
    if (scene.empty()) {
      _missing_assets.push_back(_tree_path(variant));
      continue;
    }
    // The tree is planted first because the feeder's place is worked out from the tree's transform
    // within the yard. A tree skipped above gets no feeder either.
    Node3D* tree = plant_tree(*this, scene, strfmt("FeederTree%zu", i), e.position, e.scale);
    hang_feeder(*this, *tree, feeder_foliage_clearance_m, feeder, strfmt("Feeder%zu", i));
  }
}

}  // namespace flink
