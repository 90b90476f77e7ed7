// The lobby menu on the desktop, drawn off-screen over the local game's view: a block of light
// text with a dark outline in the middle of the picture, over everything in the yard.
#include "render_fixture.h"

#include "app/app_context.h"
#include "app/game_main.h"
#include "app/lobby_menu.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "fake_lobby_backend.h"

#include <filesystem>
#include <fstream>

namespace flink::test {
namespace {

using flink::testing::FakeLobbyBackend;

TEST_F(RenderTest, LobbyMenuFloatsInFrontOfTheDesktopView) {
  // The desktop window's size: the text is as small here as the player sees it.
  constexpr int W = 1280, H = 720;
  LogCapture quiet;
  AppContext ctx;
  ctx.options = parse_args(std::vector<std::string>{"--offline", "--bots", "0", "--no-match"});
  ctx.open_window = [] { return true; };
  tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
  Node* main = tree.load_main_scene();
  auto* rig = main->find_child_as<PlayerRig>("PlayerRig");
  ASSERT_TRUE(rig && !rig->use_xr());

  const std::string folder = user_path("menu-picture");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/device_id.txt") << "wren0123456789";
  OnlineSession session;
  auto backend = std::make_unique<FakeLobbyBackend>();
  backend->responder = FakeLobbyBackend::happy;
  auto* menu = main->add(std::make_unique<LobbyMenu>(session, std::move(backend)));
  menu->user_folder = folder;
  menu->open(rig, "http://127.0.0.1:7360", "key");
  for (int i = 0; i < 6; ++i) tree.step();
  ASSERT_EQ(menu->display_name(), "flink-wren");

  auto draw_at = [&] {
    for (int i = 0; i < 2; ++i) renderer->render(tree, W, H);
    return renderer->read_pixels();
  };
  const Image with = draw_at();
  menu->label()->set_visible(false);
  const Image without = draw_at();

  // The text changes the middle of the view and nothing else: light letters in dark outlines.
  int light = 0, dark = 0, outside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* a = with.pixel(x, y);
      const uint8_t* b = without.pixel(x, y);
      const int la = a[0] + a[1] + a[2], lb = b[0] + b[1] + b[2];
      if (std::abs(la - lb) < 120) continue;
      const bool middle = x > W / 4 && x < W * 3 / 4 && y > H / 4 && y < H * 3 / 4;
      if (!middle) ++outside;
      else (la > lb ? light : dark) += 1;
    }
  EXPECT_GT(light, 400) << "the letters";
  EXPECT_GT(dark, 1000) << "their outlines";
  EXPECT_EQ(outside, 0);
  for (const std::string& l : quiet.lines()) EXPECT_EQ(l.find("[render]"), std::string::npos) << l;
  tree.root()->remove_child(tree.main_scene());
}

}  // namespace
}  // namespace flink::test
