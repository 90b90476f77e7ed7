// The fleet agent against a scripted backend: what it sends, and how it follows each answer.
#include "online/fleet_agent.h"

#include "online/scripted_http.h"
#include "net/server_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace flink {
namespace {

using Json = nlohmann::ordered_json;
using namespace testing_net;

// A server over the transport double with an agent beside it, a backend whose answer per
// procedure the test sets, and a clock the test moves.
struct FleetRig : ServerRig {
  ScriptedServer backend;
  std::map<std::string, std::pair<int, Json>> answers;  // procedure -> status, body
  std::mutex mutex;
  FleetAgent* agent = nullptr;
  double now_s = 100.0;
  std::map<std::string, std::string> env{{"NAKAMA_HTTP_KEY", "hk"}, {"PUBLIC_HOST", "yard.example"}};

  FleetRig() {
    env["NAKAMA_URL"] = backend.url;
    set("fleet_register", 200, {{"ok", true}});
    set("fleet_heartbeat", 200, {{"ok", true}});
    set("fleet_release", 200, {{"ok", true}});
    set("fleet_report", 200, {{"ok", true}, {"match_id", "m-1"}});
    backend.answer([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const std::string rpc = req.path.substr(req.path.rfind('/') + 1);
      const auto& [status, body] = answers[rpc];
      res.status = status;
      res.set_content(body.dump(), "application/json");
    });
  }
  // The agent's client goes first: an open keep-alive connection would hold up the backend's stop.
  ~FleetRig() {
    if (agent) tree.root()->remove_child(agent);
  }
  void set(const std::string& rpc, int status, Json body) {
    std::lock_guard lock(mutex);
    answers[rpc] = {status, std::move(body)};
  }
  bool start_agent(int port = 31000) {
    start(false);
    agent = tree.root()->add(std::make_unique<FleetAgent>(*server, port));
    agent->clock_s = [this] { return now_s; };
    agent->env = [this](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    return agent->start();
  }
  // Calls to `rpc` so far, oldest first, as their JSON bodies.
  std::vector<Json> sent(const std::string& rpc) {
    std::vector<Json> out;
    for (const auto& s : backend.seen())
      if (s.path == "/v2/rpc/" + rpc) out.push_back(Json::parse(s.body));
    return out;
  }
  // Frames (of `dt` seconds) until `done`, waiting for the backend's answers in real time.
  bool run_until(const std::function<bool()>& done, double dt = 0.05) {
    for (int i = 0; i < 4000 && !done(); ++i) {
      tree.frame(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // One heartbeat more than now, answered.
  void heartbeat() {
    const size_t before = sent("fleet_heartbeat").size();
    ASSERT_TRUE(run_until([&] { return sent("fleet_heartbeat").size() > before && !agent->busy(); }));
  }
};

TEST(FleetAgent, NeedsItsSettingsAndRegistersUnderItsPortName) {
  {
    FleetRig rig;
    rig.env.erase("PUBLIC_HOST");
    EXPECT_FALSE(rig.start_agent());
    EXPECT_TRUE(rig.log.has_line("[fleet] NAKAMA_URL, NAKAMA_HTTP_KEY and PUBLIC_HOST are required"));
    EXPECT_TRUE(rig.sent("fleet_register").empty());
  }
  {
    // Credentials an operator wrote into the address are not printed.
    FleetRig rig;
    rig.env["NAKAMA_URL"] = "http://fleet:s3cret@" + rig.backend.url.substr(std::string("http://").size());
    ASSERT_TRUE(rig.start_agent(31000));
    EXPECT_TRUE(rig.log.has_line("[fleet] gs-31000 -> " + rig.backend.url + " (public yard.example:31000)"));
  }
  FleetRig rig;
  ASSERT_TRUE(rig.start_agent(31000));
  EXPECT_TRUE(rig.log.has_line("[fleet] gs-31000 -> " + rig.backend.url + " (public yard.example:31000)"));
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  EXPECT_EQ(rig.sent("fleet_register").at(0),
            (Json{{"instance", "gs-31000"}, {"host", "yard.example"}, {"port", 31000}, {"version", "proto11"}}));
  EXPECT_TRUE(rig.log.has_line("[fleet] registered idle as gs-31000"));
  EXPECT_EQ(rig.server->match_secret.size(), 64u);  // idle: nobody's token verifies
  EXPECT_TRUE(rig.server->director->require_human);
  EXPECT_EQ(rig.agent->reported_match_state(), "IDLE");
}

TEST(FleetAgent, RegistrationIsRetriedEveryFiveSeconds) {
  FleetRig rig;
  rig.set("fleet_register", 500, {{"message", "down for a moment"}});
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.log.has_line_containing("[fleet] register failed (down for a moment)"); }));
  EXPECT_TRUE(rig.log.has_line("[fleet] register failed (down for a moment) — retrying in 5 s"));
  rig.set("fleet_register", 200, {{"ok", true}});
  rig.tree.frame(4.9);
  EXPECT_EQ(rig.sent("fleet_register").size(), 1u);
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  EXPECT_EQ(rig.sent("fleet_register").size(), 2u);
}

// A field of the wrong kind is a failed answer, never an exception that ends the server.
TEST(FleetAgent, AnswersOfTheWrongKindAreFailures) {
  for (const Json& answer : {Json{{"ok", "yes"}}, Json{{"ok", 1}}, Json{{"ok", nullptr}}, Json{{"ok", {1, 2}}}}) {
    FleetRig rig;
    rig.set("fleet_register", 200, answer);
    ASSERT_TRUE(rig.start_agent());
    ASSERT_TRUE(rig.run_until([&] { return rig.log.has_line_containing("[fleet] register failed"); })) << answer.dump();
    EXPECT_FALSE(rig.agent->registered);
  }
  FleetRig rig;
  rig.server->bot_count = 0;
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  const Json odd_heartbeats[] = {
      {{"ok", true}, {"release", "yes"}, {"assignment", "L1"}},
      {{"ok", true}, {"assignment", {{"id", {1}}, {"secret", 7}, {"config", "bots=3"}}}},
      {{"ok", true}, {"assignment", {{"id", 42}, {"secret", {{"k", 1}}}, {"name", nullptr}, {"config", {{"bots", "x"}}}}}},
  };
  for (const Json& answer : odd_heartbeats) {
    rig.set("fleet_heartbeat", 200, answer);
    rig.heartbeat();
  }
  // The last one names a lobby by number; a secret that is no text leaves the idle secret.
  EXPECT_EQ(rig.agent->lobby_id, "42");
  EXPECT_EQ(rig.server->match_secret.size(), 64u);
}

TEST(FleetAgent, HeartbeatsFollowTheAnswers) {
  FleetRig rig;
  rig.server->bot_count = 0;
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  rig.heartbeat();
  EXPECT_EQ(rig.sent("fleet_heartbeat").back(), (Json{{"instance", "gs-31000"}, {"players", Json::array()}, {"match_state", "IDLE"}}));

  // A claim: the lobby's secret and settings, parked hellos retried.
  const Json lobby_a{{"id", "L1"}, {"secret", "sa"}, {"config", {{"bots", 2}, {"end_on_timer_minutes", 3}}}, {"name", "Meadow"}};
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", lobby_a}});
  rig.heartbeat();
  EXPECT_EQ(rig.agent->lobby_id, "L1");
  EXPECT_EQ(rig.server->match_secret, "sa");
  EXPECT_EQ(rig.server->config->end_on_timer_minutes, 3.0);
  EXPECT_EQ(rig.bird_ids(), (std::vector<int>{100, 101}));
  EXPECT_TRUE(rig.log.has_line("[fleet] claimed by lobby L1 (Meadow)"));
  rig.join(1, "robin", token_for("sa", "u1", "Robin"));
  ASSERT_NE(rig.server->bird(1), nullptr);
  rig.heartbeat();
  EXPECT_EQ(rig.sent("fleet_heartbeat").back()["players"], (Json::parse(R"([{"user_id":"u1","name":"Robin"}])")));

  // Another lobby takes the server over without sending anyone away.
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", {{"id", "L2"}, {"secret", "sb"}, {"name", "Pond"}}}});
  rig.heartbeat();
  EXPECT_EQ(rig.agent->lobby_id, "L2");
  EXPECT_NE(rig.server->bird(1), nullptr);
  EXPECT_TRUE(rig.byes(1).empty());

  // No assignment any more: everyone goes with "lobby released", and no release call is made.
  rig.set("fleet_heartbeat", 200, {{"ok", true}});
  rig.heartbeat();
  EXPECT_EQ(rig.byes(1), std::vector<std::string>{"lobby released"});
  EXPECT_TRUE(rig.agent->lobby_id.empty());
  EXPECT_TRUE(rig.sent("fleet_release").empty());
  EXPECT_EQ(rig.server->match_secret.size(), 64u);

  // Closed by the backend: released with a call.
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", lobby_a}});
  rig.heartbeat();
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"release", true}});
  rig.heartbeat();
  EXPECT_TRUE(rig.log.has_line("[fleet] lobby L1 closed by Nakama"));
  ASSERT_TRUE(rig.run_until([&] { return rig.log.has_line("[fleet] idle again"); }));
  EXPECT_EQ(rig.sent("fleet_release").back(), (Json{{"instance", "gs-31000"}}));

  // Forgotten by the registry: registers again.
  rig.set("fleet_heartbeat", 404, {{"message", "unknown instance gs-31000"}});
  const size_t registers = rig.sent("fleet_register").size();
  rig.heartbeat();
  ASSERT_TRUE(rig.run_until([&] { return rig.sent("fleet_register").size() > registers && rig.agent->registered; }));
  EXPECT_TRUE(rig.log.has_line("[fleet] registry lost us — re-registering"));
}

TEST(FleetAgent, AnEmptyYardIsReleasedNinetySecondsAfterItsLastPlayer) {
  FleetRig rig;
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", {{"id", "L1"}, {"secret", "s"}}}});
  rig.heartbeat();
  rig.join(1, "a", token_for("s", "u1"));
  rig.now_s += 600.0;  // ten minutes of play
  rig.disconnect(1);
  rig.tick();
  rig.now_s += 89.0;
  rig.heartbeat();
  EXPECT_EQ(rig.agent->lobby_id, "L1") << "not yet: the clock runs from the last departure";
  rig.now_s += 2.0;
  rig.heartbeat();
  EXPECT_TRUE(rig.log.has_line("[fleet] yard empty for 90 s — releasing"));
  EXPECT_TRUE(rig.agent->lobby_id.empty());
}

TEST(FleetAgent, OnlyMatchesWithSignedInPlayersAreReported) {
  FleetRig rig;
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  const Json bots_only{{"match", 1}, {"players", Json::parse(R"([{"user_id":"","name":"bot 1","bot":true}])")}};
  const Json with_player{{"match", 2}, {"players", Json::parse(R"([{"user_id":"u9","name":"Wren","bot":false}])")}};
  rig.server->match_ended.emit(with_player);  // idle: nothing
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", {{"id", "L7"}, {"secret", "s"}}}});
  rig.heartbeat();
  rig.server->match_ended.emit(bots_only);
  rig.server->match_ended.emit(with_player);
  ASSERT_TRUE(rig.run_until([&] { return rig.log.has_line("[fleet] match reported: m-1"); }));
  const auto reports = rig.sent("fleet_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["match"], 2);
  EXPECT_EQ(reports[0]["instance"], "gs-31000");
  EXPECT_EQ(reports[0]["lobby_id"], "L7");
  rig.set("fleet_report", 500, {{"message", "disk full"}});
  rig.server->match_ended.emit(with_player);
  ASSERT_TRUE(rig.run_until([&] { return rig.log.has_line_containing("[fleet] match report FAILED (disk full) — raw stats are still in "); }));
}

TEST(FleetAgent, ReportedStateIsSandboxWithoutMatchFlowAndHellosBringTheHeartbeatForward) {
  FleetRig rig;
  rig.server->match_enabled = false;
  ASSERT_TRUE(rig.start_agent());
  ASSERT_TRUE(rig.run_until([&] { return rig.agent->registered; }));
  EXPECT_EQ(rig.agent->reported_match_state(), "SANDBOX");
  rig.heartbeat();
  // A hello the idle secret cannot verify is parked, and the next frame heartbeats at once.
  const size_t beats = rig.sent("fleet_heartbeat").size();
  rig.connect(5);
  rig.send(5, hello_bytes("late", token_for("lobby-secret", "u5")));
  rig.tick();
  EXPECT_TRUE(rig.server->is_pending(5));
  rig.set("fleet_heartbeat", 200, {{"ok", true}, {"assignment", {{"id", "L3"}, {"secret", "lobby-secret"}}}});
  ASSERT_TRUE(rig.run_until([&] { return rig.sent("fleet_heartbeat").size() > beats; }, 0.001));
  ASSERT_TRUE(rig.run_until([&] { return rig.server->bird(5) != nullptr; }, 0.001));
  EXPECT_EQ(rig.sent("fleet_heartbeat").back()["match_state"], "SANDBOX");
}

}  // namespace
}  // namespace flink
