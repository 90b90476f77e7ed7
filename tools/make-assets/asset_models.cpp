/*
 * Builds the feeder and the house as node trees: a root node, with every visible part a direct
 * child placed by its offset. Each model function first makes its materials and names them in the
 * scene, then paints primitive meshes and hands them to add_part, which stores the mesh and adds a
 * node that refers to it by index. Parts that repeat, the ports and windows, store their mesh once
 * and pass the index instead.
 */
#include "asset_models.h"

#include "engine/primitives.h"

#include <cmath>
#include <memory>

namespace flink::assets {

namespace {

// Blending is switched on only for an alpha below 1, which here means the nectar at 0.6.
MaterialPtr material(Color c, double roughness = 0.8) {
  auto m = std::make_shared<Material>();
  m->albedo = c;
  m->roughness = roughness;
  if (c.a < 1.0f) m->transparency = Transparency::AlphaBlend;
  return m;
}

MeshPtr painted(Mesh mesh, const MaterialPtr& m) {
  auto out = std::make_shared<Mesh>(std::move(mesh));
  for (Surface& s : out->surfaces) s.material = m;
  return out;
}

// A gable roof: ridge along x at `height` above its base, eaves `width` by `depth`.
Mesh make_gable(double width, double depth, double height) {
  // Half extents, so the roof is centred on x and z with its base at y = 0.
  const float hx = static_cast<float>(width / 2), hz = static_cast<float>(depth / 2), h = static_cast<float>(height);
  const glm::vec3 a(-hx, 0, -hz), b(hx, 0, -hz), c(hx, 0, hz), d(-hx, 0, hz);
  const glm::vec3 r0(-hx, h, 0), r1(hx, h, 0);
  Surface s;
  // Each triangle gets its own three vertices and one shared normal, which keeps the edges sharp.
  // The corner order decides which way the normal points: for (a, r0, r1) the cross product points
  // up and toward -z, out of the roof. Swapping two corners would turn the face inward.
  auto tri = [&s](glm::vec3 p, glm::vec3 q, glm::vec3 r) {
    const glm::vec3 n = glm::normalize(glm::cross(q - p, r - p));
    for (const glm::vec3& v : {p, q, r}) {
      s.positions.push_back(v);
      s.normals.push_back(n);
    }
  };
  tri(a, r0, r1);  // front slope (facing -z)
  tri(a, r1, b);
  tri(c, r1, r0);  // back slope
  tri(c, r0, d);
  tri(b, r1, c);   // gable ends
  tri(d, r0, a);
  tri(a, b, c);    // underside
  tri(a, c, d);
  Mesh m;
  m.surfaces.push_back(std::move(s));
  return m;
}

// A node showing mesh `mesh` (an index into the scene's meshes, so copies share one).
void add_part(GltfScene& scene, int parent, const char* name, int mesh, const Vec3& at) {
  GltfNode n;
  n.name = name;
  n.transform.origin = at;
  n.mesh = mesh;
  scene.add_node(std::move(n), parent);
}

// Every call stores another mesh, so use the index overload for parts that repeat.
void add_part(GltfScene& scene, int parent, const char* name, MeshPtr mesh, const Vec3& at) {
  add_part(scene, parent, name, scene.add_mesh(std::move(mesh), name), at);
}

int add_root(GltfScene& scene, const char* name) {
  GltfNode root;
  root.name = name;
  return scene.add_node(std::move(root));
}

}  // namespace

GltfScene make_feeder_model() {
  GltfScene scene;
  const int root = add_root(scene, "Feeder");
  const MaterialPtr red = material({0.78f, 0.1f, 0.1f, 1}, 0.5);
  const MaterialPtr yellow = material({0.95f, 0.8f, 0.2f, 1}, 0.6);
  const MaterialPtr nectar = material({0.9f, 0.15f, 0.2f, 0.6f}, 0.1);
  const MaterialPtr metal = material({0.7f, 0.7f, 0.72f, 1}, 0.3);
  // Names are keyed by the material's address, so they belong to these very objects, not to others
  // of equal colour.
  scene.material_names[red.get()] = "FeederRed";
  scene.material_names[yellow.get()] = "FeederYellow";
  scene.material_names[nectar.get()] = "Nectar";
  scene.material_names[metal.get()] = "FeederMetal";

  add_part(scene, root, "Saucer", painted(make_cylinder_mesh(0.14, 0.1, 0.03), red), Vec3(0, 0.015, 0));
  // The ring's tube is 0.008 m thick, so centred at 0.029 its top lies at 0.033 m, the perch
  // height.
  add_part(scene, root, "PerchRing", painted(make_torus_mesh(0.126, 0.134, 32, 6), metal), Vec3(0, 0.029, 0));
  const int port = scene.add_mesh(painted(make_cylinder_mesh(0.014, 0.018, 0.008, 12), yellow), "Port");
  static const char* const port_names[] = {"Port0", "Port1", "Port2", "Port3", "Port4", "Port5"};
  for (int i = 0; i < 6; ++i) {
    // Between the rim perches, so a perched bird faces a port.
    const double a = TAU * (i + 0.5) / 6;
    add_part(scene, root, port_names[i], port, Vec3(std::cos(a) * 0.095, 0.034, std::sin(a) * 0.095));
  }
  // Centred at 0.115 and 0.17 tall, it runs from the saucer's top at 0.03 to 0.2 m, where the cap
  // begins.
  add_part(scene, root, "Reservoir", painted(make_cylinder_mesh(0.05, 0.05, 0.17), nectar), Vec3(0, 0.115, 0));
  add_part(scene, root, "Cap", painted(make_cylinder_mesh(0.03, 0.056, 0.03), red), Vec3(0, 0.215, 0));
  return scene;
}

GltfScene make_house_model() {
  GltfScene scene;
  const int root = add_root(scene, "House");
  const MaterialPtr walls = material({0.93f, 0.87f, 0.74f, 1});
  const MaterialPtr base = material({0.5f, 0.5f, 0.52f, 1});
  const MaterialPtr roof = material({0.55f, 0.2f, 0.15f, 1});
  const MaterialPtr wood = material({0.42f, 0.27f, 0.15f, 1});
  const MaterialPtr glass = material({0.62f, 0.78f, 0.9f, 1}, 0.1);
  const MaterialPtr brick = material({0.6f, 0.3f, 0.22f, 1});
  scene.material_names[walls.get()] = "Walls";
  scene.material_names[base.get()] = "Foundation";
  scene.material_names[roof.get()] = "Roof";
  scene.material_names[wood.get()] = "Wood";
  scene.material_names[glass.get()] = "Glass";
  scene.material_names[brick.get()] = "Brick";

  add_part(scene, root, "Foundation", painted(make_box_mesh(Vec3(3.15, 0.12, 2.94)), base), Vec3(0, 0.06, 0));
  // Heights stack up: the foundation ends at 0.12, the walls at 0.87 + 0.75 = 1.62, and the roof
  // adds 0.93 to reach 2.55 m. Changing one means moving the parts above it.
  add_part(scene, root, "Walls", painted(make_box_mesh(Vec3(2.9, 1.5, 2.7)), walls), Vec3(0, 0.87, 0));
  add_part(scene, root, "Roof", painted(make_gable(3.15, 2.94, 0.93), roof), Vec3(0, 1.62, 0));
  add_part(scene, root, "Chimney", painted(make_box_mesh(Vec3(0.28, 0.7, 0.28)), brick), Vec3(0.85, 2.1, 0.45));
  // The wall's face is at z = -1.35 and the door spans -1.38 to -1.34, so it stands out 0.03 m and
  // sinks in slightly instead of sharing a plane with the wall. The windows do the same.
  add_part(scene, root, "Door", painted(make_box_mesh(Vec3(0.55, 1.0, 0.04)), wood), Vec3(0, 0.62, -1.36));
  const int window = scene.add_mesh(painted(make_box_mesh(Vec3(0.5, 0.45, 0.04)), glass), "Window");
  add_part(scene, root, "WindowLeft", window, Vec3(-0.9, 1.0, -1.36));
  add_part(scene, root, "WindowRight", window, Vec3(0.9, 1.0, -1.36));
  add_part(scene, root, "WindowBack", window, Vec3(0, 1.0, 1.36));
  return scene;
}

}  // namespace flink::assets
