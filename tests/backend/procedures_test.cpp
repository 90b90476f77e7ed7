// The rules that depend on time, in-process with a driven clock over a real SQLite store:
// forgotten instances, the yard lifetime, link-code and join-token expiry; and the store's
// one-winner steps under concurrent callers.
#include "engine/log.h"
#include "net/token_codec.h"
#include "procedures.h"
#include "store_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace flink::backend {
namespace {

class ProceduresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = std::string(std::getenv("FLINK_USER_DIR")) + "/procs-XXXXXX";
    // `mkdtemp` replaces the XXXXXX inside `dir` itself, so `path` can be built only afterwards.
    // Each test gets its own folder and therefore an empty database.
    ASSERT_TRUE(mkdtemp(dir.data()));
    path = dir + "/backend.sqlite";
    std::string error;
    store = SqliteStore::open(path, error);
    ASSERT_TRUE(store) << error;
    ProcedureSettings s;
    s.session_secret = "procedures-test-secret";
    s.yard_max_s = 3600;
    s.password_iterations = 1000;
    // The lambda reads the fixture's `clock` at every call, so a test moves the service's time
    // simply by adding to that member.
    procs = std::make_unique<Procedures>(*store, s, [this] { return clock; });
  }

  // Signs the device in and resolves the token back to its user, the same path a real session
  // takes. Failures are EXPECTs because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  UserRecord player(const std::string& device) {
    const Answer a = procs->authenticate_device({{"id", device}}, true);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    UserRecord u;
    EXPECT_TRUE(procs->session_user(a.body["token"].get<std::string>(), u).ok());
    return u;
  }
  Answer beat(const std::string& instance) {
    return procs->call_server("fleet_heartbeat", {{"instance", instance}, {"players", Json::array()}, {"match_state", "LIVE"}});
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
  // instance.
  void add_instance(const std::string& name, int port) {
    ASSERT_EQ(procs->call_server("fleet_register", {{"instance", name}, {"host", "10.0.0.1"}, {"port", port}}).status, 200);
  }

  LogCapture log;  // the service's lines, kept quiet and checked
  // Seconds, as a double. Near 2e9 it still resolves steps below a microsecond, and adding 30.0 is
  // exact, so tests can stand precisely on a limit.
  double clock = 2'000'000'000.0;
  std::string path;
  std::unique_ptr<SqliteStore> store;
  // Declared after `store` and so destroyed before it, because it is built on `*store`.
  std::unique_ptr<Procedures> procs;
};

TEST_F(ProceduresTest, ASilentInstanceIsForgottenWithItsYard) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-silent-01");
  const Answer made = procs->call_user("lobby_create", u, Json::object());
  ASSERT_EQ(made.status, 200);
  const std::string lobby = made.body["lobby"]["id"];

  // Each heartbeat restarts the 30 s count. The gaps are 29.9, 30.0 and 30.1 s, so only the last
  // exceeds the limit, although 90 s pass in all.
  clock += 29.9;
  ASSERT_TRUE(beat("gs-1").body.contains("assignment"));
  clock += 30.0;  // exactly the limit: still known
  ASSERT_TRUE(beat("gs-1").body.contains("assignment"));
  clock += 30.1;
  const Answer lost = beat("gs-1");
  EXPECT_EQ(lost.status, 404);
  EXPECT_NE(lost.body["message"].get<std::string>().find("unknown instance"), std::string::npos);
  EXPECT_TRUE(procs->call_user("lobby_list", u, Json::object()).body["lobbies"].empty());
  EXPECT_EQ(procs->call_user("lobby_join", u, {{"lobby_id", lobby}}).status, 404);
  EXPECT_EQ(procs->call_server("fleet_release", {{"instance", "gs-1"}}).status, 404);

  // The log names the yard by the first eight characters of its id only.
  EXPECT_TRUE(log.has_line("[fleet] forgot gs-1 (no heartbeat for 30 s); closed yard " + lobby.substr(0, 8)));

  // Registering again makes it an idle member.
  add_instance("gs-1", 31000);
  // A bare ok, with no assignment: the new registration does not get the closed yard back.
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
}

TEST_F(ProceduresTest, YardsGoOnlyToInstancesStillHeardFrom) {
  add_instance("gs-quiet", 31000);
  clock += 20;
  // At the time of the create below this instance has been silent for 15 s, within the limit of
  // 30. With no heartbeat in between, `lobby_create` must apply the limit itself.
  add_instance("gs-live", 31001);
  clock += 15;  // gs-quiet silent for 35 s, not yet swept by any heartbeat
  const Answer made = procs->call_user("lobby_create", player("device-alive-01"), Json::object());
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.body["port"], 31001);
}

TEST_F(ProceduresTest, AYardOpenTooLongIsReleasedOnce) {
  add_instance("gs-1", 31000);
  ASSERT_EQ(procs->call_user("lobby_create", player("device-old-0001"), Json::object()).status, 200);
  // 180 beats of 20 s reach exactly the 3600 s set as `yard_max_s`, and the yard is still assigned
  // at that point; the beat at 3620 s releases it. Steps of 20 s also keep the instance inside the
  // 30 s heartbeat limit.
  for (int i = 0; i < 3600 / 20; ++i) {
    clock += 20;
    ASSERT_TRUE(beat("gs-1").body.contains("assignment")) << i;
  }
  clock += 20;
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}, {"release", true}}));
  // The clock has not moved, yet the release is not repeated: it is told once and the instance is
  // idle again.
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
}

TEST_F(ProceduresTest, RegisteringAgainClosesTheYardItHeld) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-restart-1");
  ASSERT_EQ(procs->call_user("lobby_create", u, Json::object()).status, 200);
  // The clock stands still here, so the yard closes because of the registration itself and not
  // through any time limit.
  add_instance("gs-1", 31000);  // the server restarted and knows no lobby
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
  EXPECT_TRUE(procs->call_user("lobby_list", u, Json::object()).body["lobbies"].empty());
}

TEST_F(ProceduresTest, ExpiriesFollowTheClock) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-expiry-01");
  // A join token is good for five minutes.
  const Answer made = procs->call_user("lobby_create", u, Json::object());
  EXPECT_EQ(made.status, 200);
  const std::string join_token = made.body["token"];
  // The part of the token before the first dot is base64url JSON, readable without the secret. Its
  // `e` is the expiry in whole seconds: 2000000000 + 300 = 2000000300.
  const Json claims = tokens::parse_object(tokens::base64url_decode(tokens::split_dots(join_token)[0]));
  EXPECT_EQ(claims["e"], static_cast<int64_t>(clock) + 300);

  // A link code is good for fifteen minutes.
  const std::string code = procs->call_user("link_code_request", u, Json::object()).body["code"];
  // Half a second past the 900 s limit for the first code; the second code is tried at 899 s, just
  // inside it. Both attempts use the same address, so the refused one must not have claimed it.
  clock += 900.5;
  EXPECT_EQ(procs->link_web_account({"a@b.cd", "long enough", code, true}).status, 400);
  const UserRecord v = player("device-expiry-02");
  const std::string fresh = procs->call_user("link_code_request", v, Json::object()).body["code"];
  clock += 899;
  EXPECT_EQ(procs->link_web_account({"a@b.cd", "long enough", fresh, true}).status, 200);

  // A session token lasts its hours and no longer.
  const Answer signed_in = procs->authenticate_device({{"id", "device-expiry-03"}}, true);
  const std::string token = signed_in.body["token"];
  UserRecord w;
  // One second before 24 hours the token still works; two seconds later, one past the limit, it
  // gives 401. SetUp sets no session length, so this figure has to follow the service's own.
  clock += 24 * 3600 - 1;
  EXPECT_TRUE(procs->session_user(token, w).ok());
  clock += 2;
  EXPECT_EQ(procs->session_user(token, w).status, 401);
}

TEST_F(ProceduresTest, ConcurrentCallersNeverBothWin) {
  // One idle instance, many players creating at once: exactly one yard is made.
  add_instance("gs-only", 31000);
  // All accounts are made before any thread starts, so `lobby_create` is the only call that races.
  std::vector<UserRecord> players;
  for (int i = 0; i < 8; ++i) players.push_back(player("device-race-" + std::to_string(1000 + i)));
  std::atomic<int> made{0}, full{0};
  std::vector<std::thread> threads;
  for (const UserRecord& u : players)
    threads.emplace_back([&, u] {
      const int status = procs->call_user("lobby_create", u, Json::object()).status;
      if (status == 200) ++made;
      if (status == 503) ++full;
    });
  // Joining first makes the counters final. One 200 and seven 503s account for all eight callers,
  // so none failed in some other way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(full, 7);

  // One link code, two web accounts redeeming it at once: one link.
  const std::string code = procs->call_user("link_code_request", players[0], Json::object()).body["code"];
  std::atomic<int> linked{0};
  // The two addresses differ, so the code is the only thing the threads compete for. Each adds 1
  // or 0 to the count.
  std::thread a([&] { linked += procs->link_web_account({"one@x.org", "long enough", code, true}).status == 200; });
  std::thread b([&] { linked += procs->link_web_account({"two@x.org", "long enough", code, true}).status == 200; });
  a.join();
  b.join();
  EXPECT_EQ(linked, 1);
}

TEST_F(ProceduresTest, StoreRefusesAFileFromANewerBuild) {
  // Closes the database before the file is opened from outside. `procs` was built on this store
  // and must not be called in the rest of the test.
  store.reset();
  {
    // The inner scope closes the reopened store again before the raw connection below changes the
    // file.
    std::string error;
    auto again = SqliteStore::open(path, error);
    ASSERT_TRUE(again) << error;  // reopening a current file migrates nothing
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // `user_version` is an integer that SQLite keeps in the file for the application's use. This
  // build's number is 1, so 99 counts as newer and the open must return null with an explanation.
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(SqliteStore::open(path, error));
  EXPECT_NE(error.find("newer than this build's 1"), std::string::npos) << error;
  EXPECT_FALSE(SqliteStore::open("/proc/no/such/dir/backend.sqlite", error));
}

}  // namespace
}  // namespace flink::backend
