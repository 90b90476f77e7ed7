// Pictures of small scenes drawn off-screen: where the sky, ground, labels and overlays land,
// and how many draws a frame costs.
#include "render_fixture.h"

#include "engine/animation_player.h"
#include "core/log.h"
#include "engine/skeleton.h"
#include "core/platform.h"
#include "render/screenshot.h"
#include "render/static_batcher.h"
#include "test_scene.h"


namespace flink::test {
namespace {

// Small scenes are built in the fixture's tree, drawn off-screen, and judged by the mean colour of
// pixel rectangles, with row 0 at the top of the picture. Many tests draw, change one property of
// a node or material, then draw again, so the difference between the two results shows that the
// change reached the renderer. The batching tests compare draw counts, which describe the latest
// frame and so must be read before the next draw. The final test leaves the fixture's renderer
// aside and draws into a window of its own.
TEST_F(RenderTest, TestSceneShowsSkyAboveAndGroundBelow) {
  tree.root()->add(make_render_test_scene());
  Image img = draw(2);
  ASSERT_EQ(img.width, VIEW_W);
  ASSERT_EQ(img.height, VIEW_H);
  Rgb sky = mean_rgb(img, 0, 0, VIEW_W, 10);
  EXPECT_GT(sky.b, 180);
  // Blue alone would also be high in a white picture; the lead over red rules out white and grey.
  EXPECT_GT(sky.b, sky.r + 40);
  Rgb ground = mean_rgb(img, 0, VIEW_H - 15, VIEW_W, VIEW_H);
  EXPECT_GT(ground.g, ground.r + 20);
  EXPECT_GT(ground.g, ground.b + 20);
  EXPECT_GT(renderer->draw_calls(), 2);
}

TEST_F(RenderTest, ScreenshotHelperRendersTheTestScene) {
  renderer.reset();  // the helper makes its own context
  tree.root()->add(make_render_test_scene());
  ScreenshotOptions opt;
  opt.width = 200;
  opt.height = 100;
  opt.frames = 2;
  RenderStats stats;
  Image img = render_screenshot(tree, opt, &stats);
  ASSERT_EQ(img.width, 200);
  EXPECT_GT(stats.draw_calls, 0);
  EXPECT_GT(mean_rgb(img, 0, 0, 200, 8).b, 150);
  std::string path = user_path("shot.png");
  ASSERT_TRUE(write_png(img, path));
  EXPECT_TRUE(file_exists(path));
}

TEST_F(RenderTest, DefaultViewWithoutCameraStillDrawsTheSky) {
  Image img = draw();
  EXPECT_GT(mean_rgb(img, 0, 0, VIEW_W, 10).b, 150);
}

TEST_F(RenderTest, StaticGeometryMergesIntoFewDraws) {
  add_camera(Vec3(0, 8, 12), Vec3(0, 0, 0));
  auto box = make_box_mesh(Vec3(0.5, 0.5, 0.5));
  for (int i = 0; i < 40; ++i) {
    // The red channel cycles through 0, 0.2, 0.4, 0.6 and 0.8, so all 40 boxes can merge only if
    // boxes of different colours may share a batch.
    Color c{static_cast<float>(i % 5) / 5.0f, 0.5f, 0.3f, 1};
    auto* n = tree.root()->emplace_child<MeshInstance3D>("Box", mesh_of(box, plain_material(c)));
    // The row uses integer division: i = 13 lands in column 5 of row 1, at x = 1, z = -1.
    n->set_position(Vec3((i % 8) - 4.0, 0.25, (i / 8) - 2.0));
  }
  draw(1);
  // The baseline is taken after a single frame, before the boxes have stood still long enough to
  // merge.
  int first = renderer->draw_calls();
  draw(StaticBatcher::STABLE_FRAMES + 2);
  // A first count of 41, for example, would have to drop to 10 or fewer.
  EXPECT_LT(renderer->draw_calls(), first - 30);
  EXPECT_EQ(renderer->stats().batched_pieces, 40);
  // A box that moves leaves its batch at once.
  auto* mover = dynamic_cast<MeshInstance3D*>(tree.root()->child(1));
  mover->set_position(mover->position() + Vec3(0, 1, 0));
  draw();
  // Leaving a batch takes one frame, with no stable period as for joining, and the other 39 boxes
  // stay merged.
  EXPECT_EQ(renderer->stats().batched_pieces, 39);
}

TEST_F(RenderTest, InstancedBatchIsOneDrawWhateverItsSize) {
  add_camera(Vec3(0, 10, 20), Vec3(0, 0, 0));
  auto* mm = tree.root()->emplace_child<MultiMeshInstance3D>("Row", mesh_of(make_cone_mesh(0.3, 1.0, 7), plain_material({0.2f, 0.5f, 0.2f, 1})));
  mm->cast_shadow = false;
  for (int i = 0; i < 5; ++i) mm->instances.push_back(Transform(Basis(1.0), Vec3(i - 2.0, 0.5, 0)));
  draw();
  int few = renderer->draw_calls();
  // These join the five instances already there, so 305 are drawn in the end. Rows again come from
  // integer division: i = 45 gives x = -5, z = -2.
  for (int i = 0; i < 300; ++i) mm->instances.push_back(Transform(Basis(1.0), Vec3((i % 20) - 10.0, 0.5, -(i / 20) * 1.0)));
  draw();
  EXPECT_EQ(renderer->draw_calls(), few);
}

// Unshaded colours do not depend on lighting, which matters because the tests using this add no
// light.
MaterialPtr unshaded_material(Color c) {
  MaterialPtr m = plain_material(c);
  m->unshaded = true;
  return m;
}

// An unshaded red box straight ahead, 3 m away, filling the middle of the view.
MeshInstance3D* add_red_box(SceneTree& tree) {
  auto* box = tree.root()->emplace_child<MeshInstance3D>("Box", mesh_of(make_box_mesh(Vec3(2, 2, 2)), unshaded_material({0.9f, 0.1f, 0.1f, 1})));
  box->set_position(Vec3(0, 0, -3));
  return box;
}

TEST_F(RenderTest, NoDepthTestLabelShowsThroughGeometry) {
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  add_red_box(tree);
  auto* label = tree.root()->emplace_child<Label3D>("Hud");
  label->text = "WWWW";
  label->font_size = 64;
  label->pixel_size = 0.03;
  label->modulate = {0.1f, 1.0f, 0.1f, 1};
  label->no_depth_test = true;
  // Ignoring depth is not enough by itself: a box drawn later would paint over the label, so the
  // priority puts the label after it.
  label->render_priority = 10;
  label->set_position(Vec3(0, 0, -6));  // behind the box
  Image img = draw();
  Rgb mid = mean_rgb(img, VIEW_W / 2 - 20, VIEW_H / 2 - 6, VIEW_W / 2 + 20, VIEW_H / 2 + 6);
  // The rectangle also takes in the red box between the letters, so the mean stays well below the
  // label's full green.
  EXPECT_GT(mid.g, 80);
  // The priority stays at 10, so the label still comes late and only the depth test can hide it.
  label->no_depth_test = false;
  img = draw();
  mid = mean_rgb(img, VIEW_W / 2 - 20, VIEW_H / 2 - 6, VIEW_W / 2 + 20, VIEW_H / 2 + 6);
  EXPECT_LT(mid.g, 60);  // hidden behind the box
  // Red shows that the box is what covers the label; a label that merely vanished from an empty
  // view would fail here.
  EXPECT_GT(mid.r, 120);
}

TEST_F(RenderTest, HitVignetteParametersReachTheShader) {
  auto* cam = add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  add_red_box(tree);
  auto mat = std::make_shared<Material>();
  mat->shader = "hit_vignette";
  mat->no_depth_test = true;
  mat->render_priority = 20;
  auto* quad = cam->emplace_child<MeshInstance3D>("Vignette", mesh_of(make_quad_mesh(2, 2), mat));
  // The position is in the camera's space, so the quad stays half a metre in front of the view
  // wherever the camera goes.
  quad->set_position(Vec3(0, 0, -0.5));
  quad->cast_shadow = false;
  Image plain = draw();
  // Set on the material already in use and already drawn once, so parameters have to be read again
  // for later frames.
  mat->params["strength"] = 1.0;
  Image hit = draw();
  Rgb corner0 = mean_rgb(plain, 0, 0, 8, 8), corner1 = mean_rgb(hit, 0, 0, 8, 8);
  EXPECT_GT(corner1.r, corner0.r + 20);
  // The fall in blue shows that the tint covers the sky; red light merely added on top would leave
  // blue as it was.
  EXPECT_LT(corner1.b, corner0.b - 60);
  // The centre stays clear.
  Rgb c0 = mean_rgb(plain, 70, 50, 90, 70), c1 = mean_rgb(hit, 70, 50, 90, 70);
  EXPECT_NEAR(c1.r, c0.r, 6);
  EXPECT_NEAR(c1.g, c0.g, 6);
}

TEST_F(RenderTest, MissingCustomShaderFallsBackToPlainOnce) {
  LogCapture log;
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  MeshInstance3D* box = add_red_box(tree);
  auto mat = unshaded_material({0.9f, 0.1f, 0.1f, 1});
  mat->shader = "no/such_shader";
  box->material_override = mat;
  // Three frames, so that a warning repeated on each frame would show up as more than one line.
  draw(3);
  Image img = renderer->read_pixels();
  EXPECT_GT(mean_rgb(img, 70, 50, 90, 70).r, 120);
  int lines = 0;
  for (const std::string& l : log.lines()) lines += l.find("no/such_shader") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(RenderTest, OverlayPassBrightensTheMesh) {
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  MeshInstance3D* box = add_red_box(tree);
  auto overlay = std::make_shared<Material>();
  overlay->unshaded = true;
  overlay->albedo = {0.0f, 0.0f, 1.0f, 0.5f};
  overlay->transparency = Transparency::AlphaBlend;
  Image before = draw();
  box->material_overlay = overlay;
  Image after = draw();
  // Blending the material values gives 0.5 * 1.0 + 0.5 * 0.1 = 0.55 blue where the box alone has
  // 0.1.
  EXPECT_GT(mean_rgb(after, 70, 50, 90, 70).b, mean_rgb(before, 70, 50, 90, 70).b + 60);
}

TEST_F(RenderTest, HiddenNodesAndTheirChildrenAreNotDrawn) {
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  auto* holder = tree.root()->emplace_child<Node3D>("Holder");
  auto* box = holder->emplace_child<MeshInstance3D>("Box", mesh_of(make_box_mesh(Vec3(2, 2, 2)), plain_material({0.9f, 0.1f, 0.1f, 1})));
  box->set_position(Vec3(0, 0, -3));
  // Only the parent is hidden. The box's own flag is untouched, so it disappears only if
  // visibility is inherited.
  holder->set_visible(false);
  Image img = draw();
  EXPECT_LT(mean_rgb(img, 70, 50, 90, 70).r, 120);
}

TEST_F(RenderTest, SkinnedMeshFollowsItsBone) {
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  auto* model = tree.root()->emplace_child<Node3D>("Model");
  auto* sk = model->emplace_child<Skeleton3D>("Skeleton3D");
  int bone = sk->add_bone("root", -1, Transform());
  Surface s = make_box_surface(Vec3(1, 1, 1));
  // Joint 0 is an index into the skin's joint_bones, which in turn names the skeleton's bone. With
  // its whole weight there, every vertex follows that bone rigidly.
  s.joints.assign(s.positions.size(), glm::u16vec4(0));
  s.weights.assign(s.positions.size(), glm::vec4(1, 0, 0, 0));
  s.material = plain_material({0.1f, 0.9f, 0.1f, 1});
  auto mesh = std::make_shared<Mesh>();
  // This copies the surface, so joints, weights and material must be filled in beforehand.
  mesh->surfaces.push_back(s);
  auto* mi = model->emplace_child<MeshInstance3D>("Body", mesh);
  auto skin = std::make_shared<Skin>();
  skin->joint_bones = {bone};
  skin->inverse_binds = {Transform()};
  mi->skin = skin;
  // The path starts at the mesh instance: up to Model, then down to its sibling.
  mi->skeleton_path = "../Skeleton3D";
  sk->set_bone_pose_position(bone, Vec3(-1.5, 0, -4));  // left of centre
  Image img = draw();
  // Grey and white score 0, while (20, 200, 40) scores 170, so bright sky does not pass for the
  // green body.
  auto greenness = [](const Rgb& c) { return c.g - (c.r + c.b) / 2; };
  EXPECT_GT(greenness(mean_rgb(img, 44, 52, 56, 68)), 80);
  EXPECT_LT(greenness(mean_rgb(img, 104, 52, 116, 68)), 20);
  // Nothing but the pose changes between the draws, so the skinning must follow it anew. The two
  // rectangles mirror each other about column 80 and swap roles.
  sk->set_bone_pose_position(bone, Vec3(1.5, 0, -4));
  img = draw();
  EXPECT_LT(greenness(mean_rgb(img, 44, 52, 56, 68)), 20);
  EXPECT_GT(greenness(mean_rgb(img, 104, 52, 116, 68)), 80);
}

TEST_F(RenderTest, SunCastsShadowsOnTheGround) {
  // The 0.01 keeps the view off the exact vertical, where a look-at with y up has no defined
  // sideways direction.
  add_camera(Vec3(0, 6, 0.01), Vec3(0, 0, 0));  // looking straight down
  auto* ground = tree.root()->emplace_child<MeshInstance3D>("Ground", mesh_of(make_plane_mesh(20, 20), plain_material({0.8f, 0.8f, 0.8f, 1})));
  (void)ground;
  auto* sun = tree.root()->emplace_child<DirectionalLight3D>("Sun");
  // Light along local -z turns to about (0, -0.87, -0.5), so the roof's shadow, falling 2 m,
  // shifts about 1.15 m toward -z.
  sun->set_basis(basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-60.0)));  // from +z, tilted
  auto* roof = tree.root()->emplace_child<MeshInstance3D>("Roof", mesh_of(make_box_mesh(Vec3(1.5, 0.1, 1.5)), plain_material({0.8f, 0.8f, 0.8f, 1})));
  roof->set_position(Vec3(0, 2.0, 0));
  // The roof is present in both pictures, so they differ only by its shadow.
  sun->shadow = false;
  Image lit = draw();
  sun->shadow = true;
  Image shaded = draw();
  // The shadow falls toward -z (the top of the picture), past the roof.
  int y0 = 36, y1 = 44;
  EXPECT_LT(mean_rgb(shaded, 70, y0, 90, y1).r, mean_rgb(lit, 70, y0, 90, y1).r - 25);
  // Far to the side the ground is lit either way.
  EXPECT_NEAR(mean_rgb(shaded, 0, 55, 20, 65).r, mean_rgb(lit, 0, 55, 20, 65).r, 4);
}

}  // namespace
}  // namespace flink::test

namespace flink::test {
namespace {

// The game's path: a window of its own, drawing into its default framebuffer.
TEST(GameWindowTest, RendersIntoTheWindowAndReadsItBack) {
  ASSERT_NE(shared_window(), nullptr);
  std::unique_ptr<GameWindow> w = GameWindow::open("flink test", 128, 96, false);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->pump_events());
  EXPECT_GT(w->width(), 0);
  EXPECT_FALSE(w->key_held(4));
  EXPECT_TRUE(w->keys_pressed().empty());
  {
    // Declared in an inner scope so that the renderer is destroyed before the window whose GL
    // context it draws with.
    Renderer r;
    SceneTree tree;
    tree.root()->add(make_render_test_scene());
    r.render(tree, w->width(), w->height());
    // Read before the swap, since the back buffer's contents are undefined afterwards.
    Image img = r.read_pixels();
    ASSERT_EQ(img.width, w->width());
    EXPECT_GT(mean_rgb(img, 0, 0, img.width, 4).b, 150);
    EXPECT_GT(r.draw_calls(), 0);
    w->swap();
  }
}

}  // namespace
}  // namespace flink::test
