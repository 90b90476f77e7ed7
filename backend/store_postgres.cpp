/*
 * Keeps the backend's data in PostgreSQL through a pool of connections. open connects and brings
 * the schema up to date before it hands out a store. After that the operations on data pass a
 * lambda to _with, which leases a connection, runs the lambda and may run it again if the
 * connection turns out to be dead. Work that fits one statement relies on that statement being
 * atomic; longer work uses a Transaction, which rolls back on an early return. Registering,
 * heartbeats and releases lock the instance's row before they touch its lobby, and that order
 * keeps them from deadlocking one another.
 */
#include "store_postgres.h"

#include "backend_log.h"

#include <type_traits>

namespace flink::backend {

namespace {

// Each entry brings the schema from its index to the next version. Only ever append.
const char* const MIGRATIONS[] = {
    R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  device_key TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  created_at DOUBLE PRECISION NOT NULL);
CREATE TABLE web_accounts (
  email TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL,
  created_at DOUBLE PRECISION NOT NULL);
CREATE TABLE link_codes (
  code TEXT PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE REFERENCES users(id),
  expires_at DOUBLE PRECISION NOT NULL);
CREATE TABLE instances (
  name TEXT PRIMARY KEY,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  version TEXT NOT NULL,
  registered_at DOUBLE PRECISION NOT NULL,
  last_seen DOUBLE PRECISION NOT NULL,
  claimed_at DOUBLE PRECISION NOT NULL DEFAULT 0,
  lobby_id TEXT);
CREATE INDEX instances_by_lobby ON instances(lobby_id);
CREATE INDEX instances_seen ON instances(last_seen);
CREATE TABLE lobbies (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  config TEXT NOT NULL,
  secret TEXT NOT NULL,
  instance TEXT NOT NULL,
  creator TEXT NOT NULL,
  created_at DOUBLE PRECISION NOT NULL,
  open BOOLEAN NOT NULL,
  max_players INTEGER NOT NULL,
  players INTEGER NOT NULL DEFAULT 0,
  roster TEXT NOT NULL DEFAULT '[]',
  match_state TEXT NOT NULL DEFAULT '',
  closed_at DOUBLE PRECISION NOT NULL DEFAULT 0);
CREATE INDEX lobbies_open ON lobbies(created_at, id) WHERE open;
CREATE TABLE seats (
  user_id TEXT PRIMARY KEY,
  lobby_id TEXT NOT NULL REFERENCES lobbies(id),
  expires_at DOUBLE PRECISION NOT NULL);
CREATE INDEX seats_by_lobby ON seats(lobby_id, expires_at);
CREATE TABLE matches (
  seq BIGSERIAL NOT NULL,
  id TEXT PRIMARY KEY,
  lobby_id TEXT NOT NULL,
  lobby_name TEXT NOT NULL,
  instance TEXT NOT NULL,
  reported_at DOUBLE PRECISION NOT NULL,
  report TEXT NOT NULL);
CREATE INDEX matches_recent ON matches(reported_at, seq);
)sql",
};
// Entry 0 takes a database from version 0 to 1, so the number of entries is the newest version.
// Adding an entry without raising SCHEMA_VERSION, or the reverse, stops the build.
static_assert(sizeof MIGRATIONS / sizeof MIGRATIONS[0] == PostgresStore::SCHEMA_VERSION);

// Held by whichever process migrates; any number that no other user of the database takes.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7360736073607360)";

// By default dump throws on text that is not valid UTF-8. The replace handler writes U+FFFD
// instead, which keeps the store's promise not to throw.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// With exceptions turned off, text that does not parse gives a discarded value. The fallback then
// stands in, so one bad column does not fail the whole read.
Json parse_json(const std::string& text, Json fallback) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// read_user takes these by position, so the order here and there must change together. A query
// that uses them has to call the users table `u`.
const std::string USER_COLUMNS = "u.id, u.username, u.display_name, u.email, u.created_at";
// These are columns 0 to 14, read by position in read_lobby. A query must name lobbies `l` and
// instances `i`. open_lobbies appends two columns of its own at 15 and 16, so a column added here
// moves those too.
const std::string LOBBY_COLUMNS =
    "l.id, l.name, l.config, l.secret, l.instance, l.creator, l.created_at, l.open, l.max_players, l.players, "
    "l.roster, l.match_state, l.closed_at, COALESCE(i.host, ''), COALESCE(i.port, 0)";

// `c` is the first of the five user columns, for a query that selects others before them.
UserRecord read_user(const PgResult& r, int row, int c = 0) {
  return {r.text(row, c), r.text(row, c + 1), r.text(row, c + 2), r.text(row, c + 3), r.real(row, c + 4)};
}

LobbyRecord read_lobby(const PgResult& r, int row) {
  LobbyRecord l;
  l.id = r.text(row, 0);
  l.name = r.text(row, 1);
  l.config = parse_json(r.text(row, 2), Json::object());
  l.secret = r.text(row, 3);
  l.instance = r.text(row, 4);
  l.creator = r.text(row, 5);
  l.created_at = r.real(row, 6);
  l.open = r.boolean(row, 7);
  l.max_players = static_cast<int>(r.integer(row, 8));
  l.players = static_cast<int>(r.integer(row, 9));
  l.roster = parse_json(r.text(row, 10), Json::array());
  l.match_state = r.text(row, 11);
  l.closed_at = r.real(row, 12);
  // The instance row may be serving another lobby by the time a closed one is read, so host and
  // port are filled only while this one is open.
  if (l.open) {
    l.host = r.text(row, 13);
    l.port = static_cast<int>(r.integer(row, 14));
  }
  return l;
}

// _with returns whatever its operation returns, either a bare StoreStatus or a Stored of
// something. The constexpr test is needed because the second form would not compile for the bare
// status.
template <typename R>
R failed() {
  if constexpr (std::is_same_v<R, StoreStatus>) return StoreStatus::FAILED;
  else return R{StoreStatus::FAILED, {}};
}

}  // namespace

// BEGIN now; ROLLBACK unless committed.
class PostgresStore::Transaction {
 public:
  // The result of BEGIN is kept, and callers must test ok() before going on. Without a transaction
  // each later statement would commit by itself.
  explicit Transaction(PgConnection& c) : _c(c), _begin(c.exec_script("BEGIN")) {}
  ~Transaction() {
    // Callers lean on this for every early return, including the expected ones such as CONFLICT
    // and NOT_FOUND. If BEGIN failed there is nothing to undo.
    if (_begin.ok() && !_done) _c.exec_script("ROLLBACK");
  }
  bool ok() const { return _begin.ok(); }
  const PgResult& begin() const { return _begin; }
  PgResult commit() {
    // Set before the COMMIT is sent, so the destructor sends no ROLLBACK after it, whether the
    // commit succeeds or fails.
    _done = true;
    return _c.exec_script("COMMIT");
  }

 private:
  PgConnection& _c;
  PgResult _begin;
  bool _done = false;
};

std::unique_ptr<PostgresStore> PostgresStore::open(const std::string& url, int pool_size, std::string& error) {
  std::unique_ptr<PgPool> pool = PgPool::open(url, pool_size, error);
  if (!pool) {
    error = "cannot connect to the database: " + error;
    return nullptr;
  }
  std::unique_ptr<PostgresStore> store(new PostgresStore(std::move(pool)));
  // A store leaves this function only with its schema at this build's version. On failure the
  // unique_ptr destroys the store and, with it, the pool.
  if (!store->_migrate(error)) return nullptr;
  return store;
}

// The whole migration is one transaction. PostgreSQL rolls back table definitions like any other
// change, so a step that fails leaves both the old tables and the old version number.
bool PostgresStore::_migrate(std::string& error) {
  PgPool::Lease c = _pool->acquire(error);
  if (!c) return false;
  const std::string where = _pool->location();
  // Declared after the lease, so it is destroyed first and its ROLLBACK still has the connection.
  Transaction tx(*c);
  auto fail = [&](const std::string& why, const PgResult& r) {
    error = why + " " + where + ": " + r.error();
    return false;
  };
  if (!tx.ok()) return fail("cannot use", tx.begin());
  // Every step below waits here while another process migrates, and then sees its work.
  if (PgResult r = c->exec(SCHEMA_LOCK); !r.ok()) return fail("cannot lock the schema of", r);
  // The advisory lock belongs to the transaction and ends with it, on commit and on rollback
  // alike, so no path has to release it.
  if (PgResult r = c->exec_script("CREATE TABLE IF NOT EXISTS flink_schema (version INTEGER NOT NULL)"); !r.ok())
    return fail("cannot create the schema table in", r);
  PgResult v = c->exec("SELECT version FROM flink_schema");
  if (!v.ok()) return fail("cannot read the schema version of", v);
  // No row means a database that has never been migrated. The row is inserted below because the
  // closing UPDATE changes an existing row and would otherwise record nothing.
  int version = v.rows() > 0 ? static_cast<int>(v.integer(0, 0)) : 0;
  if (v.rows() == 0) {
    if (PgResult r = c->exec("INSERT INTO flink_schema (version) VALUES (0)"); !r.ok())
      return fail("cannot start the schema of", r);
  }
  // An older build stops here rather than work on tables it does not know.
  if (version > SCHEMA_VERSION) {
    error = strfmt("%s has schema %d, newer than this build's %d", where.c_str(), version, SCHEMA_VERSION);
    return false;
  }
  // A new database starts at 0, runs MIGRATIONS[0] and leaves the loop with version 1. One that is
  // up to date skips the loop.
  for (; version < SCHEMA_VERSION; ++version) {
    if (PgResult r = c->exec_script(MIGRATIONS[version]); !r.ok())
      return fail(strfmt("cannot migrate to schema %d:", version + 1), r);
  }
  // `version` equals SCHEMA_VERSION here. With no step to run, this writes the same number again.
  if (PgResult r = c->exec("UPDATE flink_schema SET version = $1", PgParams()(version)); !r.ok())
    return fail("cannot record the schema version of", r);
  if (PgResult r = tx.commit(); !r.ok()) return fail("cannot commit the schema of", r);
  return true;
}

// Returns FAILED so that a caller can log and answer in one expression. It is for real errors;
// expected conflicts are answered without it and leave no log line.
StoreStatus PostgresStore::_fail(const char* what, const PgResult& r) {
  backend_log(strfmt("[store] %s failed: %s", what, r.error().c_str()));
  return StoreStatus::FAILED;
}

// Runs `op` up to four times: attempts 0, 1 and 2 may repeat, attempt 3 is final. An operation
// must therefore build its result afresh on each run and must not move from what it captured. One
// that fails on a lost connection has already logged through _fail, so the log can show a failure
// for a call that then succeeds.
template <typename Op>
auto PostgresStore::_with(const char* what, Op&& op) -> decltype(op(std::declval<PgConnection&>())) {
  using R = decltype(op(std::declval<PgConnection&>()));
  for (int attempt = 0;; ++attempt) {
    std::string error;
    // The lease lives inside the loop body, so `continue` gives it back before the next round asks
    // for one.
    PgPool::Lease c = _pool->acquire(error);
    // Failing to get a connection at all is final and is not repeated here.
    if (!c) {
      backend_log(strfmt("[store] %s failed: %s", what, error.c_str()));
      return failed<R>();
    }
    R out = op(*c);
    // The lease's end reconnects; after a database restart every pooled connection is broken.
    if (attempt < 3 && c->lost_before_any_answer()) continue;
    return out;
  }
}

// --- Settings

Stored<std::string> PostgresStore::setting(const std::string& key) {
  return _with("reading a setting", [&](PgConnection& c) -> Stored<std::string> {
    PgResult r = c.exec("SELECT value FROM settings WHERE key = $1", PgParams()(key));
    if (!r.ok()) return {_fail("reading a setting", r), {}};
    // A default Stored has the status NOT_FOUND, so `{}` is the whole answer for a missing row.
    // The other reads do the same.
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, r.text(0, 0)};
  });
}

Stored<std::string> PostgresStore::setting_once(const std::string& key, const std::string& value) {
  const StoreStatus put = _with("storing a setting", [&](PgConnection& c) {
    // An existing key is left alone and still counts as OK, because the caller wants the stored
    // value and not the news of who wrote it. If two services offer A and B and A arrives first,
    // both get A from the read below.
    PgResult r = c.exec("INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT (key) DO NOTHING",
                        PgParams()(key)(value));
    return r.ok() ? StoreStatus::OK : _fail("storing a setting", r);
  });
  if (put != StoreStatus::OK) return {put, {}};
  // This may use another connection. The insert was committed as a statement of its own, so the
  // value is visible there as well.
  return setting(key);
}

// --- Players

Stored<UserRecord> PostgresStore::user(const std::string& id) {
  return _with("reading a user", [&](PgConnection& c) -> Stored<UserRecord> {
    PgResult r = c.exec("SELECT " + USER_COLUMNS + " FROM users u WHERE u.id = $1", PgParams()(id));
    if (!r.ok()) return {_fail("reading a user", r), {}};
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, read_user(r, 0)};
  });
}

Stored<UserRecord> PostgresStore::user_by_device(const std::string& device_key) {
  return _with("reading a user", [&](PgConnection& c) -> Stored<UserRecord> {
    PgResult r = c.exec("SELECT " + USER_COLUMNS + " FROM users u WHERE u.device_key = $1", PgParams()(device_key));
    if (!r.ok()) return {_fail("reading a user", r), {}};
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, read_user(r, 0)};
  });
}

StoreStatus PostgresStore::add_user(const UserRecord& u, const std::string& device_key) {
  return _with("adding a user", [&](PgConnection& c) {
    PgResult r = c.exec(
        "INSERT INTO users (id, device_key, username, display_name, email, created_at) VALUES ($1, $2, $3, $4, $5, $6)",
        PgParams()(u.id)(device_key)(u.username)(u.display_name)(u.email)(u.created_at));
    if (r.ok()) return StoreStatus::OK;
    // The id, the device key and the username are each unique in the table, and a clash on any of
    // them looks the same here. authenticate_device tells them apart by looking the device up
    // again.
    return r.conflict() ? StoreStatus::CONFLICT : _fail("adding a user", r);
  });
}

StoreStatus PostgresStore::set_display_name(const std::string& user_id, const std::string& name) {
  return _with("renaming a user", [&](PgConnection& c) {
    PgResult r = c.exec("UPDATE users SET display_name = $1 WHERE id = $2", PgParams()(name)(user_id));
    if (!r.ok()) return _fail("renaming a user", r);
    // PostgreSQL counts the rows matched, even when the name is unchanged, so zero means that the
    // user does not exist.
    return r.affected() > 0 ? StoreStatus::OK : StoreStatus::NOT_FOUND;
  });
}

// --- Web accounts

Stored<WebAccount> PostgresStore::web_account(const std::string& email) {
  return _with("reading a web account", [&](PgConnection& c) -> Stored<WebAccount> {
    PgResult r = c.exec("SELECT email, password_hash, created_at FROM web_accounts WHERE email = $1", PgParams()(email));
    if (!r.ok()) return {_fail("reading a web account", r), {}};
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, WebAccount{r.text(0, 0), r.text(0, 1), r.real(0, 2)}};
  });
}

StoreStatus PostgresStore::add_web_account(const WebAccount& a) {
  return _with("adding a web account", [&](PgConnection& c) {
    PgResult r = c.exec("INSERT INTO web_accounts (email, password_hash, created_at) VALUES ($1, $2, $3)",
                        PgParams()(a.email)(a.password_hash)(a.created_at));
    if (r.ok()) return StoreStatus::OK;
    // The e-mail is the primary key, so of two sign-ups at the same moment one is stored and the
    // other gets CONFLICT, with no lookup beforehand.
    return r.conflict() ? StoreStatus::CONFLICT : _fail("adding a web account", r);
  });
}

// --- Link codes

StoreStatus PostgresStore::put_link_code(const std::string& user_id, const std::string& code, double expires_at,
                                         double now) {
  return _with("adding a link code", [&](PgConnection& c) {
    Transaction tx(c);
    if (!tx.ok()) return _fail("starting a transaction", tx.begin());
    // The user's former code has to go first, since user_id is unique in this table. A code that
    // expires exactly at `now` is kept unless it is the user's own, which agrees with the >= in
    // the reads below.
    PgResult drop = c.exec("DELETE FROM link_codes WHERE expires_at < $1 OR user_id = $2", PgParams()(now)(user_id));
    if (!drop.ok()) return _fail("dropping link codes", drop);
    PgResult add = c.exec("INSERT INTO link_codes (code, user_id, expires_at) VALUES ($1, $2, $3)",
                          PgParams()(code)(user_id)(expires_at));
    // Returning before the commit undoes the delete too, so after a clash the user's former code
    // still works.
    if (!add.ok()) return add.conflict() ? StoreStatus::CONFLICT : _fail("adding a link code", add);
    PgResult done = tx.commit();
    return done.ok() ? StoreStatus::OK : _fail("committing a link code", done);
  });
}

Stored<UserRecord> PostgresStore::link_code_user(const std::string& code, double now) {
  return _with("reading a link code", [&](PgConnection& c) -> Stored<UserRecord> {
    PgResult r = c.exec("SELECT " + USER_COLUMNS +
                            " FROM link_codes k JOIN users u ON u.id = k.user_id WHERE k.code = $1 AND k.expires_at >= $2",
                        PgParams()(code)(now));
    if (!r.ok()) return {_fail("reading a link code", r), {}};
    // An unknown code and an expired one both give no row, and the caller cannot tell which it
    // was.
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, read_user(r, 0)};
  });
}

// The delete hands its user_id to the update, so without a live code no user is touched. RETURNING
// reads the row after the update, and the answer already carries the new e-mail.
Stored<UserRecord> PostgresStore::redeem_link_code(const std::string& code, const std::string& email, double now) {
  return _with("using a link code", [&](PgConnection& c) -> Stored<UserRecord> {
    // One statement: of two processes redeeming the same code, the second finds it gone.
    PgResult r = c.exec(
        "WITH used AS (DELETE FROM link_codes WHERE code = $1 AND expires_at >= $2 RETURNING user_id) "
        "UPDATE users u SET email = $3 FROM used WHERE u.id = used.user_id RETURNING " + USER_COLUMNS,
        PgParams()(code)(now)(email));
    if (!r.ok()) return {_fail("using a link code", r), {}};
    if (r.rows() == 0) return {};
    return {StoreStatus::OK, read_user(r, 0)};
  });
}

// --- Fleet registry

StoreStatus PostgresStore::_close_lobby(PgConnection& c, const std::string& lobby_id, double now) {
  // Runs inside the caller's transaction, so the lobby, its seats and the instance change together
  // or not at all. `AND open` keeps the first closed_at if the lobby is closed already; that case
  // changes no row and still counts as OK.
  PgResult r = c.exec("UPDATE lobbies SET open = false, secret = '', closed_at = $1 WHERE id = $2 AND open",
                      PgParams()(now)(lobby_id));
  if (!r.ok()) return _fail("closing a lobby", r);
  // Seats are deleted even when the update above found the lobby closed, so none outlives it.
  PgResult seats = c.exec("DELETE FROM seats WHERE lobby_id = $1", PgParams()(lobby_id));
  return seats.ok() ? StoreStatus::OK : _fail("freeing a lobby's seats", seats);
}

// The comparison is strict: with `before` at 970 an instance last seen at 970.0 stays and one at
// 969.9 goes. The final SELECT never reads `closed` or `freed`, but PostgreSQL runs data-changing
// WITH parts to completion all the same.
Stored<std::vector<ForgottenInstance>> PostgresStore::forget_instances_before(double before, double now) {
  return _with("forgetting instances", [&](PgConnection& c) -> Stored<std::vector<ForgottenInstance>> {
    // One statement: an instance whose heartbeat committed meanwhile no longer matches, and
    // of two processes forgetting the same instance only one sees it.
    PgResult r = c.exec(
        "WITH gone AS (DELETE FROM instances WHERE last_seen < $1 RETURNING name, lobby_id), "
        "closed AS (UPDATE lobbies SET open = false, secret = '', closed_at = $2 "
        "           WHERE open AND id IN (SELECT lobby_id FROM gone)), "
        "freed AS (DELETE FROM seats WHERE lobby_id IN (SELECT lobby_id FROM gone)) "
        "SELECT name, COALESCE(lobby_id, '') FROM gone ORDER BY name",
        PgParams()(before)(now));
    if (!r.ok()) return {_fail("forgetting instances", r), {}};
    std::vector<ForgottenInstance> gone;
    for (int i = 0; i < r.rows(); ++i) gone.push_back({r.text(i, 0), r.text(i, 1)});
    return {StoreStatus::OK, std::move(gone)};
  });
}

Stored<int64_t> PostgresStore::instance_count() {
  return _with("counting instances", [&](PgConnection& c) -> Stored<int64_t> {
    PgResult r = c.exec("SELECT count(*) FROM instances");
    if (!r.ok()) return {_fail("counting instances", r), 0};
    // count(*) gives one row even for an empty table, so row 0 needs no check.
    return {StoreStatus::OK, r.integer(0, 0)};
  });
}

// Asks the pool directly and leases nothing, so reading the figures does not take a connection
// from other callers.
Store::Use PostgresStore::use() {
  const PgPool::Use u = _pool->use();
  return {u.in_use, u.open, u.max};
}

// Does the work of forget_instances_before for one name. All parts of the statement take effect
// together, so no lobby stays open on an instance that is gone.
Stored<std::string> PostgresStore::forget_instance(const std::string& name, double now) {
  return _with("forgetting an instance", [&](PgConnection& c) -> Stored<std::string> {
    PgResult r = c.exec(
        "WITH gone AS (DELETE FROM instances WHERE name = $1 RETURNING lobby_id), "
        "closed AS (UPDATE lobbies SET open = false, secret = '', closed_at = $2 "
        "           WHERE open AND id IN (SELECT lobby_id FROM gone)), "
        "freed AS (DELETE FROM seats WHERE lobby_id IN (SELECT lobby_id FROM gone)) "
        "SELECT COALESCE(lobby_id, '') FROM gone",
        PgParams()(name)(now));
    if (!r.ok()) return {_fail("forgetting an instance", r), {}};
    // An idle instance still gives a row, with an empty lobby id, so no row at all means an
    // unknown name.
    if (r.rows() == 0) return {StoreStatus::NOT_FOUND, {}};
    return {StoreStatus::OK, r.text(0, 0)};
  });
}

Stored<std::string> PostgresStore::register_instance(const InstanceRecord& in, double now) {
  return _with("registering an instance", [&](PgConnection& c) -> Stored<std::string> {
    Transaction tx(c);
    if (!tx.ok()) return {_fail("starting a transaction", tx.begin()), {}};
    // FOR UPDATE makes a heartbeat, claim or release of this instance wait for the commit. For a
    // new name there is no row to lock, and ON CONFLICT below settles two first registrations at
    // once.
    PgResult held = c.exec("SELECT COALESCE(lobby_id, '') FROM instances WHERE name = $1 FOR UPDATE", PgParams()(in.name));
    if (!held.ok()) return {_fail("reading an instance", held), {}};
    const std::string lobby_id = held.text(0, 0);
    // The old lobby must be closed before the upsert clears lobby_id, which is the instance's only
    // link to it.
    if (!lobby_id.empty() && _close_lobby(c, lobby_id, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
    // Both times come from `now`, not from the record passed in. claimed_at is not among the
    // updated columns, so an instance that registers again keeps its place in the order of claims,
    // while a new one starts at 0.
    PgResult up = c.exec(
        "INSERT INTO instances (name, host, port, version, registered_at, last_seen, lobby_id) "
        "VALUES ($1, $2, $3, $4, $5, $6, NULL) "
        "ON CONFLICT (name) DO UPDATE SET host = excluded.host, port = excluded.port, version = excluded.version, "
        "registered_at = excluded.registered_at, last_seen = excluded.last_seen, lobby_id = NULL",
        PgParams()(in.name)(in.host)(in.port)(in.version)(now)(now));
    if (!up.ok()) return {_fail("registering an instance", up), {}};
    if (PgResult done = tx.commit(); !done.ok()) return {_fail("committing an instance", done), {}};
    return {StoreStatus::OK, lobby_id};
  });
}

Stored<HeartbeatView> PostgresStore::heartbeat(const std::string& name, double now, const Json& roster,
                                               const std::string& match_state) {
  return _with("filing a heartbeat", [&](PgConnection& c) -> Stored<HeartbeatView> {
    Transaction tx(c);
    if (!tx.ok()) return {_fail("starting a transaction", tx.begin()), {}};
    // The update locks the instance: a release or claim on another process is either done
    // (and seen here) or waits for this heartbeat.
    PgResult seen = c.exec(
        "UPDATE instances SET last_seen = $2 WHERE name = $1 "
        "RETURNING name, host, port, version, registered_at, COALESCE(lobby_id, '')",
        PgParams()(name)(now));
    if (!seen.ok()) return {_fail("marking an instance seen", seen), {}};
    // An unknown instance changes no row and gets NOT_FOUND; a heartbeat never creates one.
    if (seen.rows() == 0) return {};
    HeartbeatView view;
    view.instance = {seen.text(0, 0), seen.text(0, 1), static_cast<int>(seen.integer(0, 2)), seen.text(0, 3),
                     seen.real(0, 4), now, seen.text(0, 5)};
    // For an idle instance the roster and match state are ignored, and the view's lobby keeps its
    // empty id.
    if (!view.instance.lobby_id.empty()) {
      // One text serves both statements below, so the seats given up match the roster that was
      // filed. It must be a JSON array: json_array_elements raises an error for anything else, and
      // then the whole heartbeat is undone, last_seen included.
      const std::string roster_text = json_text(roster);
      PgResult file = c.exec("UPDATE lobbies SET players = $1, roster = $2, match_state = $3 WHERE id = $4 AND open",
                             PgParams()(static_cast<int64_t>(roster.size()))(roster_text)(match_state)(view.instance.lobby_id));
      if (!file.ok()) return {_fail("filing a roster", file), {}};
      // A seat only bridges the time until the player shows up. With seats held by u1 and u3 and a
      // roster of u1 and u2, the seat of u1 goes and u3 keeps theirs.
      PgResult arrived = c.exec(
          "DELETE FROM seats WHERE lobby_id = $1 AND user_id IN "
          "(SELECT p->>'user_id' FROM json_array_elements($2::json) p)",
          PgParams()(view.instance.lobby_id)(roster_text));
      if (!arrived.ok()) return {_fail("freeing seats", arrived), {}};
      // Read in the same transaction, so it shows the roster just filed. It asks for no lock,
      // since the update above has already locked an open lobby's row.
      Stored<LobbyRecord> l = _lobby(c, view.instance.lobby_id, false);
      if (l.status == StoreStatus::FAILED) return {StoreStatus::FAILED, {}};
      if (l.ok()) view.lobby = std::move(l.value);
    }
    if (PgResult done = tx.commit(); !done.ok()) return {_fail("committing a heartbeat", done), {}};
    return {StoreStatus::OK, std::move(view)};
  });
}

Stored<std::string> PostgresStore::release_instance(const std::string& name, double now) {
  return _with("releasing an instance", [&](PgConnection& c) -> Stored<std::string> {
    Transaction tx(c);
    if (!tx.ok()) return {_fail("starting a transaction", tx.begin()), {}};
    // Locks the row so that the lobby id read here is still the instance's lobby when it is closed
    // and cleared below.
    PgResult held = c.exec("SELECT COALESCE(lobby_id, '') FROM instances WHERE name = $1 FOR UPDATE", PgParams()(name));
    if (!held.ok()) return {_fail("reading an instance", held), {}};
    if (held.rows() == 0) return {};
    const std::string lobby_id = held.text(0, 0);
    // An instance that is idle already has nothing to change. The call still succeeds, with an
    // empty id, so releasing twice does no harm.
    if (!lobby_id.empty()) {
      if (_close_lobby(c, lobby_id, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
      PgResult idle = c.exec("UPDATE instances SET lobby_id = NULL WHERE name = $1", PgParams()(name));
      if (!idle.ok()) return {_fail("releasing an instance", idle), {}};
    }
    if (PgResult done = tx.commit(); !done.ok()) return {_fail("committing a release", done), {}};
    return {StoreStatus::OK, lobby_id};
  });
}

// --- Lobbies

Stored<LobbyRecord> PostgresStore::_lobby(PgConnection& c, const std::string& id, bool lock) {
  // The LEFT JOIN still finds a lobby whose instance has been forgotten; COALESCE then gives an
  // empty host and port 0. The lock names `l` alone because PostgreSQL refuses FOR UPDATE on the
  // optional side of an outer join. It lasts as long as the caller's transaction.
  PgResult r = c.exec("SELECT " + LOBBY_COLUMNS + " FROM lobbies l LEFT JOIN instances i ON i.name = l.instance " +
                          "WHERE l.id = $1" + (lock ? " FOR UPDATE OF l" : ""),
                      PgParams()(id));
  if (!r.ok()) return {_fail("reading a lobby", r), {}};
  if (r.rows() == 0) return {};
  return {StoreStatus::OK, read_lobby(r, 0)};
}

Stored<LobbyRecord> PostgresStore::lobby(const std::string& id) {
  // No lock is asked for: outside a transaction it would end with the statement.
  return _with("reading a lobby", [&](PgConnection& c) { return _lobby(c, id, false); });
}

Stored<LobbyRecord> PostgresStore::add_lobby_on_idle_instance(const LobbyRecord& lobby, double alive_since,
                                                              double seat_until) {
  return _with("adding a lobby", [&](PgConnection& c) -> Stored<LobbyRecord> {
    Transaction tx(c);
    if (!tx.ok()) return {_fail("starting a transaction", tx.begin()), {}};
    // The idle instance is locked until the commit. A process that picked the same one waits,
    // finds it no longer idle, and takes the next.
    PgResult claim = c.exec(
        "WITH pick AS (SELECT name FROM instances WHERE lobby_id IS NULL AND last_seen >= $3 "
        "              ORDER BY claimed_at, name LIMIT 1 FOR UPDATE) "
        "UPDATE instances i SET lobby_id = $1, claimed_at = $2 FROM pick WHERE i.name = pick.name AND i.lobby_id IS NULL "
        "RETURNING i.name",
        PgParams()(lobby.id)(lobby.created_at)(alive_since));
    if (!claim.ok()) return {_fail("claiming an instance", claim), {}};
    // Nothing idle has been seen since alive_since. The answer is NOT_FOUND and no lobby is
    // written.
    if (claim.rows() == 0) return {};
    // The instance's name comes from the claim; the `instance` field of the record passed in is
    // not read. The claim could store the lobby's id before this row exists because
    // instances.lobby_id has no foreign key. The seat below does have one, so it must come after.
    PgResult add = c.exec(
        "INSERT INTO lobbies (id, name, config, secret, instance, creator, created_at, open, max_players) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, true, $8)",
        PgParams()(lobby.id)(lobby.name)(json_text(lobby.config))(lobby.secret)(claim.text(0, 0))(lobby.creator)(
            lobby.created_at)(lobby.max_players));
    // A return here also rolls back the claim, so the instance is idle again.
    if (!add.ok()) return {add.conflict() ? StoreStatus::CONFLICT : _fail("adding a lobby", add), {}};
    // user_id is the table's primary key, so a player has one seat at most. If the creator holds
    // one elsewhere, this moves it here.
    PgResult seat = c.exec(
        "INSERT INTO seats (user_id, lobby_id, expires_at) VALUES ($1, $2, $3) "
        "ON CONFLICT (user_id) DO UPDATE SET lobby_id = excluded.lobby_id, expires_at = excluded.expires_at",
        PgParams()(lobby.creator)(lobby.id)(seat_until));
    if (!seat.ok()) return {_fail("holding a seat", seat), {}};
    // Reads the new row back through the join, which is where the host and port come from.
    Stored<LobbyRecord> made = _lobby(c, lobby.id, false);
    if (!made.ok()) return made;
    if (PgResult done = tx.commit(); !done.ok()) return {_fail("committing a lobby", done), {}};
    return made;
  });
}

Stored<std::vector<LobbyRecord>> PostgresStore::open_lobbies(double now) {
  return _with("listing lobbies", [&](PgConnection& c) -> Stored<std::vector<LobbyRecord>> {
    // The join asks for both the name and the lobby id, so a lobby is listed only while its
    // instance still points back at it. Expired seats stay in the table until something deletes
    // them, hence the time test in the count.
    PgResult r = c.exec("SELECT " + LOBBY_COLUMNS +
                            ", (SELECT count(*) FROM seats s WHERE s.lobby_id = l.id AND s.expires_at >= $1), "
                            "i.last_seen FROM lobbies l JOIN instances i ON i.name = l.instance AND i.lobby_id = l.id "
                            "WHERE l.open ORDER BY l.created_at, l.id",
                        PgParams()(now));
    if (!r.ok()) return {_fail("listing lobbies", r), {}};
    std::vector<LobbyRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
      out.push_back(read_lobby(r, i));
      // Columns 15 and 16 follow the fifteen of LOBBY_COLUMNS. The other reads of a lobby do not
      // select them and leave both fields at 0.
      out.back().seats_held = static_cast<int>(r.integer(i, 15));
      out.back().instance_seen = r.real(i, 16);
    }
    return {StoreStatus::OK, std::move(out)};
  });
}

// Locks the lobby, counts its places, then writes the seat, all in one transaction. Two players
// after the last place go through one by one, and the second finds it taken.
Stored<LobbyRecord> PostgresStore::take_seat(const std::string& lobby_id, const std::string& user_id, double until,
                                             double now) {
  return _with("taking a seat", [&](PgConnection& c) -> Stored<LobbyRecord> {
    Transaction tx(c);
    if (!tx.ok()) return {_fail("starting a transaction", tx.begin()), {}};
    // Seats are added only under the lobby's lock, so the count below stays true until the
    // commit; seats that move elsewhere meanwhile only make room.
    Stored<LobbyRecord> found = _lobby(c, lobby_id, true);
    if (found.status == StoreStatus::FAILED) return found;
    // Closing a lobby updates its row and so waits for the lock held here. A lobby seen open stays
    // open until the commit.
    if (!found.ok() || !found.value.open) return {};
    const LobbyRecord& l = found.value;
    if (roster_has(l.roster, user_id)) {
      // Back in a yard the player is in already: no seat here, none elsewhere.
      PgResult drop = c.exec("DELETE FROM seats WHERE user_id = $1", PgParams()(user_id));
      if (!drop.ok()) return {_fail("freeing a seat", drop), {}};
    } else {
      // The player's own seat is left out, so that asking again in a full yard renews the seat
      // instead of being refused.
      PgResult held = c.exec("SELECT user_id FROM seats WHERE lobby_id = $1 AND expires_at >= $2 AND user_id <> $3",
                             PgParams()(lobby_id)(now)(user_id));
      if (!held.ok()) return {_fail("counting seats", held), {}};
      int taken = static_cast<int>(l.roster.size());
      // A holder the roster already shows counts once. With max_players at 16, a roster of 13 and
      // three held seats, one of them for a player on the roster, `taken` is 15 and this player
      // gets the last place; the next one is refused.
      for (int i = 0; i < held.rows(); ++i) taken += roster_has(l.roster, held.text(i, 0)) ? 0 : 1;
      // Nothing has been written yet, so a seat the player holds in another yard remains.
      if (taken >= l.max_players) return {StoreStatus::CONFLICT, {}};
      PgResult seat = c.exec(
          "INSERT INTO seats (user_id, lobby_id, expires_at) VALUES ($1, $2, $3) "
          "ON CONFLICT (user_id) DO UPDATE SET lobby_id = excluded.lobby_id, expires_at = excluded.expires_at",
          PgParams()(user_id)(lobby_id)(until));
      if (!seat.ok()) return {_fail("holding a seat", seat), {}};
    }
    if (PgResult done = tx.commit(); !done.ok()) return {_fail("committing a seat", done), {}};
    // This is the lobby as read under the lock; seats_held is not filled in.
    return found;
  });
}

// --- Match reports

StoreStatus PostgresStore::add_match(const MatchRecord& m) {
  return _with("adding a match", [&](PgConnection& c) {
    PgResult r = c.exec(
        "INSERT INTO matches (id, lobby_id, lobby_name, instance, reported_at, report) VALUES ($1, $2, $3, $4, $5, $6)",
        PgParams()(m.id)(m.lobby_id)(m.lobby_name)(m.instance)(m.reported_at)(json_text(m.report)));
    if (r.ok()) return StoreStatus::OK;
    // A second report with the same id gets CONFLICT and the first stays as it was.
    return r.conflict() ? StoreStatus::CONFLICT : _fail("adding a match", r);
  });
}

Stored<std::vector<MatchRecord>> PostgresStore::recent_matches(int limit) {
  return _with("listing matches", [&](PgConnection& c) -> Stored<std::vector<MatchRecord>> {
    // seq grows with each insert, so of reports with equal times the later one comes first.
    // PostgreSQL rejects a negative LIMIT, which would come back as FAILED.
    PgResult r = c.exec(
        "SELECT id, lobby_id, lobby_name, instance, reported_at, report FROM matches "
        "ORDER BY reported_at DESC, seq DESC LIMIT $1",
        PgParams()(limit));
    if (!r.ok()) return {_fail("listing matches", r), {}};
    std::vector<MatchRecord> out;
    // A report that does not parse shows as an empty object and does not cost the rest of the
    // list.
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.real(i, 4),
                     parse_json(r.text(i, 5), Json::object())});
    return {StoreStatus::OK, std::move(out)};
  });
}

}  // namespace flink::backend
