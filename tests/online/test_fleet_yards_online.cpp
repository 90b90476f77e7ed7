// The real backend and a real fleet server on the loopback: a server killed without a word
// leaves the yard list and quick play by itself (three missed heartbeats), and a yard made with
// match timings no person sets runs no flurry of matches (the backend and the server both hold
// the settings to what can be meant).
#include "backend_process.h"
#include "child_process.h"
#include "core/platform.h"
#include "core/token_codec.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <thread>

namespace flink {
namespace {

using testing::BackendProcess;
using testing::ChildProcess;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string FLINK = testing::flink_program();

// A player of the backend speaking its HTTP API.
class Caller {
 public:
  Caller(const BackendProcess& backend, const std::string& device) : _http("127.0.0.1", backend.port) {
    const httplib::Headers basic{{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")}};
    auto res = _http.Post("/v2/account/authenticate/device?create=true", basic, Json{{"id", device}}.dump(), "application/json");
    if (res && res->status == 200) _session = Json::parse(res->body, nullptr, false).value("token", "");
  }
  bool signed_in() const { return !_session.empty(); }
  // The status and the answer of a procedure.
  std::pair<int, Json> call(const std::string& rpc, const Json& payload = Json::object()) {
    auto res = _http.Post("/v2/rpc/" + rpc + "?unwrap", {{"Authorization", "Bearer " + _session}}, payload.dump(),
                          "application/json");
    if (!res) return {0, Json()};
    return {res->status, Json::parse(res->body, nullptr, false)};
  }
  std::string yards_page() {
    auto res = _http.Get("/yards");
    return res ? res->body : std::string();
  }

 private:
  httplib::Client _http;
  std::string _session;
};

// A fleet server registered with the backend.
std::unique_ptr<ChildProcess> fleet_server(const BackendProcess& backend) {
  const std::string dir = user_path("server");
  make_dirs(dir);
  auto server = std::make_unique<ChildProcess>(
      std::vector<std::string>{FLINK, "--fleet", "--port", "0"},
      std::vector<std::string>{"FLINK_USER_DIR=" + dir, "NAKAMA_URL=" + backend.url,
                               std::string("NAKAMA_HTTP_KEY=") + BackendProcess::HTTP_KEY, "PUBLIC_HOST=127.0.0.1"});
  EXPECT_TRUE(server->wait_for_text("[fleet] registered idle as gs-", 20000)) << server->output();
  return server;
}

TEST(FleetYardsOnline, AKilledServersYardLeavesTheListAndQuickPlayWithinTenSeconds) {
  BackendProcess backend;
  ASSERT_TRUE(backend.start());
  auto server = fleet_server(backend);
  Caller host(backend, "device-killed-001"), other(backend, "device-killed-002");
  ASSERT_TRUE(host.signed_in() && other.signed_in());
  ASSERT_EQ(host.call("lobby_create").first, 200);
  ASSERT_EQ(host.yards_page().find("No open yards"), std::string::npos);

  server->signal(SIGKILL);
  const auto killed = Clock::now();
  bool gone = false;
  while (!gone && Clock::now() < killed + std::chrono::seconds(10)) {
    gone = host.yards_page().find("No open yards") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << backend.output();
  std::printf("[test] the yard left the list %lld ms after the kill\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
  // Quick play sends nobody to the dead server, and no new yard is placed on it.
  const auto [status, answer] = other.call("lobby_quick");
  EXPECT_EQ(status, 503) << answer.dump();
  EXPECT_TRUE(other.call("lobby_list").second["lobbies"].empty());
}

TEST(FleetYardsOnline, AYardMadeWithTimingsNoPersonSetsRunsNoFlurryOfMatches) {
  BackendProcess backend;
  ASSERT_TRUE(backend.start());
  auto server = fleet_server(backend);
  Caller host(backend, "device-tiny-0001");
  ASSERT_TRUE(host.signed_in());
  const Json tiny = {{"match_countdown_s", 1e-300}, {"match_results_s", 1e-300}, {"end_on_timer_minutes", 1e-300},
                     {"match_min_players", 1},      {"max_players", 24}};
  const auto [status, yard] = host.call("lobby_create", {{"config", tiny}});
  ASSERT_EQ(status, 200) << yard.dump();

  ChildProcess player({FLINK, "--headless", "--bot", "--connect",
                       "127.0.0.1:" + std::to_string(yard["port"].get<int>()), "--token", yard["token"].get<std::string>()});
  ASSERT_TRUE(player.wait_for_text("[client] joined as bird ", 30000)) << player.output() << server->output();
  // What the server was sent and keeps: the backend's ranges, the server's seats.
  const auto applied = server->wait_for_text("[server] lobby config applied: ", 10000);
  ASSERT_TRUE(applied) << server->output();
  for (const char* kept : {"\"match_countdown_s\":3.0", "\"match_results_s\":5.0", "\"end_on_timer_minutes\":1.0",
                           "\"max_players\":16"})
    EXPECT_NE(applied->find(kept), std::string::npos) << kept << " in " << *applied;
  ASSERT_TRUE(server->wait_for_text("[match] LIVE — 1 minutes", 20000)) << server->output();
  // The match lasts its minute: none ends while the test watches (1e-300 ended 15 a second).
  EXPECT_FALSE(server->wait_for_text("[match] --- results", 8000)) << server->output();
  EXPECT_EQ(player.stop(), 0);
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace flink
