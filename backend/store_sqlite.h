// The store in one SQLite file: WAL journal, foreign keys on, the schema created or migrated
// when the file is opened (PRAGMA user_version counts the applied steps), every statement
// prepared with bound parameters. One connection serves every thread, one operation at a time;
// each operation that writes more than one row runs in one transaction.
#pragma once

#include "store.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace flink::backend {

class SqliteStore final : public Store {
 public:
  // The schema version this build writes.
  static constexpr int SCHEMA_VERSION = 2;

  // Opens (creating when missing) the file, readable by its owner only. nullptr with a
  // one-line reason in `error` when it cannot be opened or migrated, or when it was written
  // by a newer build.
  // A folder that takes no writes (full, read-only) is named as the cause; the file is then
  // still served, read-only, when it needs no migration, and every change fails.
  static std::unique_ptr<SqliteStore> open(const std::string& path, std::string& error);
  // Why the folder of `path` takes no writes (a file of the journals' size is tried), or empty.
  static std::string write_problem(const std::string& path);
  ~SqliteStore() override;

  std::string location() const override { return _path; }

  Stored<std::string> setting(const std::string& key) override;
  Stored<std::string> setting_once(const std::string& key, const std::string& value) override;

  Stored<UserRecord> user_by_device(const std::string& device_key) override;
  Stored<UserRecord> user(const std::string& id) override;
  StoreStatus add_user(const UserRecord& user, const std::string& device_key) override;
  StoreStatus set_display_name(const std::string& user_id, const std::string& name) override;

  Stored<WebAccount> web_account(const std::string& email) override;
  StoreStatus add_web_account(const WebAccount& account) override;

  StoreStatus put_link_code(const std::string& user_id, const std::string& code, double expires_at,
                            double now) override;
  Stored<UserRecord> link_code_user(const std::string& code, double now) override;
  Stored<UserRecord> redeem_link_code(const std::string& code, const std::string& email, double now) override;

  Stored<std::vector<ForgottenInstance>> forget_instances_before(double before, double now) override;
  Stored<int64_t> instance_count() override;
  Stored<std::string> forget_instance(const std::string& name, double now) override;
  Stored<std::string> register_instance(const InstanceRecord& instance, double now) override;
  Stored<HeartbeatView> heartbeat(const std::string& name, double now, const Json& roster,
                                  const std::string& match_state) override;
  Stored<std::string> release_instance(const std::string& name, double now) override;

  Stored<LobbyRecord> add_lobby_on_idle_instance(const LobbyRecord& lobby, double alive_since,
                                                 double seat_until) override;
  Stored<std::vector<LobbyRecord>> open_lobbies(double now) override;
  Stored<LobbyRecord> lobby(const std::string& id) override;

  Stored<LobbyRecord> take_seat(const std::string& lobby_id, const std::string& user_id, double until,
                                double now) override;

  StoreStatus add_match(const MatchRecord& match) override;
  Stored<std::vector<MatchRecord>> recent_matches(int limit) override;

 private:
  class Statement;
  class Transaction;

  SqliteStore(sqlite3* db, std::string path) : _db(db), _path(std::move(path)) {}
  static std::unique_ptr<SqliteStore> _open_writable(const std::string& path, std::string& error);
  static std::unique_ptr<SqliteStore> _open_unwritable(const std::string& path, std::string& why);
  bool _check(std::string& error);
  bool _migrate(std::string& error);
  bool _exec(const char* sql);
  StoreStatus _fail(const char* what);
  StoreStatus _close_lobby(const std::string& lobby_id, double now);
  StoreStatus _put_seat(const std::string& lobby_id, const std::string& user_id, double until);
  Stored<LobbyRecord> _lobby(const std::string& id);
  Stored<UserRecord> _user(const std::string& id);

  // Prepared statements by their text, each used by one caller at a time (busy).
  struct Cached {
    sqlite3_stmt* st = nullptr;
    bool busy = false;
  };

  sqlite3* _db;
  std::string _path;
  std::mutex _mutex;
  std::unordered_map<std::string, Cached> _statements;
};

}  // namespace flink::backend
