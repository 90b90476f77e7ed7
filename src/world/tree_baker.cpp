/*
 * Works through a queue of tree variants one at a time, driven by physics ticks. _ready calls
 * _next, which drops the previous generator, takes the next variant and adds a fresh generator;
 * _physics_process waits out the fixed delay, hands the grown tree to bake_tree_variant and calls
 * _next again, until the empty queue leads to _finish. A failed variant only sets a flag, so the
 * others are still baked and the failure shows in the exit status.
 */
#include "world/tree_baker.h"

#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"
#include "world/tree_leaf_texture.h"
#include "world/tree_perch_sampler.h"
#include "world/tree_scene.h"

#include <algorithm>
#include <cmath>

namespace flink {

std::vector<TreeVariant> tree_variants() {
  return {{"tree_1", 102, TreeKind::Nesting}, {"tree_2", 203, TreeKind::Nesting}, {"tree_3", 304, TreeKind::Nesting},
          {"tree_4", 405, TreeKind::Nesting}, {"tree_5", 506, TreeKind::Feeder},  {"tree_6", 617, TreeKind::Feeder},
          {"tree_7", 728, TreeKind::Feeder},  {"tree_8", 839, TreeKind::Feeder}};
}

// Front faces are culled because the wood mesh is wound with its back faces outward; culling the
// back instead would show the inside of the bark.
MaterialPtr make_bark_material() {
  auto m = std::make_shared<Material>();
  m->albedo = Color{0.38f, 0.27f, 0.16f, 1.0f};
  m->roughness = 1.0;
  m->cull = CullMode::Front;
  return m;
}

// The texture's alpha is either 0 or 255, so the 0.5 scissor cuts the leaf shapes out cleanly
// without blending or sorting.
MaterialPtr make_leaf_material(int64_t seed) {
  auto m = std::make_shared<Material>();
  m->albedo_texture = std::make_shared<const Image>(make_leaf_cluster_texture(seed));
  m->transparency = Transparency::AlphaScissor;
  m->alpha_scissor = 0.5;
  m->roughness = 1.0;
  m->cull = CullMode::Disabled;
  return m;
}

// A vertex at (0.3, 0.5, 0.4) counts with radius 0.5, while one at y = 0.8 is already too high. A
// mesh without surfaces or low vertices gives the minimum.
double trunk_base_radius(const Mesh& trunk) {
  double r = 0;
  if (!trunk.surfaces.empty()) {
    for (const glm::vec3& p : trunk.surfaces[0].positions) {
      if (p.y < BASE_RADIUS_BELOW) r = std::max(r, std::hypot(double(p.x), double(p.z)));
    }
  }
  return std::max(r, BASE_RADIUS_MIN);
}

namespace {

struct GeneratorOutput {
  std::vector<MeshPtr> meshes;  // in tree order
  // Borrowed from a body under the generator, so it is valid only while that body keeps its
  // shapes.
  const CollisionShape* trimesh = nullptr;
  Transform trimesh_body;  // placement of the body holding it
};

// Depth first, each node before its children. If there are several triangle meshes, the last one
// visited wins.
void collect(const Node& n, GeneratorOutput& out) {
  for (const auto& child : n.children()) {
    if (auto* mi = dynamic_cast<const MeshInstance3D*>(child.get()); mi && mi->mesh) out.meshes.push_back(mi->mesh);
    if (auto* body = dynamic_cast<const StaticBody3D*>(child.get())) {
      for (const CollisionShape& s : body->shapes()) {
        if (s.kind == CollisionShape::Kind::TriangleMesh) {
          out.trimesh = &s;
          out.trimesh_body = body->global_transform();
        }
      }
    }
    collect(*child, out);
  }
}

}  // namespace

bool bake_tree_variant(const std::string& name, int64_t seed, const Node& generator, CollisionWorld& world,
                       const std::string& path) {
  GeneratorOutput out;
  collect(generator, out);
  if (out.meshes.size() < 2 || !out.trimesh) {
    log_warning(strfmt("%s: unexpected generation output (%d meshes, concave=%s)", name.c_str(),
                       static_cast<int>(out.meshes.size()), out.trimesh ? "true" : "false"));
    return false;
  }
  // The sampling area is the first child's mesh; a generator whose first child is no mesh
  // node falls back to the first mesh found.
  MeshPtr area = out.meshes[0];
  if (generator.child_count() > 0) {
    if (auto* mi = dynamic_cast<const MeshInstance3D*>(generator.child(0)); mi && mi->mesh) area = mi->mesh;
  }
  // The roles are decided by height, not by node name: the mesh whose bounds start lowest is the
  // trunk and the next one the foliage. On equal bottoms the stable sort keeps tree order, and
  // meshes past the second are ignored.
  std::vector<MeshPtr> sorted = out.meshes;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const MeshPtr& a, const MeshPtr& b) { return a->aabb().position.y < b->aabb().position.y; });
  MeshPtr trunk = sorted[0], foliage = sorted[1];
  // The mesh is shared with the generator's node, so the new material shows up there too.
  if (!trunk->surfaces.empty()) trunk->surfaces[0].material = make_bark_material();
  if (!foliage->surfaces.empty()) foliage->surfaces[0].material = make_leaf_material(seed);

  // The both-sided copy of the branches exists only while sampling. The world outlives this tree,
  // so a twin left behind would still be hit when the next one is sampled.
  const BodyId twin = add_clearance_twin(world, out.trimesh_body, *out.trimesh);
  const std::vector<Vec3> perches = sample_perch_points(world, area->aabb());
  world.remove_body(twin);

  // The height is the top of the trunk mesh above y = 0, and the canopy figure is its wider
  // horizontal extent, leaves not counted.
  const Aabb box = trunk->aabb();
  log_line(strfmt("BAKE %s: height=%.1fm canopy=%.1fm perches=%d", name.c_str(), box.end().y,
                  std::max(box.size.x, box.size.z), static_cast<int>(perches.size())));
  if (perches.empty()) {
    log_warning(strfmt("%s: no perch samples — tree unusable for gameplay", name.c_str()));
    return false;
  }

  TreeScene scene;
  scene.name = name;
  scene.meshes.push_back({"Trunk", Transform(), trunk});
  scene.meshes.push_back({"Foliage", Transform(), foliage});
  CollisionShape branches = *out.trimesh;
  branches.both_sided = true;
  scene.colliders.push_back({"BranchShape", std::move(branches)});
  // The plug is centred at half its height and so stands from y = 0 to 1; a base radius of 0.3
  // gives a plug of 0.31.
  const double plug_radius = trunk_base_radius(*trunk) + PLUG_MARGIN;
  scene.colliders.push_back(
      {"TrunkBasePlug", CollisionShape::cylinder(plug_radius, PLUG_HEIGHT, Transform(Basis(1.0), Vec3(0, PLUG_HEIGHT / 2, 0)))});
  for (size_t i = 0; i < perches.size(); ++i) {
    scene.markers.push_back({strfmt("Perch_%03zu", i), perches[i], {"perch"}});
  }
  if (int err = save_tree_scene(scene, path); err != 0) {
    log_warning(strfmt("%s: save failed (%d)", name.c_str(), err));
    return false;
  }
  return true;
}

TreeBaker::TreeBaker(GeneratorFactory factory, std::string out_dir, std::vector<TreeVariant> variants)
    : Node("TreeBaker"), _factory(std::move(factory)), _out_dir(std::move(out_dir)) {
  _queue.assign(variants.begin(), variants.end());
}

void TreeBaker::_ready() {
  if (!_factory) {
    log_warning("Tree3D extension not loaded (this tool is desktop-only)");
    _queue.clear();
    _finished = true;
    _failed = true;
    tree()->quit(1);
    return;
  }
  _next();
}

void TreeBaker::_next() {
  if (_generator) {
    _generator->queue_free();
    _generator = nullptr;
  }
  if (_queue.empty()) {
    _finish(_failed ? 1 : 0);
    return;
  }
  _current = _queue.front();
  _queue.pop_front();
  std::unique_ptr<TreeGeneratorNode> gen = _factory();
  // An empty result is not an error yet: the wait runs as usual, then _physics_process logs the
  // variant as failed and moves on.
  if (gen) {
    // All settings come before add(), since the generator grows as it enters the tree and would
    // not see later changes.
    gen->set_seed(_current.seed);
    gen->set_kind(_current.kind);
    gen->set_collision_enabled(true);
    gen->set_collision_type(TREE_COLLISION_TRIMESH);
    _generator = add(std::move(gen));
  }
  _waiting = true;
  _counter = 0;
}

void TreeBaker::_physics_process(double) {
  if (!_waiting) return;
  // The counter restarts at 0 for each variant, so ticks 1 to 3 return here and the fourth one
  // bakes.
  if (++_counter < BAKE_READ_TICK) return;
  _waiting = false;
  const std::string path = _out_dir + "/" + _current.name + ".glb";
  bool ok = false;
  if (_generator) {
    ok = bake_tree_variant(_current.name, _current.seed, *_generator, tree()->collision_world(), path);
  } else {
    log_warning(strfmt("%s: unexpected generation output (0 meshes, concave=false)", _current.name.c_str()));
  }
  if (!ok) _failed = true;
  _next();
}

void TreeBaker::_finish(int status) {
  log_line(status == 0 ? "BAKE_DONE" : "BAKE_FAILED");
  _finished = true;
  tree()->quit(status);
}

}  // namespace flink
