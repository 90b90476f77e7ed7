// The lobby menu against the real flink-backend: a guest signs in with the device id file,
// quick-plays into the yard of a registered fleet server, and a menu of a reloaded scene signs
// in again from the session cache without a second device sign-in.
#include "app/lobby_menu.h"
#include "app/player_rig.h"
#include "backend_process.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "online/nakama_client.h"
#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace flink {
namespace {

namespace fs = std::filesystem;

// Frames (with real time for the HTTP exchanges) until `done`, at most ten seconds.
bool run_until(SceneTree& tree, const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    tree.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST(LobbyMenuOnline, SignsInQuickPlaysAndReusesTheSession) {
  testing::BackendProcess backend;
  ASSERT_TRUE(backend.start());
  const fs::path folder = fs::path(user_dir()) / "menu-online";
  fs::create_directories(folder);
  std::ofstream(folder / "device_id.txt") << "online-device-0001";

  std::string session_token;
  {
    // A fleet server holds the yards that quick play hands out.
    NakamaClient fleet;
    fleet.setup(backend.url, "", testing::BackendProcess::HTTP_KEY);
    bool registered = false;
    fleet.rpc_server("fleet_register", {{"instance", "gs-31555"}, {"host", "127.0.0.1"}, {"port", 31555}, {"version", "proto11"}},
                     [&](const NakamaClient::Json& r) { registered = r.value("ok", false); });
    for (int i = 0; i < 5000 && fleet.in_flight(); ++i) {
      fleet.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(registered) << fleet.last_error;

    LogCapture log;
    SceneTree tree;
    OnlineSession session;
    auto* rig = tree.root()->emplace_child<PlayerRig>();
    rig->setup(nullptr, false);
    auto open_menu = [&] {
      auto* m = tree.root()->add(std::make_unique<LobbyMenu>(session));
      m->user_folder = folder.string();
      return m;
    };

    LobbyMenu* menu = open_menu();
    menu->auto_quick = true;
    std::vector<std::tuple<std::string, int, std::string, std::string>> joins;
    menu->join_requested.connect([&](std::string h, int p, std::string t, std::string n) { joins.emplace_back(h, p, t, n); });
    menu->open(rig, backend.url + "/", testing::BackendProcess::SERVER_KEY);
    ASSERT_TRUE(run_until(tree, [&] { return !joins.empty() || log.has_line_containing("failed"); })) << menu->status();
    EXPECT_TRUE(log.has_line("[lobby] signed in as flink-onli (guest)")) << menu->status();
    EXPECT_TRUE(log.has_line("[lobby] lobby_quick -> 127.0.0.1:31555"));
    ASSERT_EQ(joins.size(), 1u) << menu->status();
    EXPECT_EQ(std::get<0>(joins[0]), "127.0.0.1");
    EXPECT_EQ(std::get<1>(joins[0]), 31555);
    EXPECT_EQ(std::get<3>(joins[0]), "flink-onli");
    // The match token is for this player's account.
    EXPECT_EQ(tokens::parse_object(tokens::base64url_decode(tokens::split_dots(std::get<2>(joins[0]))[0]))["u"],
              session.user_id);
    EXPECT_EQ(session.url, backend.url);
    EXPECT_FALSE(session.token.empty());
    session_token = session.token;
    tree.root()->remove_child(menu);

    // The scene reloads: the next menu takes the cached session and knows the name it set.
    menu = open_menu();
    menu->open(rig, backend.url, testing::BackendProcess::SERVER_KEY);
    ASSERT_TRUE(run_until(tree, [&] { return !menu->busy(); }));
    EXPECT_EQ(menu->display_name(), "flink-onli");
    EXPECT_EQ(menu->item_texts().front(), "Quick play");
  }
  int sign_ins = 0;
  for (const std::string& line : backend.lines()) sign_ins += line.find("[signin]") != std::string::npos;
  EXPECT_EQ(sign_ins, 1) << backend.output();
  EXPECT_EQ(backend.stop(), 0);
  EXPECT_EQ(backend.output().find(session_token), std::string::npos);
}

}  // namespace
}  // namespace flink
