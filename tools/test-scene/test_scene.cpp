/*
 * Builds a small fixed scene that puts many kinds of drawing into one view: sky, sun, opaque
 * shapes, a see-through ball, instanced cones, text and camera-attached overlay items. The helpers
 * make a material, give it to a mesh and hang the mesh under a parent node. Everything is attached
 * beneath one root, which is handed to the caller; positions and colours are constants, so each
 * call describes the same scene.
 */
#include "test_scene.h"

#include "engine/primitives.h"
#include "engine/visual_nodes.h"

namespace flink {
namespace {

MaterialPtr plain(Color c) {
  auto m = std::make_shared<Material>();
  m->albedo = c;
  return m;
}

// All surfaces of the mesh share the one material object, so a later change to it shows on each of
// them.
MeshPtr mesh_with(Mesh mesh, const MaterialPtr& m) {
  auto out = std::make_shared<Mesh>(std::move(mesh));
  for (Surface& s : out->surfaces) s.material = m;
  return out;
}

void add_mesh(Node& parent, const char* name, MeshPtr mesh, const Vec3& at, double yaw = 0.0) {
  auto* n = parent.emplace_child<MeshInstance3D>(name, std::move(mesh));
  n->set_transform(Transform(basis_from_yaw(yaw), at));
}

}  // namespace

std::unique_ptr<Node3D> make_render_test_scene() {
  auto root = std::make_unique<Node3D>("RenderTestScene");

  auto* env = root->emplace_child<WorldEnvironment>("Sky");
  env->sky.sky_top = {0.22f, 0.52f, 0.93f, 1};
  env->sky.sky_horizon = {0.78f, 0.88f, 0.97f, 1};
  env->sky.sky_curve = 0.12;
  env->sky.ground_bottom = {0.35f, 0.42f, 0.35f, 1};
  env->sky.ground_horizon = {0.75f, 0.85f, 0.9f, 1};

  auto* sun = root->emplace_child<DirectionalLight3D>("Sun");
  // The right-hand turn applies first: a pitch of -50 degrees about x, then a yaw of -30 about y.
  // This tips the -z axis 50 degrees below the horizon without rolling it.
  sun->set_basis(basis_from_axis_angle(Vec3(0, 1, 0), deg_to_rad(-30.0)) *
                 basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-50.0)));

  add_mesh(*root, "Ground", mesh_with(make_plane_mesh(40, 40), plain({0.28f, 0.5f, 0.2f, 1})), Vec3(0, 0, 0));
  // The heights here are half of each shape's own, such as 0.5 for a box 1 tall, so shapes centred
  // on their origin rest on the ground.
  add_mesh(*root, "RedBox", mesh_with(make_box_mesh(Vec3(1, 1, 1)), plain({0.8f, 0.15f, 0.12f, 1})), Vec3(-2, 0.5, 0), 0.5);
  add_mesh(*root, "BlueBox", mesh_with(make_box_mesh(Vec3(0.8, 2, 0.8)), plain({0.15f, 0.3f, 0.85f, 1})), Vec3(2.2, 1, -1));
  add_mesh(*root, "Ball", mesh_with(make_sphere_mesh(0.6, 1.2), plain({0.92f, 0.92f, 0.9f, 1})), Vec3(0, 0.6, 1));
  add_mesh(*root, "Post", mesh_with(make_cylinder_mesh(0.08, 0.12, 2.4), plain({0.45f, 0.3f, 0.18f, 1})), Vec3(-3.5, 1.2, -2));

  auto glass = plain({0.3f, 0.8f, 1.0f, 0.45f});
  glass->transparency = Transparency::AlphaBlend;
  glass->cast_shadow = false;
  add_mesh(*root, "GlassBall", mesh_with(make_sphere_mesh(0.5, 1.0), glass), Vec3(1.0, 0.5, 2.5));

  // A row of cones in one instanced draw, tinted per instance.
  auto cone_mat = plain({1, 1, 1, 1});
  auto* row = root->emplace_child<MultiMeshInstance3D>("Cones", mesh_with(make_cone_mesh(0.35, 1.2, 7), cone_mat));
  for (int i = 0; i < 9; ++i) {
    // The row runs from x = -6 to 6 in steps of 1.5. One colour is pushed with each transform, so
    // both lists stay the same length.
    row->instances.push_back(Transform(basis_from_yaw(i * 0.7), Vec3(-6.0 + i * 1.5, 0.6, -5.0)));
    float t = static_cast<float>(i) / 8.0f;
    row->instance_colors.push_back({0.15f + 0.2f * t, 0.45f - 0.1f * t, 0.17f, 1});
  }

  auto* label = root->emplace_child<Label3D>("Label");
  // The text holds a line break and characters outside ASCII, so drawing it in full needs glyphs
  // for arrows, angle quotes and a dash.
  label->text = "FLINK \u203a test \u2039\n\u2195 \u2191 \u2193 \u2014 \u00b7";
  label->font_size = 64;
  label->pixel_size = 0.01;
  label->outline_size = 8;
  label->modulate = {1.0f, 0.85f, 0.3f, 1};
  label->set_position(Vec3(0, 2.6, -1.5));

  auto* cam = root->emplace_child<Camera3D>("Camera");
  cam->current = true;
  // The view direction is target minus eye, here (0, -3.2, -9); the eye appears twice and both
  // must change together.
  cam->set_transform(Transform(basis_looking(Vec3(0, 0.8, 0) - Vec3(0, 4, 9)), Vec3(0, 4, 9)));

  // HUD-style items on the camera, drawn over everything in their draw order.
  auto* hud = cam->emplace_child<Label3D>("Hud");
  hud->text = "2:05\nHOVER \u00b7 DRINKING";
  hud->pixel_size = 0.0005;
  hud->font_size = 32;
  hud->outline_size = 6;
  hud->no_depth_test = true;
  hud->render_priority = 10;
  hud->set_position(Vec3(0, -0.18, -0.5));
  struct Bar {
    double w, h, z;
    int order;
    Color c;
  };
  // Frame, background and fill, back to front. The frame is larger by 0.0024 each way, which
  // leaves a rim of 0.0012 on every side.
  const Bar bars[] = {{0.1024, 0.0084, -0.5, 10, {0.9f, 0.9f, 0.9f, 1}},
                      {0.1, 0.006, -0.4996, 11, {0.08f, 0.08f, 0.1f, 1}},
                      {0.07, 0.006, -0.4992, 12, {0.35f, 0.9f, 0.4f, 1}}};
  for (const Bar& b : bars) {
    // Each bar needs its own material, because the draw order is stored there.
    auto m = plain(b.c);
    m->unshaded = true;
    m->no_depth_test = true;
    m->render_priority = b.order;
    m->cast_shadow = false;
    auto* q = cam->emplace_child<MeshInstance3D>("Bar", mesh_with(make_quad_mesh(b.w, b.h), m));
    // For the fill, -0.05 + 0.035 = -0.015, which puts its left end at -0.05, level with the
    // background's.
    double shift = b.order == 12 ? -0.05 + b.w / 2 : 0.0;  // the fill keeps its left end
    q->set_position(Vec3(shift, -0.205, b.z));
    q->cast_shadow = false;
  }
  return root;
}

}  // namespace flink
