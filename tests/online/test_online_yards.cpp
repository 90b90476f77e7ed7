// The whole online game on the loopback interface: the real backend, one real fleet server and
// two headless players that sign in and quick-play. Both are admitted with match tokens into
// the same yard, a short match ends and is reported with their user ids, and once they have
// left the yard is released after the empty-yard wait (shortened for the test only).
#include "backend_process.h"
#include "child_process.h"
#include "core/platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <memory>
#include "std_regex.h"
#include <set>

namespace flink {
namespace {

using testing::BackendProcess;
using testing::ChildProcess;

const std::string FLINK = std::string(FLINK_BUILD_DIR) + "/flink";

std::string folder(const std::string& name) {
  const std::string dir = user_path(name);
  make_dirs(dir);
  return dir;
}

// Every user id in the backend's stored match reports, and every account's id.
std::pair<std::set<std::string>, std::set<std::string>> stored_ids(const std::string& db_path) {
  std::set<std::string> reported, accounts;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT report FROM matches", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto report = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), nullptr, false);
      if (report.is_object() && report.contains("players"))
        for (const auto& row : report["players"])
          if (row.value("user_id", "") != "") reported.insert(row["user_id"].get<std::string>());
    }
  }
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "SELECT id FROM users", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) accounts.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return {reported, accounts};
}

TEST(OnlineGame, TwoPlayersQuickPlayIntoOneYardPlayAMatchAndTheYardIsReleasedAfterThem) {
  const std::string quick = user_path("quick.json");
  ASSERT_TRUE(write_file_atomic(
      quick, R"({"end_on_timer_minutes": 0.15, "match_countdown_s": 1, "match_results_s": 1, "bots": 1})"));
  BackendProcess backend({"--quick-config", quick});
  ASSERT_TRUE(backend.start());

  ChildProcess server({FLINK, "--fleet", "--port", "0"},
                      {"FLINK_USER_DIR=" + folder("server"), "NAKAMA_URL=" + backend.url,
                       std::string("NAKAMA_HTTP_KEY=") + BackendProcess::HTTP_KEY, "PUBLIC_HOST=127.0.0.1",
                       "FLINK_TEST_EMPTY_RELEASE_S=3"});
  ASSERT_TRUE(server.wait_for_text("[fleet] registered idle as gs-", 20000)) << server.output();

  std::vector<std::unique_ptr<ChildProcess>> players;
  for (const char* name : {"p1", "p2"}) {
    const std::string dir = folder(name);
    ASSERT_TRUE(write_file_atomic(dir + "/server.cfg", "NAKAMA_URL=" + backend.url + "\nNAKAMA_SERVER_KEY=" +
                                                           BackendProcess::SERVER_KEY + "\n"));
    players.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{FLINK, "--headless", "--bot", "--quick"},
                                                     std::vector<std::string>{"FLINK_USER_DIR=" + dir}));
    ChildProcess& p = *players.back();
    ASSERT_TRUE(p.wait_for_text("[lobby] signed in as flink-", 20000)) << p.output();
    ASSERT_TRUE(p.wait_for_text("[lobby] lobby_quick -> 127.0.0.1:", 20000)) << p.output() << backend.output();
    ASSERT_TRUE(p.wait_for_text("[client] joined as bird ", 20000)) << p.output() << server.output();
  }
  // One yard: the server took one claim and admitted both with their names from the tokens.
  EXPECT_TRUE(server.wait_for_text("[fleet] claimed by lobby ")) << server.output();
  ASSERT_TRUE(server.wait_for([](const std::string& l) {
    return std::regex_search(l, std::regex(R"(\[server\] peer 2 joined as bird 2 \(flink-....\))"));
  })) << server.output();

  // The short match ends and is stored with both players' user ids.
  ASSERT_TRUE(server.wait_for_text("[fleet] match reported: ", 40000)) << server.output();
  ASSERT_TRUE(backend.wait_for_line("reported by gs-"));
  const auto [reported, accounts] = stored_ids(backend.data_dir + "/backend.sqlite");
  EXPECT_EQ(accounts.size(), 2u);
  EXPECT_EQ(reported, accounts);

  // Both leave; after the (shortened) empty-yard wait the yard is released.
  for (auto& p : players) EXPECT_EQ(p->stop(), 0) << p->output();
  ASSERT_TRUE(server.wait_for_text("[fleet] yard empty for 3 s — releasing", 20000)) << server.output();
  EXPECT_TRUE(server.wait_for_text("[fleet] idle again")) << server.output();
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace flink
