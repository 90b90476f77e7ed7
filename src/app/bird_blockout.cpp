/*
 * Assembles a small tree of coloured primitive meshes and hands it back as an owning root plus raw
 * pointers to the pivots that get animated. Those pointers last only as long as the tree, so the
 * root has to outlive their use. BirdVisuals moves the root into its own tree and turns the pivots
 * from there.
 */
#include "app/bird_blockout.h"

#include "engine/primitives.h"
#include "engine/visual_nodes.h"

namespace flink {
namespace {

// One new material goes on every surface of the mesh, so a single colour covers the whole part.
MeshInstance3D* add_part(Node3D& parent, const char* name, Mesh mesh, Color colour, const Transform& at) {
  auto material = std::make_shared<Material>();
  material->albedo = colour;
  auto shared = std::make_shared<Mesh>(std::move(mesh));
  for (Surface& s : shared->surfaces) s.material = material;
  auto* mi = parent.emplace_child<MeshInstance3D>(name, shared);
  mi->set_transform(at);
  return mi;
}

Node3D* add_pivot(Node3D& parent, const char* name, const Vec3& at) {
  auto* p = parent.emplace_child<Node3D>(name);
  p->set_position(at);
  return p;
}

}  // namespace

BirdBlockout make_bird_blockout() {
  BirdBlockout b;
  b.root = std::make_unique<Node3D>("Blockout");
  Node3D& root = *b.root;
  // Shapes stand along +y; a quarter turn about x lays them along the forward axis (-z).
  const Basis lay_forward = basis_from_axis_angle(Vec3(1, 0, 0), -PI / 2);

  add_part(root, "Body", make_capsule_mesh(0.035, 0.14), {0.16f, 0.42f, 0.2f, 1}, Transform(lay_forward, Vec3(0.0)));

  b.head_pivot = add_pivot(root, "HeadPivot", Vec3(0, 0.035, -0.07));
  add_part(*b.head_pivot, "Head", make_sphere_mesh(0.028, 0.056), {0.13f, 0.36f, 0.18f, 1}, Transform());
  add_part(*b.head_pivot, "Throat", make_sphere_mesh(0.016, 0.032), {0.82f, 0.1f, 0.2f, 1},
           Transform(Basis(1.0), Vec3(0, -0.015, -0.018)));
  add_part(*b.head_pivot, "Beak", make_cylinder_mesh(0.001, 0.005, 0.06), {0.1f, 0.1f, 0.1f, 1},
           Transform(lay_forward, Vec3(0, 0, -0.055)));

  b.wing_pivot_l = add_pivot(root, "WingPivotL", Vec3(-0.02, 0.02, 0));
  b.wing_pivot_r = add_pivot(root, "WingPivotR", Vec3(0.02, 0.02, 0));
  const Color wing{0.2f, 0.45f, 0.25f, 1};
  // Each box is 0.1 wide and centred 0.055 out from its pivot, so the inner edge lies 0.005 from
  // it and turning the pivot swings the wing from its root, not its middle.
  add_part(*b.wing_pivot_l, "WingL", make_box_mesh(Vec3(0.1, 0.003, 0.045)), wing, Transform(Basis(1.0), Vec3(-0.055, 0, 0)));
  add_part(*b.wing_pivot_r, "WingR", make_box_mesh(Vec3(0.1, 0.003, 0.045)), wing, Transform(Basis(1.0), Vec3(0.055, 0, 0)));

  add_part(root, "Tail", make_box_mesh(Vec3(0.03, 0.005, 0.06)), {0.1f, 0.3f, 0.15f, 1},
           Transform(Basis(1.0), Vec3(0, 0, 0.09)));
  return b;
}

}  // namespace flink
