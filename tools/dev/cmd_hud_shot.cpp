// flink-dev hud-shot OUT.png [--frames N] [--size WxH] [--energy F] [--hit] [--menu pause|settings|controls]
//                            [--perch-in-tree K] [--real-time] [GAME OPTIONS...]
// Runs the local game's main scene in desktop mode off-screen for N ticks (by default into the
// match countdown) and writes what the chase camera sees, HUD included. --energy sets the
// player's energy fraction 6 ticks before the picture (below 0.3: the heartbeat near a beat's
// peak; the drop reads as a hit, whose vignette is left out unless --hit is given too);
// --hit takes 10 energy 3 ticks before it (the hit vignette). --menu opens that screen of the
// desktop's pause menu 3 ticks before the picture. --perch-in-tree K seats the bird on the K-th
// perch of the first nesting tree, facing out of it, at the start (the chase camera in a crown). Other arguments are the game's
// own options (--bots 1, --no-match, --minutes 0.02 with more frames for the results board).
// --real-time steps at 60 frames a second instead of as fast as it can, so that a networked
// client (--connect HOST:PORT) has real time to join and receive the other birds.
#include "dev_command.h"

#include "app/app_context.h"
#include "app/app_settings.h"
#include "app/bird_visuals.h"
#include "app/game_main.h"
#include "app/pause_menu.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "render/game_window.h"
#include "render/renderer.h"
#include "render/screenshot.h"
#include "sim/bird.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: flink-dev hud-shot OUT.png [--frames N] [--size WxH] [--energy F] [--hit] "
               "[--menu pause|settings|controls] [--perch-in-tree K] [--real-time] "
               "[GAME OPTIONS...]\n");
  return 2;
}

// The bird latched on perch `k` of the first nesting tree, facing away from its trunk.
bool seat_in_tree(flink::Node& main, flink::Bird& bird, size_t k) {
  using namespace flink;
  auto* tree = dynamic_cast<Node3D*>(main.find_child("NestingTree0", true));
  std::vector<Vec3> perches;
  if (tree)
    for (const auto& n : tree->children())
      if (n->is_in_group("perch")) perches.push_back(dynamic_cast<Node3D*>(n.get())->global_position());
  if (k >= perches.size()) {
    log_line(strfmt("[render] the first nesting tree has %zu perches", perches.size()));
    return false;
  }
  const Vec3 p = perches[k];
  const Vec3 out = p - Vec3(tree->global_position().x, p.y, tree->global_position().z);
  BirdState s = bird.capture_state();
  s.pos = p;
  s.basis = basis_from_yaw(std::atan2(-out.x, -out.z));
  s.vel = Vec3(0.0);
  s.perched = s.latched = true;
  s.bathing = false;
  bird.restore_state(s);
  if (auto* rig = main.find_child_as<PlayerRig>("PlayerRig"))
    rig->follow_camera().snap(bird, rig->chase_camera(), AppSettings::global());
  return true;
}

int run_hud_shot(const std::vector<std::string>& args) {
  using namespace flink;
  std::string out;
  int frames = 40, width = 1280, height = 720;
  std::optional<double> energy;
  bool hit = false;
  bool real_time = false;
  std::optional<flink::PauseMenu::Screen> menu;
  int perch_in_tree = -1;
  std::vector<std::string> game_args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--frames") {
      if (!has_value || (frames = std::atoi(args[++i].c_str())) < 1) return usage();
    } else if (a == "--size") {
      if (!has_value || std::sscanf(args[++i].c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 8192 || height > 8192)
        return usage();
    } else if (a == "--energy") {
      if (!has_value) return usage();
      energy = std::atof(args[++i].c_str());
    } else if (a == "--hit") {
      hit = true;
    } else if (a == "--menu") {
      if (!has_value) return usage();
      const std::string& m = args[++i];
      if (m == "pause") menu = PauseMenu::Screen::PAUSE;
      else if (m == "settings") menu = PauseMenu::Screen::SETTINGS;
      else if (m == "controls") menu = PauseMenu::Screen::CONTROLS;
      else return usage();
    } else if (a == "--perch-in-tree") {
      if (!has_value || (perch_in_tree = std::atoi(args[++i].c_str())) < 0) return usage();
    } else if (a == "--real-time") {
      real_time = true;
    } else if (out.empty() && !a.empty() && a[0] != '-') {
      out = a;
    } else {
      game_args.push_back(a);
    }
  }
  if (out.empty()) return usage();
  // Loaded before the scene, as the game does. For this picture only; nothing is saved.
  AppSettings& settings = AppSettings::global();
  if (energy && !hit) settings.fx_hit_flash = false;

  std::unique_ptr<GameWindow> window = GameWindow::open_hidden(width, height);
  if (!window) return 1;
  int code = 1;
  {
    Renderer renderer;
    if (!renderer.ok()) return 1;
    renderer.set_offscreen(true, 4);

    AppContext ctx;
    ctx.options = parse_args(game_args);
    // The off-screen buffers stand in for the desktop window.
    ctx.open_window = [] { return true; };
    SceneTree tree;
    tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
    Node* main = tree.load_main_scene();
    Bird* bird = main ? main->find_child_as<Bird>("Bird") : nullptr;
    if (bird && perch_in_tree >= 0 && !seat_in_tree(*main, *bird, static_cast<size_t>(perch_in_tree))) return 1;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      if (real_time) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
      if (bird && energy && i == frames - 6) bird->energy = *energy * bird->config().energy_max;
      if (bird && hit && i == frames - 3) bird->energy -= 10.0;
      if (menu && i == frames - 3) {
        auto* pause = main->find_child_as<PauseMenu>("PauseMenu");
        if (!pause) {
          log_line("[render] no pause menu in this scene");
          return 1;
        }
        pause->open(*menu);
      }
      tree.step();
      // The last few frames only: static batches settle after a couple of frames.
      if (i >= frames - 3) renderer.render(tree, width, height);
    }
    Image img = renderer.read_pixels();
    int shown = 0;
    for (Node* n : tree.get_nodes_in_group("birds"))
      if (auto* b = dynamic_cast<Bird*>(n); b && bird_visuals_of(*b) && b->is_visible_in_tree()) ++shown;
    if (write_png(img, out)) {
      log_line(strfmt("[render] wrote %s (%dx%d, %d ticks, %d birds shown)", out.c_str(), img.width, img.height, frames, shown));
      code = 0;
    }
    // The scene goes before the renderer and the window, as in the game.
    tree.root()->remove_child(tree.main_scene());
  }
  return code;
}

const flink::dev::DevCommand reg("hud-shot",
                                 "picture of the game view with its HUD (default: the match countdown): OUT.png "
                                 "[--frames N] [--energy F] [--hit] [GAME OPTIONS]",
                                 &run_hud_shot);

}  // namespace
