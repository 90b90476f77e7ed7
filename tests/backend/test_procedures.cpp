// The rules that depend on time, in-process with a driven clock, once over each storage:
// forgotten instances, the yard lifetime, seats, link-code and join-token expiry; the store's
// one-winner steps under concurrent callers; and the schema's versions.
#include "core/log.h"
#include "core/token_codec.h"
#include "procedures.h"
#include "storage_fixture.h"
#include "store_postgres.h"
#include "store_sqlite.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace flink::backend {
namespace {

using flink::testing::PgTestSchema;
using flink::testing::Storage;

class ProceduresTest : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override {
    if (GetParam() == Storage::POSTGRES) {
      FLINK_SKIP_WITHOUT_POSTGRES();
      schema = std::make_unique<PgTestSchema>();
    }
    where = fresh_location();
    std::string error;
    store = open_store(where, error);
    ASSERT_TRUE(store) << error;
    ProcedureSettings s;
    s.session_secret = "procedures-test-secret";
    s.yard_max_s = 3600;
    s.password_iterations = 1000;
    procs = std::make_unique<Procedures>(*store, s, [this] { return clock; });
  }

  // A file path or a database URL of a store nobody has opened yet.
  std::string fresh_location() {
    if (GetParam() == Storage::POSTGRES) {
      schemas.push_back(std::make_unique<PgTestSchema>());
      return schemas.back()->url();
    }
    std::string dir = std::string(std::getenv("FLINK_USER_DIR")) + "/procs-XXXXXX";
    return mkdtemp(dir.data()) ? dir + "/backend.sqlite" : std::string();
  }
  std::unique_ptr<Store> open_store(const std::string& at, std::string& error) {
    if (GetParam() == Storage::POSTGRES) return PostgresStore::open(at, 8, error);
    return SqliteStore::open(at, error);
  }
  int schema_version() const {
    return GetParam() == Storage::POSTGRES ? PostgresStore::SCHEMA_VERSION : SqliteStore::SCHEMA_VERSION;
  }
  void store_schema_version(int v) {
    if (GetParam() == Storage::POSTGRES)
      flink::testing::pg_column(where, "UPDATE flink_schema SET version = " + std::to_string(v));
    else
      flink::testing::sqlite_column(where, "PRAGMA user_version=" + std::to_string(v));
  }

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
  void add_instance(const std::string& name, int port) {
    ASSERT_EQ(procs->call_server("fleet_register", {{"instance", name}, {"host", "10.0.0.1"}, {"port", port}}).status, 200);
  }

  Answer create(const UserRecord& u, Json config = Json::object()) {
    return procs->call_user("lobby_create", u, {{"config", std::move(config)}});
  }
  Answer join(const UserRecord& u, const Answer& made) {
    return procs->call_user("lobby_join", u, {{"lobby_id", made.body["lobby"]["id"]}});
  }
  Answer beat_with(const std::string& instance, const std::vector<UserRecord>& in_yard) {
    Json roster = Json::array();
    for (const UserRecord& u : in_yard) roster.push_back({{"user_id", u.id}, {"name", ""}});
    return procs->call_server("fleet_heartbeat", {{"instance", instance}, {"players", roster}, {"match_state", "LIVE"}});
  }

  LogCapture log;  // the service's lines, kept quiet and checked
  double clock = 2'000'000'000.0;
  std::unique_ptr<PgTestSchema> schema;
  std::vector<std::unique_ptr<PgTestSchema>> schemas;
  std::string where;
  std::unique_ptr<Store> store;
  std::unique_ptr<Procedures> procs;
};

TEST_P(ProceduresTest, ASilentInstanceIsForgottenWithItsYard) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-silent-01");
  const Answer made = procs->call_user("lobby_create", u, Json::object());
  ASSERT_EQ(made.status, 200);
  const std::string lobby = made.body["lobby"]["id"];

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

  EXPECT_TRUE(log.has_line("[fleet] forgot gs-1 (no heartbeat for 30 s); closed yard " + lobby.substr(0, 8)));

  // Registering again makes it an idle member.
  add_instance("gs-1", 31000);
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
}

TEST_P(ProceduresTest, YardsGoOnlyToInstancesStillHeardFrom) {
  add_instance("gs-quiet", 31000);
  clock += 20;
  add_instance("gs-live", 31001);
  clock += 5;  // gs-quiet has missed heartbeats for 25 s, not yet forgotten
  const Answer made = procs->call_user("lobby_create", player("device-alive-01"), Json::object());
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.body["port"], 31001);
}

TEST_P(ProceduresTest, WrongPasswordsLockTheCodeThenTheEmail) {
  auto code_of = [&](const UserRecord& u) {
    return procs->call_user("link_code_request", u, Json::object()).body["code"].get<std::string>();
  };
  const UserRecord owner = player("device-lock-0001"), guest = player("device-lock-0002");
  ASSERT_EQ(procs->link_web_account({"a@b.cd", "right password", code_of(owner), true}).status, 200);

  // Five wrong passwords lock the code, even for the right one; a new code works.
  const std::string code = code_of(guest);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(procs->link_web_account({"a@b.cd", "wrong", code, false}).status, 401) << i;
  EXPECT_EQ(procs->link_web_account({"a@b.cd", "right password", code, false}).status, 429);
  EXPECT_TRUE(log.has_line("[link] a link code was locked after 5 wrong passwords"));
  // Ten wrong passwords for one e-mail, over any codes, lock the e-mail for a while.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(procs->link_web_account({" A@B.cd", "wrong", code_of(guest), false}).status, 401) << i;
  const std::string fresh = code_of(guest);
  const auto locked = procs->link_web_account({"a@b.cd", "right password", fresh, false});
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.message.find("Too many wrong passwords"), std::string::npos);
  clock += 901;
  EXPECT_EQ(procs->link_web_account({"a@b.cd", "right password", code_of(guest), false}).status, 200);
}

TEST_P(ProceduresTest, AYardWhoseServerFellSilentIsHiddenUntilItBeatsAgain) {
  add_instance("gs-1", 31000);
  const UserRecord host = player("device-stale-001"), other = player("device-stale-002");
  ASSERT_EQ(create(host).status, 200);
  auto listed = [&] { return procs->call_user("lobby_list", other, Json::object()).body["lobbies"].size(); };
  clock += 6;
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(procs->yards_view(5).yards.size(), 1u);
  clock += 1;  // three heartbeats missed: perhaps killed
  EXPECT_EQ(listed(), 0u);
  EXPECT_TRUE(procs->yards_view(5).yards.empty());
  // Quick play sends nobody there, and there is no other server to make a yard on.
  EXPECT_EQ(procs->call_user("lobby_quick", other, Json::object()).status, 503);
  ASSERT_TRUE(beat("gs-1").body.contains("assignment"));
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(procs->call_user("lobby_quick", other, Json::object()).body["port"], 31000);
}

TEST_P(ProceduresTest, ADeregisteredServerClosesItsYardAndIsForgotten) {
  add_instance("gs-1", 31000);
  add_instance("gs-2", 31001);
  const UserRecord u = player("device-bye-00001");
  const Answer made = create(u);
  ASSERT_EQ(made.status, 200);
  const std::string held_by = made.body["port"] == 31000 ? "gs-1" : "gs-2";
  EXPECT_EQ(procs->call_server("fleet_deregister", {{"instance", held_by}}).body, (Json{{"ok", true}}));
  EXPECT_TRUE(procs->call_user("lobby_list", u, Json::object()).body["lobbies"].empty());
  EXPECT_EQ(join(u, made).status, 404);
  EXPECT_EQ(beat(held_by).status, 404);
  EXPECT_TRUE(log.has_line("[fleet] " + held_by + " deregistered; closed yard " +
                           made.body["lobby"]["id"].get<std::string>().substr(0, 8)));
  // The next yard goes to the server still there; a second goodbye finds nobody.
  EXPECT_NE(create(u).body["port"], made.body["port"]);
  EXPECT_EQ(procs->call_server("fleet_deregister", {{"instance", held_by}}).status, 404);
  EXPECT_EQ(procs->call_server("fleet_deregister", Json::object()).status, 400);
}

TEST_P(ProceduresTest, AYardOpenTooLongIsReleasedOnce) {
  add_instance("gs-1", 31000);
  ASSERT_EQ(procs->call_user("lobby_create", player("device-old-0001"), Json::object()).status, 200);
  for (int i = 0; i < 3600 / 20; ++i) {
    clock += 20;
    ASSERT_TRUE(beat("gs-1").body.contains("assignment")) << i;
  }
  clock += 20;
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}, {"release", true}}));
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
}

TEST_P(ProceduresTest, RegisteringAgainClosesTheYardItHeld) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-restart-1");
  ASSERT_EQ(procs->call_user("lobby_create", u, Json::object()).status, 200);
  add_instance("gs-1", 31000);  // the server restarted and knows no lobby
  EXPECT_EQ(beat("gs-1").body, (Json{{"ok", true}}));
  EXPECT_TRUE(procs->call_user("lobby_list", u, Json::object()).body["lobbies"].empty());
}

TEST_P(ProceduresTest, ExpiriesFollowTheClock) {
  add_instance("gs-1", 31000);
  const UserRecord u = player("device-expiry-01");
  // A join token is good for five minutes.
  const Answer made = procs->call_user("lobby_create", u, Json::object());
  EXPECT_EQ(made.status, 200);
  const std::string join_token = made.body["token"];
  const Json claims = tokens::parse_object(tokens::base64url_decode(tokens::split_dots(join_token)[0]));
  EXPECT_EQ(claims["e"], static_cast<int64_t>(clock) + 300);

  // A link code is good for fifteen minutes.
  const std::string code = procs->call_user("link_code_request", u, Json::object()).body["code"];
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
  clock += 24 * 3600 - 1;
  EXPECT_TRUE(procs->session_user(token, w).ok());
  clock += 2;
  EXPECT_EQ(procs->session_user(token, w).status, 401);
}

TEST_P(ProceduresTest, ConcurrentCallersNeverBothWin) {
  // One idle instance, many players creating at once: exactly one yard is made.
  add_instance("gs-only", 31000);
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
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(full, 7);

  // One seat left, many quick-plays at once: one of them takes it; with no server free the
  // others are told to try again.
  ASSERT_EQ(procs->call_server("fleet_release", {{"instance", "gs-only"}}).status, 200);
  const Answer small = create(players[0], {{"max_players", 2}});
  ASSERT_EQ(small.status, 200);
  std::atomic<int> seated{0}, refused{0};
  threads.clear();
  for (size_t i = 1; i < players.size(); ++i)
    threads.emplace_back([&, u = players[i]] {
      const Answer a = procs->call_user("lobby_quick", u, Json::object());
      if (a.status == 200 && a.body["lobby"]["id"] == small.body["lobby"]["id"]) ++seated;
      if (a.status == 503) ++refused;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seated, 1);
  EXPECT_EQ(refused, 6);

  // One link code, two web accounts redeeming it at once: one link.
  const std::string code = procs->call_user("link_code_request", players[0], Json::object()).body["code"];
  std::atomic<int> linked{0};
  std::thread a([&] { linked += procs->link_web_account({"one@x.org", "long enough", code, true}).status == 200; });
  std::thread b([&] { linked += procs->link_web_account({"two@x.org", "long enough", code, true}).status == 200; });
  a.join();
  b.join();
  EXPECT_EQ(linked, 1);
}

TEST_P(ProceduresTest, StoreRefusesASchemaFromANewerBuild) {
  add_instance("gs-1", 31000);
  procs.reset();
  store.reset();
  std::string error;
  {
    auto again = open_store(where, error);
    ASSERT_TRUE(again) << error;  // reopening a current schema migrates nothing and keeps all
    ASSERT_TRUE(again->register_instance({"gs-2", "10.0.0.2", 31001, "", 0, 0, ""}, clock).ok());
    EXPECT_EQ(again->forget_instances_before(clock + 1, clock).value.size(), 2u);
  }
  store_schema_version(99);
  EXPECT_FALSE(open_store(where, error));
  EXPECT_NE(error.find("newer than this build's " + std::to_string(schema_version())), std::string::npos) << error;

  // Nowhere to open: one line, and never a password.
  const std::string nowhere = GetParam() == Storage::POSTGRES
                                  ? "postgresql://flink:never-shown@/flink?host=/proc/no/such/dir&connect_timeout=2"
                                  : "/proc/no/such/dir/backend.sqlite";
  EXPECT_FALSE(open_store(nowhere, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(error.find("never-shown"), std::string::npos) << error;
}

TEST_P(ProceduresTest, StoresOpeningTogetherMigrateOnce) {
  // Several services starting at once on a new database: each one opens it, none trips over
  // another's half-made schema.
  const std::string fresh = fresh_location();
  std::vector<std::unique_ptr<Store>> opened(4);
  std::vector<std::string> errors(opened.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < opened.size(); ++i)
    threads.emplace_back([&, i] { opened[i] = open_store(fresh, errors[i]); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < opened.size(); ++i) EXPECT_TRUE(opened[i]) << errors[i];
  // They agree on the one secret the first of them keeps.
  std::set<std::string> secrets;
  for (size_t i = 0; i < opened.size(); ++i)
    if (opened[i]) secrets.insert(opened[i]->setting_once("session_secret", "secret-" + std::to_string(i)).value);
  EXPECT_EQ(secrets.size(), 1u);
}

TEST_P(ProceduresTest, SeatsKeepAYardWithinItsPlaces) {
  add_instance("gs-1", 31000);
  add_instance("gs-2", 31001);
  const UserRecord ann = player("device-seat-0001"), bo = player("device-seat-0002"), cy = player("device-seat-0003"),
                   di = player("device-seat-0004");
  const Answer yard = create(ann, {{"max_players", 2}});
  ASSERT_EQ(yard.status, 200) << yard.body.dump();

  // The creator holds one place, the first to join the other; the yard is full for the third
  // although nobody has arrived.
  EXPECT_EQ(join(bo, yard).status, 200);
  EXPECT_EQ(join(bo, yard).status, 200);  // asking again keeps the same seat
  EXPECT_EQ(join(cy, yard).status, 409);
  clock += 1;
  const Answer elsewhere = procs->call_user("lobby_quick", cy, Json::object());
  ASSERT_EQ(elsewhere.status, 200);
  EXPECT_NE(elsewhere.body["lobby"]["id"], yard.body["lobby"]["id"]);

  // Arriving turns a seat into a player; leaving frees the place.
  EXPECT_TRUE(beat_with("gs-1", {ann, bo}).body.contains("assignment"));
  EXPECT_EQ(join(di, yard).status, 409);
  EXPECT_EQ(join(ann, yard).status, 200);  // back in a yard one is in takes no place
  beat_with("gs-1", {ann});
  EXPECT_EQ(join(di, yard).status, 200);
  EXPECT_EQ(join(bo, yard).status, 409);

  // A seat whose token ran out is free again.
  auto wait = [&](double s) {
    for (; s > 0; s -= 20) {
      clock += std::min(s, 20.0);
      beat_with("gs-1", {ann});
      beat_with("gs-2", {});
    }
  };
  wait(299);
  EXPECT_EQ(join(bo, yard).status, 409);
  wait(2);
  EXPECT_EQ(join(bo, yard).status, 200);

  // A player holds one seat: taking another gives up the first.
  EXPECT_EQ(join(di, yard).status, 409);
  EXPECT_EQ(join(bo, elsewhere).status, 200);
  EXPECT_EQ(join(di, yard).status, 200);

  // The list shows the players there; quick play counts the seats too.
  const Json rows = procs->call_user("lobby_list", ann, Json::object()).body["lobbies"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["players"], 1);
  const Answer quick = procs->call_user("lobby_quick", player("device-seat-0005"), Json::object());
  ASSERT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body["lobby"]["id"], elsewhere.body["lobby"]["id"]);
}

// An existing file that is empty or damaged is refused at open with one line, and left as it is.
TEST(SqliteStore, RefusesAnEmptyOrDamagedFile) {
  std::string dir = std::string(std::getenv("FLINK_USER_DIR")) + "/sqlite-check-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir.data()));
  std::string error;
  const std::string empty = dir + "/empty.sqlite";
  std::ofstream(empty).flush();
  // An empty file is waited for while it may be another service's store in the making.
  std::filesystem::last_write_time(empty, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_FALSE(SqliteStore::open(empty, error));
  EXPECT_NE(error.find("exists but is empty"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);

  const std::string damaged = dir + "/damaged.sqlite";
  {
    auto store = SqliteStore::open(damaged, error);
    ASSERT_TRUE(store) << error;
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(store->add_user({"u" + std::to_string(i), "bird" + std::to_string(i), "", "", 0}, "k" + std::to_string(i)),
                StoreStatus::OK);
  }
  ASSERT_TRUE(SqliteStore::open(damaged, error)) << error;
  {
    // The second page onwards holds the tables: garble one in the middle.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 2);
    f << std::string(4096, '\xA5');
  }
  EXPECT_FALSE(SqliteStore::open(damaged, error));
  EXPECT_NE(error.find("is damaged (quick_check: "), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(PostgresStore, CarriesOnWhenTheDatabaseDropsItsConnections) {
  FLINK_SKIP_WITHOUT_POSTGRES();
  LogCapture log;
  PgTestSchema schema;
  const std::string app = "flink-drop-test-" + std::to_string(getpid());
  std::string error;
  auto store = PostgresStore::open(schema.url() + "&application_name=" + app, 2, error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->register_instance({"gs-1", "10.0.0.1", 31000, "", 0, 0, ""}, 1000).ok());
  // What a database restart does to every connection the store holds.
  const auto dropped = flink::testing::pg_column(
      *flink::testing::test_cluster_url(),
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app + "'");
  ASSERT_FALSE(dropped.empty());
  const Stored<HeartbeatView> beat = store->heartbeat("gs-1", 1001, Json::array(), "IDLE");
  EXPECT_TRUE(beat.ok());
  EXPECT_EQ(beat.value.instance.host, "10.0.0.1");
  EXPECT_EQ(store->setting("nothing").status, StoreStatus::NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Storages, ProceduresTest, ::testing::Values(Storage::SQLITE, Storage::POSTGRES),
                         flink::testing::storage_name);

}  // namespace
}  // namespace flink::backend
