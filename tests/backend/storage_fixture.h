// The two storages the backend runs on, for tests that run once on each: SQLite in a file of
// the test's own, and PostgreSQL in a schema of its own inside the throwaway cluster that
// scripts/test starts (its URL in FLINK_TEST_POSTGRES). Without that cluster the PostgreSQL
// runs are skipped.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace flink::testing {

enum class Storage { SQLITE, POSTGRES };

inline std::string storage_name(const ::testing::TestParamInfo<Storage>& info) {
  return info.param == Storage::SQLITE ? "SQLite" : "PostgreSQL";
}

// The test cluster's database, or nothing when no cluster runs.
inline std::optional<std::string> test_cluster_url() {
  const char* url = std::getenv("FLINK_TEST_POSTGRES");
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

#define FLINK_SKIP_WITHOUT_POSTGRES()                                                        \
  do {                                                                                       \
    if (!::flink::testing::test_cluster_url())                                               \
      GTEST_SKIP() << "no PostgreSQL test cluster (FLINK_TEST_POSTGRES is unset)";          \
  } while (0)

// Each row's first column, or nothing when the query fails (with a test failure).
inline std::vector<std::string> pg_column(const std::string& url, const std::string& sql) {
  std::vector<std::string> out;
  PGconn* pg = PQconnectdb(url.c_str());
  if (PQstatus(pg) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot reach the test cluster: " << PQerrorMessage(pg);
    PQfinish(pg);
    return out;
  }
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(pg, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  if (st == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
  } else if (st != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  }
  PQclear(r);
  PQfinish(pg);
  return out;
}

inline std::vector<std::string> sqlite_column(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A schema of its own in the test cluster's database, dropped with everything in it at the
// end; url() leads there (its search_path names only that schema).
class PgTestSchema {
 public:
  PgTestSchema() {
    const auto base = test_cluster_url();
    if (!base) return;
    static int counter = 0;
    _name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    pg_column(*base, "CREATE SCHEMA " + _name);
    _url = *base + (base->find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + _name;
  }
  ~PgTestSchema() {
    if (!_name.empty()) pg_column(*test_cluster_url(), "DROP SCHEMA " + _name + " CASCADE");
  }
  PgTestSchema(const PgTestSchema&) = delete;
  PgTestSchema& operator=(const PgTestSchema&) = delete;

  const std::string& url() const { return _url; }
  const std::string& name() const { return _name; }

 private:
  std::string _name, _url;
};

}  // namespace flink::testing
