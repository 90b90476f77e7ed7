/*
 * Starts the main scene headless from command-line arguments and checks what stands in it
 * afterwards: the log lines, the bots, the match director, the lobby menu and the markers. The
 * Started fixture parses the arguments, refuses the window and loads the scene through the tree's
 * factory, so a check can follow the constructor directly or step the tree first. Settings also
 * come from outside the arguments, namely server.cfg in the user directory and environment
 * variables. Those outlive a test, so they have to be in place before the code that reads them
 * runs and be put back afterwards.
 */
#include "app/game_main.h"
#include "app/lobby_menu.h"
#include "app/player_rig.h"
#include "net/game_client.h"
#include "net/game_server.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "net/client_fixture.h"
#include "sim/bird.h"
#include "sim/match_director.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace flink {
namespace {

// The server's results rows are outside data: a row of any shape is passed over, never thrown on.
TEST(RemoteBirdName, ResultRowsOfAnyShapeAreReadSafely) {
  testing_net::ClientRig rig;
  rig.join(1, 1000);
  // The snapshot has to bring bird 100 into the client before remote(100) can find a puppet for
  // it.
  rig.snapshot(1000, 0, {testing_net::state_at(100, Vec3(1, 1, 1))});
  rig.tick();
  const Bird* puppet = rig.client->remote(100);
  ASSERT_NE(puppet, nullptr);
  // Only the last row has both a whole number 100 as id and a text as name, so the lookup must get
  // past all the others to reach it. The near misses matter most: "100" is text, 100.5 would
  // become 100 if cut to an integer, and the row named 5 matches the id but has no usable name.
  const auto rows = nlohmann::ordered_json::parse(
      R"([7, null, {"id": "100", "name": "text id"}, {"id": 100.5, "name": "real id"}, {"id": null},
          {"id": [100]}, {"id": 100, "name": 5}, {"id": 100, "name": "robin"}])");
  rig.from_server(NetProtocol::encode_match(3, 1.0, rows));
  rig.tick();
  // The client keeps the rows exactly as sent, odd ones included, so the skipping has to happen in
  // remote_bird_name.
  ASSERT_EQ(rig.client->match_results, rows);
  EXPECT_EQ(remote_bird_name(*rig.client, *puppet), "robin");
}

// A headless main scene started with the given arguments.
struct Started {
  // The order of the members counts: the log is capturing before the constructor's body loads the
  // scene, so start-up lines are caught, and on destruction the tree goes before the log and the
  // context its factory refers to.
  AppContext ctx;
  LogCapture log;
  SceneTree tree;
  Main* main = nullptr;

  explicit Started(std::vector<std::string> args) {
    ctx.options = parse_args(args);
    ctx.open_window = [] { return false; };
    // The factory holds this object's address, so a Started must stay where it was built. It
    // builds from the same ctx again when the scene is reloaded.
    tree.set_main_scene_factory([this] { return make_main_scene(ctx); });
    // This is the first scene only. After a reload the current one has to be fetched from
    // tree.main_scene().
    main = dynamic_cast<Main*>(tree.load_main_scene());
  }
};

TEST(GameMain, PlainStartIsLocalPlayWithThreeBotsOnTheRing) {
  Started s({"--offline"});
  ASSERT_NE(s.main, nullptr);
  EXPECT_TRUE(s.log.has_line("[main] headless display"));
  EXPECT_TRUE(s.log.has_line("[main] 3 sparring bots in the yard (--bots N to change)"));
  EXPECT_TRUE(s.log.has_line("[main] match: 15 min, 1+ players, 5 s countdown"));
  ASSERT_EQ(s.main->bots().size(), 3u);
  for (const auto& b : s.main->bots()) {
    Vec3 p = b.bird->position();
    // The bots stand on a circle of radius 4 about the vertical axis, at height 2. Bot 0 is at x =
    // 4, which leaves z = 0.
    EXPECT_NEAR(std::hypot(p.x, p.z), 4.0, 1e-9);
    EXPECT_NEAR(p.y, 2.0, 1e-9);
    // Everything in local play shares one configuration.
    EXPECT_EQ(b.bird->shared_config().get(), &s.main->config());
  }
  EXPECT_NEAR(s.main->bots()[0].bird->position().x, 4.0, 1e-9);
  // The seed comes from the bot's index in a text, so the same bot gets the same seed in each run.
  EXPECT_EQ(s.main->bots()[0].seed, hash_text("local-bot-0"));
  ASSERT_NE(s.main->director(), nullptr);
  EXPECT_EQ(s.main->director()->name(), "MatchDirector");
  // Three bots and the player make four.
  EXPECT_EQ(s.main->director()->registered_count(), 4);
  EXPECT_EQ(s.main->director()->config.get(), &s.main->config());
  EXPECT_NE(s.main->bug_manager(), nullptr);
}

TEST(GameMain, OptionsShapeLocalPlay) {
  struct Case {
    std::vector<std::string> args;
    std::string line;      // must be printed
    std::string not_line;  // must not be printed
    size_t bots;
  };
  // The length is printed in the unit that suits it: 0.5 minutes as 30 s, 2 as 2 min, and 0 as no
  // timer. In the row with --name directly before --bot, the name has no value and must not
  // swallow the flag that follows. A row with no forbidden text leaves out the second check.
  const Case cases[] = {
      {{"--bots", "0"}, "[main] match: 15 min, 1+ players, 5 s countdown", "sparring bots", 0},
      {{"--bots", "0", "--minutes", "0.5"}, "[main] match: 30 s, 1+ players, 5 s countdown", "", 0},
      {{"--bots", "0", "--minutes", "2"}, "[main] match: 2 min, 1+ players, 5 s countdown", "", 0},
      {{"--bots", "0", "--minutes", "0"}, "[main] match: no timer, 1+ players, 5 s countdown", "", 0},
      {{"--bots", "1", "--no-match"}, "[main] sandbox mode — no match flow (--no-match)", "[main] match:", 1},
      {{"--bots", "0", "--bot"}, "[main] synthetic pilot engaged (--bot)", "", 0},
      {{"--bots", "0", "--name", "--bot"}, "[main] synthetic pilot engaged (--bot)", "", 0},
      {{"--bots", "255", "--no-match"}, "[main] 255 sparring bots in the yard (--bots N to change)", "too many", 255},
  };
  for (const Case& c : cases) {
    Started s(c.args);
    EXPECT_TRUE(s.log.has_line(c.line)) << c.args[0] << " " << c.args.back();
    if (!c.not_line.empty()) {
      EXPECT_FALSE(s.log.has_line_containing(c.not_line)) << c.args.back();
    }
    EXPECT_EQ(s.main->bots().size(), c.bots);
  }
}

// With --no-match the director still exists and the player's bird is registered with it; it is
// only disabled. Code that reaches for the director in a sandbox therefore finds one.
TEST(GameMain, BotsZeroLeavesOnlyThePlayerRegistered) {
  Started s({"--bots", "0", "--no-match"});
  ASSERT_NE(s.main->director(), nullptr);
  EXPECT_EQ(s.main->director()->registered_count(), 1);
  EXPECT_FALSE(s.main->director()->enabled);
  EXPECT_EQ(s.main->find_child_as<Bird>("Bird")->net_id, 0);
}

TEST(GameMain, SyntheticPilotUsesThePhase) {
  Started s({"--bots", "0", "--bot", "--phase", "1.5"});
  auto* rig = s.main->find_child_as<PlayerRig>("PlayerRig");
  ASSERT_NE(rig, nullptr);
  EXPECT_TRUE(rig->bot_mode);
  EXPECT_DOUBLE_EQ(rig->bot_phase, 1.5);
}

TEST(GameMain, InputsAreNeutralUntilTheMatchIsLive) {
  Started s({"--bots", "2"});
  // The countdown seats every bird; with neutral frames nobody leaves the seat before LIVE.
  for (int i = 0; i < 5; ++i) s.tree.step();
  ASSERT_EQ(s.main->director()->state, MatchDirector::State::COUNTDOWN);
  // Taken after five steps, once the countdown has begun, so the move to the seat is not counted
  // as flight.
  Vec3 before = s.main->bots()[0].bird->position();
  // At 60 steps a second, 205 steps are about 3.4 s, still inside the 5 s countdown. The 200 after
  // these bring it to about 6.75 s, so the match is live and the bots have had time to move.
  for (int i = 0; i < 200; ++i) s.tree.step();
  EXPECT_FALSE(s.main->director()->inputs_live());
  EXPECT_LT(glm::length(s.main->bots()[0].bird->position() - before), 1e-6);
  for (int i = 0; i < 200; ++i) s.tree.step();
  EXPECT_TRUE(s.main->director()->inputs_live());
  EXPECT_GT(glm::length(s.main->bots()[0].bird->position() - before), 0.05);
}

// The menu needs both the URL and the key, and --offline turns it off even then. A synthetic pilot
// has no use for a menu unless --quick is given too, which makes the menu start a quick game by
// itself.
TEST(GameMain, LobbyMenuNeedsTheBackendAndNoOfflineOrBot) {
  // A closed port on this machine: the menu's sign-in fails at once and goes nowhere else.
  const std::string both = "NAKAMA_URL=http://127.0.0.1:9\nNAKAMA_SERVER_KEY=k\n";
  const struct {
    const char* server_cfg;
    std::vector<std::string> args;
    bool menu;
  } cases[] = {
      {both.c_str(), {"--bots", "0"}, true},
      {both.c_str(), {"--bots", "0", "--offline"}, false},
      {both.c_str(), {"--bots", "0", "--bot"}, false},
      {both.c_str(), {"--bots", "0", "--bot", "--quick"}, true},
      {"NAKAMA_URL=http://127.0.0.1:9\n", {"--bots", "0"}, false},
      {"NAKAMA_URL=http://127.0.0.1:9\nNAKAMA_SERVER_KEY=\n", {"--bots", "0"}, false},
  };
  const std::string cfg = user_path("server.cfg");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_cfg) + c.args.back());
    // Written before Started is built, because the scene decides on its menu while it loads.
    ASSERT_TRUE(write_file_atomic(cfg, c.server_cfg));
    Started s(c.args);
    ASSERT_NE(s.main, nullptr);
    EXPECT_EQ(s.main->lobby_menu() != nullptr, c.menu);
    if (c.menu) {
      EXPECT_EQ(s.main->lobby_menu()->auto_quick, c.args.back() == "--quick");
    }
  }
  // Later tests read the same user directory, so the file must not stay behind to shape their
  // start.
  std::remove(cfg.c_str());
}

TEST(GameMain, QuickPlayBacksOffLongerEachTimeAnotherClientTookTheSeat) {
  // The wait starts at 5 s and doubles: 5, 10, 20, and 80 at the fifth time. The sixth would be
  // 160 and is held at 120, and a count as large as 1000 stays there too.
  const std::pair<int, double> cases[] = {{0, 0.0}, {1, 5.0}, {2, 10.0}, {3, 20.0}, {5, 80.0}, {6, 120.0}, {1000, 120.0}};
  for (const auto& [times, wait] : cases) EXPECT_EQ(quick_back_off_s(times), wait) << times;
}

TEST(GameMain, ServerPortComesFromOptionThenEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* game_port;  // null: unset
    int port;
  };
  // The option wins over GAME_PORT, and 31000 is used when neither gives a port. A --port at the
  // end with no value counts as not given.
  const Case cases[] = {
      {{"--server", "--port", "4000"}, "5000", 4000},
      {{"--server"}, "5000", 5000},
      {{"--server"}, nullptr, 31000},
      {{"--server"}, "", 31000},
      {{"--fleet", "--port"}, nullptr, 31000},
  };
  for (const Case& c : cases) {
    // A null row unsets the variable explicitly, or the value of the row before would still be
    // there.
    if (c.game_port) setenv("GAME_PORT", c.game_port, 1); else unsetenv("GAME_PORT");
    EXPECT_EQ(server_port(parse_args(c.args)), c.port) << (c.game_port ? c.game_port : "unset");
  }
  unsetenv("GAME_PORT");
}

TEST(GameMain, BuildTagIsPrintedTrimmedWhenPresent) {
  std::string app = user_path("app");
  ASSERT_TRUE(write_file_atomic(app + "/build_tag.txt", "  v1.2-abc\n"));
  std::string old = env_var("FLINK_APP_DIR").value_or("");
  setenv("FLINK_APP_DIR", app.c_str(), 1);
  AppContext ctx;
  // This Main is never put into a tree. The printing is called by hand, and it looks up
  // FLINK_APP_DIR at each call, so one object serves both halves of the test.
  Main m(ctx);
  {
    LogCapture log;
    m._print_build_tag();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[main] build v1.2-abc"});
  }
  setenv("FLINK_APP_DIR", user_path("empty").c_str(), 1);
  {
    // A fresh capture, so that the line printed above cannot be mistaken for output of this call.
    LogCapture log;
    m._print_build_tag();
    EXPECT_TRUE(log.lines().empty());
  }
  setenv("FLINK_APP_DIR", old.c_str(), 1);
}

}  // namespace
}  // namespace flink

namespace flink {
namespace {

TEST(GameMain, PerchMarkerSpheresOneBatchPerTag) {
  Started s({"--bots", "0", "--no-match"});
  s.main->_spawn_perch_marker_viz();
  struct Case {
    const char* tag;
    double radius;
    Color color;
  };
  const Case cases[] = {{"perch", 0.025, {0.2f, 1.0f, 0.3f, 1}}, {"feeder", 0.045, {1.0f, 0.25f, 0.2f, 1}}};
  for (const Case& c : cases) {
    auto* viz = s.main->find_child_as<MultiMeshInstance3D>(std::string("PerchMarkers_") + c.tag);
    ASSERT_NE(viz, nullptr) << c.tag;
    const auto& markers = s.tree.get_nodes_in_group(c.tag);
    ASSERT_EQ(viz->instances.size(), markers.size()) << c.tag;
    EXPECT_GT(markers.size(), 0u);
    auto* first = dynamic_cast<Node3D*>(markers.front());
    EXPECT_LT(glm::length(viz->instances.front().origin - first->global_position()), 1e-9);
    // The box around a sphere is as wide as its diameter: 0.05 for a perch and 0.09 for a feeder.
    EXPECT_NEAR(viz->mesh->aabb().size.x, 2 * c.radius, 1e-6) << c.tag;
    ASSERT_NE(viz->material_override, nullptr);
    EXPECT_TRUE(viz->material_override->unshaded);
    EXPECT_EQ(viz->material_override->albedo, c.color);
    EXPECT_FALSE(viz->cast_shadow);
  }
}

}  // namespace
}  // namespace flink

namespace flink {
namespace {

// A real server in a scene tree of its own, on a loopback port, and a local game with the lobby
// menu that is asked to join it: local play gives way to the client, and a refusal brings back
// a freshly loaded local game whose menu says why.
TEST(GameMain, JoiningAYardReplacesLocalPlayAndARefusalBringsItBack) {
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room" : "full");
    SceneTree server_tree;
    auto* server = server_tree.root()->add(std::make_unique<GameServer>());
    // The one bot takes a place of its own: with a limit of 4 the joining player gets in, and with
    // a limit of 1 the yard is already full.
    server->config->max_players = room ? 4 : 1;
    server->bot_count = 1;
    // Port 0 lets the system choose a free one, which bound_port() then reports to the joining
    // side.
    ASSERT_EQ(server->start(0, nullptr), NetError::OK);
    server_tree.frame(0.0);

    const std::string cfg = user_path("server.cfg");
    ASSERT_TRUE(write_file_atomic(cfg, "NAKAMA_URL=http://127.0.0.1:9\nNAKAMA_SERVER_KEY=k\n"));
    Started s({"--bots", "2"});
    ASSERT_NE(s.main->lobby_menu(), nullptr);
    ASSERT_EQ(s.main->bots().size(), 2u);
    // The change happens inside emit: the checks below run without a step in between, and local
    // play is already gone.
    s.main->lobby_menu()->join_requested.emit("127.0.0.1", server->bound_port(), "", "me");
    EXPECT_TRUE(s.main->bots().empty());
    EXPECT_EQ(s.main->director(), nullptr);
    EXPECT_EQ(s.main->bug_manager(), nullptr);
    ASSERT_NE(s.main->client(), nullptr);

    // The refusal is read from the log and not from s.main, since the reload that follows it
    // replaces that scene. When there is room the scene stays, so its menu can be asked.
    auto done = [&] {
      return room ? s.main->lobby_menu()->screen() == LobbyScreen::INGAME
                  : s.log.has_line("[main] leaving the yard: yard is full");
    };
    // Both trees take turns on this one thread, and the short sleep gives the loopback traffic
    // time to arrive. The limit of 3000 rounds ends the wait if neither outcome comes.
    for (int i = 0; i < 3000 && !done(); ++i) {
      server_tree.step();
      s.tree.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done()) << s.log.lines().size();
    if (room) {
      EXPECT_TRUE(s.main->client()->connected);
      // This skips the removal of server.cfg below, but the second pass writes the file again and
      // removes it at its end.
      continue;
    }
    // The scene was reloaded at the end of that frame: local play and its menu are back.
    auto* fresh = dynamic_cast<Main*>(s.tree.main_scene());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->client(), nullptr);
    EXPECT_EQ(fresh->bots().size(), 2u);
    ASSERT_NE(fresh->lobby_menu(), nullptr);
    EXPECT_EQ(fresh->lobby_menu()->status(), "yard is full");
    std::remove(cfg.c_str());
  }
}

}  // namespace
}  // namespace flink
