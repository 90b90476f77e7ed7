// The stores' schemas over time: a database made by the first release, with players and a
// yard in it, opens in this build with everything kept; and the SQLite and PostgreSQL
// schemas hold the same tables with the same columns, so the two stores stay one design.
#include "storage_fixture.h"
#include "store_postgres.h"
#include "store_sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace flink::backend {
namespace {

using flink::testing::PgTestSchema;
using flink::testing::sqlite_column;
using TableColumns = std::map<std::string, std::set<std::string>>;

// The schema of version 1 exactly as the first release wrote it (frozen: never edit).
const char* const SQLITE_VERSION_1 = R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (id TEXT PRIMARY KEY, device_key TEXT NOT NULL UNIQUE, username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', created_at REAL NOT NULL);
CREATE TABLE web_accounts (email TEXT PRIMARY KEY, password_hash TEXT NOT NULL, created_at REAL NOT NULL);
CREATE TABLE link_codes (code TEXT PRIMARY KEY, user_id TEXT NOT NULL UNIQUE REFERENCES users(id),
  expires_at REAL NOT NULL);
CREATE TABLE instances (name TEXT PRIMARY KEY, host TEXT NOT NULL, port INTEGER NOT NULL, version TEXT NOT NULL,
  registered_at REAL NOT NULL, last_seen REAL NOT NULL, claimed_at REAL NOT NULL DEFAULT 0, lobby_id TEXT);
CREATE INDEX instances_by_lobby ON instances(lobby_id);
CREATE TABLE lobbies (id TEXT PRIMARY KEY, name TEXT NOT NULL, config TEXT NOT NULL, secret TEXT NOT NULL,
  instance TEXT NOT NULL, creator TEXT NOT NULL, created_at REAL NOT NULL, open INTEGER NOT NULL,
  max_players INTEGER NOT NULL, players INTEGER NOT NULL DEFAULT 0, roster TEXT NOT NULL DEFAULT '[]',
  match_state TEXT NOT NULL DEFAULT '', closed_at REAL NOT NULL DEFAULT 0);
CREATE INDEX lobbies_open ON lobbies(open, created_at);
CREATE TABLE matches (id TEXT PRIMARY KEY, lobby_id TEXT NOT NULL, lobby_name TEXT NOT NULL, instance TEXT NOT NULL,
  reported_at REAL NOT NULL, report TEXT NOT NULL);
CREATE INDEX matches_recent ON matches(reported_at);
INSERT INTO settings VALUES ('session_secret', 'kept-from-version-one');
INSERT INTO users VALUES ('u-1', 'digest-of-a-device', 'flink-ab12', 'Robin', '', 1000);
INSERT INTO instances VALUES ('gs-1', '10.0.0.1', 31000, '11', 1000, 1990, 1500, 'l-1');
INSERT INTO lobbies VALUES ('l-1', 'Robin''s yard', '{"bots":3}', 'sekrit', 'gs-1', 'u-1', 1500, 1, 16, 1,
  '[]', 'LIVE', 0);
PRAGMA user_version=1;
)sql";

std::string temp_file(const char* name) {
  std::string dir = std::string(std::getenv("FLINK_USER_DIR")) + "/schema-XXXXXX";
  return mkdtemp(dir.data()) ? dir + "/" + name : std::string();
}

TableColumns sqlite_schema(const std::string& path) {
  TableColumns out;
  for (const std::string& table :
       sqlite_column(path, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
    for (const std::string& column : sqlite_column(path, "SELECT name FROM pragma_table_info('" + table + "')"))
      out[table].insert(column);
  return out;
}

TEST(StoreSchema, AVersionOneSqliteDatabaseMigratesWithItsData) {
  const std::string path = temp_file("backend.sqlite");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db, SQLITE_VERSION_1, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_close(db);
  }
  std::string error;
  auto store = SqliteStore::open(path, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(sqlite_column(path, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(SqliteStore::SCHEMA_VERSION)});

  EXPECT_EQ(store->setting("session_secret").value, "kept-from-version-one");
  const Stored<UserRecord> robin = store->user("u-1");
  ASSERT_TRUE(robin.ok());
  EXPECT_EQ(robin.value.display_name, "Robin");
  EXPECT_EQ(store->user_by_device("digest-of-a-device").value.id, "u-1");
  const Stored<LobbyRecord> yard = store->lobby("l-1");
  ASSERT_TRUE(yard.ok());
  EXPECT_EQ(yard.value.name, "Robin's yard");
  EXPECT_EQ(yard.value.instance, "gs-1");
  // What the later versions added works on the old rows: seats in the old yard.
  EXPECT_TRUE(store->take_seat("l-1", "u-1", 2100, 2000).ok());
}

TEST(StoreSchema, SqliteAndPostgresHoldTheSameTablesAndColumns) {
  FLINK_SKIP_WITHOUT_POSTGRES();
  const std::string path = temp_file("backend.sqlite");
  std::string error;
  ASSERT_TRUE(SqliteStore::open(path, error)) << error;
  PgTestSchema schema;
  ASSERT_TRUE(PostgresStore::open(schema.url(), 2, error)) << error;

  TableColumns pg;
  const std::string in_schema = "table_schema = '" + schema.name() + "'";
  for (const std::string& table : flink::testing::pg_column(
           schema.url(), "SELECT table_name FROM information_schema.tables WHERE " + in_schema))
    for (const std::string& column : flink::testing::pg_column(
             schema.url(), "SELECT column_name FROM information_schema.columns WHERE " + in_schema +
                               " AND table_name = '" + table + "'"))
      pg[table].insert(column);
  // PostgreSQL keeps its schema version in a table; SQLite in the file's header.
  pg.erase("flink_schema");
  // SQLite orders match reports by the rowid that every table has; PostgreSQL needs a column.
  pg["matches"].erase("seq");
  EXPECT_EQ(sqlite_schema(path), pg);
}

}  // namespace
}  // namespace flink::backend
