/*
 * Fills the sky of the yard: a sun with shadows, a gradient sky and two kinds of cloud on textured
 * quads. Cloud images are painted at startup from noise, wrapped in an unlit see-through material
 * and hung on the parent node. One seeded generator feeds textures and placements in turn, so an
 * added, dropped or moved draw changes all clouds after it.
 */
#include "world/yard_environment.h"

#include "core/log.h"
#include "engine/noise.h"
#include "engine/primitives.h"
#include "engine/visual_nodes.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace flink {

// Takes one number from `rng`, the noise seed. `density` must stay below 1, as the alpha formula
// divides by 1 - density.
Image make_cloud_texture(Rng& rng, int width, int height, double density, double stretch) {
  Image img(width, height);
  const Noise2D noise(rng.randi(), 0.09);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = (static_cast<double>(x) / width - 0.5) * 2.0;
      const double v = (static_cast<double>(y) / height - 0.5) * 2.0;
      const double radial = std::max(0.0, 1.0 - std::sqrt(u * u / stretch + v * v));
      const double n = noise.get(x, y) * 0.5 + 0.5;
      // Cuts away what lies below `density` and stretches the rest to 0..1. With density 0.55, the
      // centre (radial 1) at n = 0.5 gives (0.7 - 0.55) / 0.45 = 0.33, stored as 85; at n = 0 it
      // is clear. At the middle of the left edge, stretch 4 leaves radial 0.5, under the cut, so
      // the quad's border stays unseen.
      const double alpha = std::clamp((radial * (0.4 + 0.6 * n) - density) / (1.0 - density), 0.0, 1.0);
      uint8_t* p = img.pixel(x, y);
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(std::lround(alpha * 255.0));
    }
  }
  return img;
}

namespace {

MaterialPtr cloud_material(Image texture, double opacity, bool billboard) {
  auto m = std::make_shared<Material>();
  m->albedo = {1, 1, 1, static_cast<float>(opacity)};
  m->albedo_texture = std::make_shared<const Image>(std::move(texture));
  m->unshaded = true;
  m->transparency = Transparency::AlphaBlend;
  // Quads have no thickness; without culling they show from both sides.
  m->cull = CullMode::Disabled;
  m->billboard = billboard;
  m->cast_shadow = false;
  return m;
}

MeshInstance3D* add_cloud(Node& parent, std::string name, double width, double height, MaterialPtr material,
                          const Transform& placement) {
  auto mesh = std::make_shared<Mesh>(make_quad_mesh(width, height));
  for (Surface& s : mesh->surfaces) s.material = material;
  auto node = std::make_unique<MeshInstance3D>(std::move(name), std::move(mesh));
  node->set_transform(placement);
  node->cast_shadow = false;
  return parent.add(std::move(node));
}

}  // namespace

void add_environment(Node& parent) {
  auto sun = std::make_unique<DirectionalLight3D>("Sun");
  // The right-hand factor acts first: tilt about x, then turn about y. Swapped, the turn would
  // change the sun's height too.
  sun->set_basis(basis_from_axis_angle(Vec3(0, 1, 0), deg_to_rad(-30.0)) *
                 basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-50.0)));
  sun->shadow = true;
  parent.add(std::move(sun));

  auto env = std::make_unique<WorldEnvironment>("Sky");
  env->sky.sky_top = {0.22f, 0.52f, 0.93f, 1};
  env->sky.sky_horizon = {0.78f, 0.88f, 0.97f, 1};
  env->sky.sky_curve = 0.12;
  env->sky.ground_bottom = {0.35f, 0.42f, 0.35f, 1};
  env->sky.ground_horizon = {0.75f, 0.85f, 0.9f, 1};
  parent.add(std::move(env));

  Rng rng(CLOUD_SEED);
  // Made once and shared by all streaks, which differ only in place and yaw.
  MaterialPtr streak = cloud_material(make_cloud_texture(rng, 256, 64, 0.55, 4.0), 0.5, false);
  const Basis flat = basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-90.0));
  for (int i = 0; i < CLOUD_STREAKS; ++i) {
    // Each draw has its own statement because C++ leaves the evaluation order of function
    // arguments open, and the layout depends on the order of draws.
    const double yaw = rng.randf_range(0.0, TAU);
    const double x = rng.randf_range(-60.0, 60.0);
    const double z = rng.randf_range(-60.0, 60.0);
    // Lays the quad flat first, then yaws it about the vertical. The 14 between levels (95, 109,
    // ...) keeps the sheets from sharing a plane.
    add_cloud(parent, strfmt("CloudStreak%d", i), 220.0, 60.0, streak,
              Transform(basis_from_yaw(yaw) * flat, Vec3(x, 95.0 + 14.0 * i, z)));
  }
  for (int i = 0; i < CLOUD_PUFFS; ++i) {
    MaterialPtr puff = cloud_material(make_cloud_texture(rng, 96, 64, 0.32, 1.6), 0.9, true);
    const double width = rng.randf_range(18.0, 34.0);
    const double a = rng.randf_range(0.0, TAU);
    const double r = rng.randf_range(90.0, 150.0);
    const double y = rng.randf_range(35.0, 60.0);
    // Puffs stand on a ring 90 to 150 from the origin. They need no rotation here, since their
    // material has billboard set.
    add_cloud(parent, strfmt("CloudPuff%d", i), width, width * 0.55, puff,
              Transform(Basis(1.0), Vec3(std::cos(a) * r, y, std::sin(a) * r)));
  }
}

}  // namespace flink
