// The store in a PostgreSQL database, shared by any number of backend processes on any
// number of machines. Each operation borrows one pooled connection; an operation that writes
// more than one row runs in one transaction, and every "only if still so" rule holds under
// concurrent processes through row locks (SELECT ... FOR UPDATE) or conditional statements,
// always locking an instance before its lobby so that two operations never wait on each other.
//
// The schema is created or migrated when the store opens, inside a transaction that first
// takes an advisory lock, so that processes starting together migrate one after the other; a
// one-row table flink_schema counts the applied steps. The tables live in the connection's
// schema (the search_path; "public" by default).
#pragma once

#include "pg_pool.h"
#include "store.h"

#include <memory>
#include <string>

namespace flink::backend {

class PostgresStore final : public Store {
 public:
  // The schema version this build writes.
  static constexpr int SCHEMA_VERSION = 1;

  // Connects to `url` (a postgresql:// URL or a libpq connection string) with a pool of
  // `pool_size` connections and brings the schema up to date. nullptr with a one-line reason
  // (never the password) when the database cannot be reached or migrated, or when a newer
  // build wrote its schema.
  static std::unique_ptr<PostgresStore> open(const std::string& url, int pool_size, std::string& error);

  std::string location() const override { return _pool->location(); }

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
  Use use() override;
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
  class Transaction;

  explicit PostgresStore(std::unique_ptr<PgPool> pool) : _pool(std::move(pool)) {}
  bool _migrate(std::string& error);
  // Runs `op` on a leased connection, once more on a fresh one when the connection turned out
  // to be broken before anything happened (the database restarted since it was last used).
  template <typename Op>
  auto _with(const char* what, Op&& op) -> decltype(op(std::declval<PgConnection&>()));
  StoreStatus _fail(const char* what, const PgResult& r);
  StoreStatus _close_lobby(PgConnection& c, const std::string& lobby_id, double now);
  Stored<LobbyRecord> _lobby(PgConnection& c, const std::string& id, bool lock);

  std::unique_ptr<PgPool> _pool;
};

}  // namespace flink::backend
