// Two backend processes on one PostgreSQL database, as they run behind one address: both start
// together on an empty database, a session made by either works on both, the fleet registers
// with one and heartbeats with the other, and claims, releases and seats stay right while
// both serve at once.
#include "backend_fixture.h"
#include "storage_fixture.h"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace flink::testing {
namespace {

constexpr int MAX_PLAYERS = 3;

class TwoBackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLINK_SKIP_WITHOUT_POSTGRES();
    schema = std::make_unique<PgTestSchema>();
    // A password in the URL (the test cluster ignores it) must never reach the console.
    std::string url = schema->url();
    const std::string user = "postgresql://flink@";
    if (url.rfind(user, 0) == 0) url = "postgresql://flink:" + std::string(PASSWORD) + "@" + url.substr(user.size());
    const std::string quick = BackendProcess::fresh_data_dir() + "/quick.json";
    std::ofstream(quick) << R"({"max_players": )" << MAX_PLAYERS << R"(, "bots": 0})";
    for (auto& p : procs)
      p = std::make_unique<BackendProcess>(
          std::vector<std::string>{"--database", url, "--quick-config", quick, "--signin-rate", "1000"});
    // Both at once on a database without tables: one migrates, the other waits for it.
    std::thread other([&] { started[1] = procs[1]->start(); });
    started[0] = procs[0]->start();
    other.join();
    ASSERT_TRUE(started[0] && started[1]);
  }

  void TearDown() override {
    for (auto& p : procs) {
      if (!p) continue;
      p->stop();
      const std::string out = p->output();
      EXPECT_EQ(out.find(PASSWORD), std::string::npos) << "the console shows the database password";
      EXPECT_EQ(out.find("[store]"), std::string::npos) << out;
      std::lock_guard lock(mutex);
      for (const std::string& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << "the console shows a secret";
    }
  }

  Reply call(int which, const std::string& target, const Json& body, httplib::Headers headers = {}) {
    httplib::Client cli("127.0.0.1", procs[which]->port);
    cli.set_url_encode(false);
    cli.set_read_timeout(30, 0);
    Reply out;
    httplib::Result r = cli.Post(target.c_str(), headers, body.dump(), "application/json");
    if (!r) return out;
    out.status = r->status;
    out.text = r->body;
    out.body = Json::parse(r->body, nullptr, false);
    return out;
  }
  void remember(const std::string& s) {
    std::lock_guard lock(mutex);
    secrets.push_back(s);
  }
  // A session token from process `which`.
  std::string sign_in(int which, const std::string& device) {
    remember(device);
    Reply r = call(which, "/v2/account/authenticate/device?create=true", {{"id", device}},
                   {{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")}});
    EXPECT_EQ(r.status, 200) << r.text;
    const std::string token = r.body.is_object() ? r.body.value("token", "") : "";
    remember(token);
    return token;
  }
  Reply user(int which, const std::string& token, const std::string& rpc, const Json& payload = Json::object()) {
    Reply r = call(which, "/v2/rpc/" + rpc + "?unwrap", payload, {{"Authorization", "Bearer " + token}});
    if (r.body.is_object() && r.body.contains("token")) remember(r.body["token"]);
    return r;
  }
  Reply server(int which, const std::string& rpc, const Json& payload) {
    Reply r = call(which, "/v2/rpc/" + rpc + "?http_key=" + percent_encode(BackendProcess::HTTP_KEY) + "&unwrap", payload);
    if (r.body.is_object() && r.body.contains("assignment")) remember(r.body["assignment"].value("secret", ""));
    return r;
  }
  Reply heartbeat(int which, const std::string& instance) {
    return server(which, "fleet_heartbeat", {{"instance", instance}, {"players", Json::array()}, {"match_state", "WARMUP"}});
  }

  // Runs `fn(i)` for i in [0, n) on n threads at once.
  template <typename Fn>
  static void at_once(int n, Fn fn) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(fn, i);
    for (auto& t : threads) t.join();
  }

  static constexpr const char* PASSWORD = "db-password-never-shown";
  std::unique_ptr<PgTestSchema> schema;
  std::unique_ptr<BackendProcess> procs[2];
  bool started[2] = {false, false};
  std::mutex mutex;
  std::vector<std::string> secrets;
};

TEST_F(TwoBackendsTest, ServeOnePlayerbaseAndFleetTogether) {
  // The start line names the database without its password.
  EXPECT_NE(procs[0]->lines()[0].find("storage postgresql://flink@/"), std::string::npos) << procs[0]->lines()[0];

  // 40 devices sign in, alternating processes; each session works on the other process.
  constexpr int PLAYERS = 40;
  std::vector<std::string> sessions(PLAYERS), uids(PLAYERS);
  at_once(PLAYERS, [&](int i) {
    sessions[i] = sign_in(i % 2, "device-two-" + std::to_string(1000 + i));
    Reply profile = user(1 - i % 2, sessions[i], "profile_get");
    EXPECT_EQ(profile.status, 200) << profile.text;
    uids[i] = profile.body.value("user_id", "");
  });
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), size_t(PLAYERS));
  // One device signing in on both at once has one account.
  std::string both[2];
  at_once(2, [&](int i) { both[i] = tokens::jwt_payload(sign_in(i, "device-two-both"))["uid"]; });
  EXPECT_EQ(both[0], both[1]);

  // 8 instances register through the first and heartbeat through the second.
  constexpr int INSTANCES = 8;
  auto instance = [](int i) { return "gs-" + std::to_string(32000 + i); };
  at_once(INSTANCES, [&](int i) {
    Reply r = server(0, "fleet_register", {{"instance", instance(i)}, {"host", "127.0.0.1"}, {"port", 32000 + i}});
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(heartbeat(1, instance(i)).body, (Json{{"ok", true}}));
  });

  // 20 players create yards at once: the 8 instances go to 8 of them, none twice.
  std::vector<Reply> made(20);
  at_once(static_cast<int>(made.size()), [&](int i) { made[i] = user(i % 2, sessions[i], "lobby_create"); });
  std::set<int> ports;
  std::set<std::string> yards;
  int refused = 0;
  for (const Reply& r : made) {
    if (r.status == 200) {
      ports.insert(r.body["port"].get<int>());
      yards.insert(r.body["lobby"]["id"].get<std::string>());
    } else {
      EXPECT_EQ(r.status, 503) << r.text;
      ++refused;
    }
  }
  EXPECT_EQ(ports.size(), size_t(INSTANCES));
  EXPECT_EQ(yards.size(), size_t(INSTANCES));
  EXPECT_EQ(refused, 20 - INSTANCES);
  std::set<std::string> assigned;
  for (int i = 0; i < INSTANCES; ++i) assigned.insert(heartbeat(1, instance(i)).body["assignment"].value("id", ""));
  EXPECT_EQ(assigned, yards);

  // Heartbeats on one process while releases run on the other: afterwards every instance is
  // idle, whichever came first, and no yard is left open.
  at_once(2 * INSTANCES, [&](int i) {
    if (i % 2) EXPECT_EQ(heartbeat(1, instance(i / 2)).status, 200);
    else EXPECT_EQ(server(0, "fleet_release", {{"instance", instance(i / 2)}}).status, 200);
  });
  for (int i = 0; i < INSTANCES; ++i) EXPECT_EQ(heartbeat(i % 2, instance(i)).body, (Json{{"ok", true}}));
  EXPECT_TRUE(user(0, sessions[0], "lobby_list").body["lobbies"].empty());

  // More quick-plays than places, on both processes at once: no yard gets more players than
  // its max_players, and nobody is in two yards.
  std::vector<Reply> quick(32);
  at_once(static_cast<int>(quick.size()), [&](int i) { quick[i] = user(i % 2, sessions[i], "lobby_quick"); });
  std::map<std::string, int> seated;
  int joined = 0;
  for (const Reply& r : quick) {
    if (r.status != 200) {
      EXPECT_EQ(r.status, 503) << r.text;
      continue;
    }
    ++joined;
    ++seated[r.body["lobby"]["id"].get<std::string>()];
  }
  EXPECT_LE(seated.size(), size_t(INSTANCES));
  for (const auto& [yard, n] : seated) EXPECT_LE(n, MAX_PLAYERS) << yard;
  EXPECT_GE(joined, MAX_PLAYERS * 4);  // most places are handed out
  const Reply listed = user(1, sessions[0], "lobby_list");
  EXPECT_EQ(listed.body["lobbies"].size(), seated.size());
  for (const Json& row : listed.body["lobbies"]) EXPECT_EQ(row["max_players"], MAX_PLAYERS);
}

}  // namespace
}  // namespace flink::testing
