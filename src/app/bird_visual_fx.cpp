/*
 * Builds the meshes and materials for the bird's effects and offers two helpers to retune them.
 * Each piece carries its own material as an override, which is what set_fx_color changes, so
 * recolouring one piece leaves the others alone. The rings and the glow start hidden with zero
 * alpha, and their user has to show them.
 */
#include "app/bird_visual_fx.h"

#include "engine/primitives.h"
#include "engine/visual_nodes.h"

namespace flink {
namespace {

std::unique_ptr<MeshInstance3D> fx_piece(const std::string& name, Mesh mesh, MaterialPtr material) {
  auto mi = std::make_unique<MeshInstance3D>(name, std::make_shared<Mesh>(std::move(mesh)));
  material->cast_shadow = false;
  mi->material_override = std::move(material);
  mi->cast_shadow = false;
  return mi;
}

MaterialPtr see_through(Color c) {
  auto m = std::make_shared<Material>();
  m->albedo = c;
  m->unshaded = true;
  m->transparency = Transparency::AlphaBlend;
  return m;
}

}  // namespace

MaterialPtr make_aura_material() {
  auto m = std::make_shared<Material>();
  m->shader = "aura_rim";
  // Stored as a double; BirdVisuals::aura_strength reads it back as that type and would report 0
  // for another.
  m->params["strength"] = 0.0;
  m->cast_shadow = false;
  return m;
}

std::unique_ptr<MeshInstance3D> make_bird_ring(const std::string& name) {
  MaterialPtr m = see_through({1, 1, 1, 0});
  m->cull = CullMode::Disabled;
  auto ring = fx_piece(name, make_torus_mesh(0.98, 1.0, 64, 6), std::move(m));
  ring->set_visible(false);
  return ring;
}

// For radius 5 the unit ring's band of 0.98 to 1.0 becomes 4.9 to 5.0, while its height shrinks to
// a tenth.
Basis ring_basis(double radius) {
  Basis b(1.0);
  b[0] *= radius;
  b[1] *= 0.1;
  b[2] *= radius;
  return b;
}

std::unique_ptr<MeshInstance3D> make_hit_glow() {
  MaterialPtr m = see_through({1.0f, 0.15f, 0.1f, 0});
  m->blend = BlendMode::Add;
  auto glow = fx_piece("HitGlow", make_sphere_mesh(0.13, 0.26, 24, 12), std::move(m));
  glow->set_visible(false);
  return glow;
}

// Unlike the rings and the glow, this piece is opaque and visible from the start.
std::unique_ptr<MeshInstance3D> make_foot_dot() {
  auto m = std::make_shared<Material>();
  m->albedo = {0.2f, 0.8f, 1.0f, 1};
  m->unshaded = true;
  return fx_piece("FootDot", make_sphere_mesh(0.012, 0.024, 12, 6), std::move(m));
}

void set_fx_color(MeshInstance3D& mi, const Color& c) {
  if (mi.material_override) mi.material_override->albedo = c;
}

}  // namespace flink
