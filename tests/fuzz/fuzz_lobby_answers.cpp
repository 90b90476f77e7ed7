// The lobby menu answered by a backend that says anything, while the player presses keys. The
// input is lines; each one answers the oldest call the menu made, read as the backend client
// reads a body (a JSON object, else a failure), or is one of these:
//   "!<text>"   the call fails with <text> as the client's error
//   "^" "v" "." "<"   the player presses up, down, Enter or Esc
//   "+"         five seconds pass (the yard list and the link check come again)
//   "E" "L"     the game client entered the yard, or lost it
// Nothing may throw or crash, the cursor stays on an item, and a join never names a host or
// port that could not be dialled.
#include "app/desktop_input.h"
#include "app/lobby_menu.h"
#include "app/online_session.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/token_codec.h"
#include "engine/scene_tree.h"
#include "fake_lobby_backend.h"
#include "fuzz_check.h"

#include <SDL_scancode.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

using namespace flink;
using Json = LobbyBackend::Json;

namespace {

struct Keys : KeyboardMouse {
  std::set<int> held;
  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int k) const override { return held.count(k) > 0; }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

struct World {
  LogCapture quiet;  // the setting-up
  SceneTree tree;
  PlayerRig* rig = nullptr;
  Keys* keys = nullptr;
  std::string folder;

  World() {
    folder = (std::filesystem::path(user_dir()) / "fuzz-lobby").string();
    std::filesystem::create_directories(folder);
    std::ofstream(std::filesystem::path(folder) / "device_id.txt") << "fuzz-device-0123\n";
    rig = tree.root()->emplace_child<PlayerRig>();
    rig->setup(nullptr, false);
    auto k = std::make_unique<Keys>();
    keys = k.get();
    rig->set_desktop_source(std::make_unique<DesktopInput>(std::move(k)));
  }
  void press(int key) {
    keys->held.insert(key);
    tree.step();
    keys->held.erase(key);
    tree.step();
  }
};

bool dialable(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  LogCapture quiet;  // per run: lines kept across runs would look like leaks and slow every run
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  OnlineSession session;  // outlives the menu
  double now = 1000.0;
  auto backend = std::make_unique<testing::FakeLobbyBackend>();
  testing::FakeLobbyBackend* fake = backend.get();
  auto* menu = w.tree.root()->add(std::make_unique<LobbyMenu>(session, std::move(backend)));
  menu->user_folder = w.folder;
  menu->unix_clock = [&] { return now; };
  menu->join_requested.connect([](std::string host, int port, std::string, std::string) {
    FUZZ_CHECK(dialable(host, port));
  });
  menu->open(w.rig, "http://127.0.0.1:7360/", "server-key");

  size_t pos = 0;
  while (pos < in.size()) {
    size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) nl = in.size();
    const std::string_view line = in.substr(pos, nl - pos);
    pos = nl + 1;
    switch (line.empty() ? '\0' : line[0]) {
      case '^': w.press(SDL_SCANCODE_UP); break;
      case 'v': w.press(SDL_SCANCODE_DOWN); break;
      case '.': w.press(SDL_SCANCODE_RETURN); break;
      case '<': w.press(SDL_SCANCODE_ESCAPE); break;
      case '+':
        now += 5.0;
        w.tree.frame(5.0);
        break;
      case 'E': menu->entered_yard(); break;
      case 'L': menu->yard_lost(std::string(line.substr(1))); break;
      case '!': fake->fail(std::string(line.substr(1))); break;
      default: fake->answer(tokens::parse_object(line)); break;
    }
    w.tree.step();
    const auto items = menu->item_texts();
    FUZZ_CHECK(items.empty() || (menu->cursor() >= 0 && static_cast<size_t>(menu->cursor()) < items.size()));
  }
  w.tree.root()->remove_child(menu);
  return 0;
}
