/*
 * Keeps users, web accounts, link codes, instances, lobbies, seats and match reports in one SQLite
 * file over a single connection. Opening checks the file, switches it to WAL and migrates it; if
 * the folder takes no writes, the file is served as it stands. Each data operation takes the
 * store's mutex, then runs cached prepared statements, inside an immediate transaction when
 * several statements must hold together. The underscore helpers take no lock and open no
 * transaction of their own, so they rely on the caller for both. Results carry a status, and a
 * transaction left without a commit rolls back, so an early return undoes its partial work.
 */
#include "store_sqlite.h"

#include "backend_log.h"

#include <sqlite3.h>
#include <algorithm>
#include <ctime>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdint>
#include <thread>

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
  created_at REAL NOT NULL);
CREATE TABLE web_accounts (
  email TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL,
  created_at REAL NOT NULL);
CREATE TABLE link_codes (
  code TEXT PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE REFERENCES users(id),
  expires_at REAL NOT NULL);
CREATE TABLE instances (
  name TEXT PRIMARY KEY,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  version TEXT NOT NULL,
  registered_at REAL NOT NULL,
  last_seen REAL NOT NULL,
  claimed_at REAL NOT NULL DEFAULT 0,
  lobby_id TEXT);
CREATE INDEX instances_by_lobby ON instances(lobby_id);
CREATE TABLE lobbies (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  config TEXT NOT NULL,
  secret TEXT NOT NULL,
  instance TEXT NOT NULL,
  creator TEXT NOT NULL,
  created_at REAL NOT NULL,
  open INTEGER NOT NULL,
  max_players INTEGER NOT NULL,
  players INTEGER NOT NULL DEFAULT 0,
  roster TEXT NOT NULL DEFAULT '[]',
  match_state TEXT NOT NULL DEFAULT '',
  closed_at REAL NOT NULL DEFAULT 0);
CREATE INDEX lobbies_open ON lobbies(open, created_at);
CREATE TABLE matches (
  id TEXT PRIMARY KEY,
  lobby_id TEXT NOT NULL,
  lobby_name TEXT NOT NULL,
  instance TEXT NOT NULL,
  reported_at REAL NOT NULL,
  report TEXT NOT NULL);
CREATE INDEX matches_recent ON matches(reported_at);
)sql",
    R"sql(
CREATE TABLE seats (
  user_id TEXT PRIMARY KEY,
  lobby_id TEXT NOT NULL REFERENCES lobbies(id),
  expires_at REAL NOT NULL);
CREATE INDEX seats_by_lobby ON seats(lobby_id, expires_at);
CREATE INDEX instances_seen ON instances(last_seen);
)sql",
};
// Ties the list to the version number: adding an entry without raising SCHEMA_VERSION, or the
// reverse, stops the build instead of leaving a step unrun or reading past the end of the array.
static_assert(sizeof MIGRATIONS / sizeof MIGRATIONS[0] == SqliteStore::SCHEMA_VERSION);

// Compact output on one line. Bytes that are not valid UTF-8 are replaced rather than thrown on,
// so a player name with broken text cannot abort a heartbeat or a match report.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Parses without exceptions. Text that is not JSON gives the fallback, so one bad column does not
// make a whole listing fail; text that parses to another kind of value is returned as it is, not
// replaced.
Json parse_json(const std::string& text, Json fallback) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// The order is a contract with read_user, which reads by position: a column added or moved here
// must be moved there too.
const char* const USER_COLUMNS = "id, username, display_name, email, created_at";
// Read by position in read_lobby, as columns 0 to 14. The prefixes oblige each query using this
// list to name lobbies as l and instances as i.
const char* const LOBBY_COLUMNS =
    "l.id, l.name, l.config, l.secret, l.instance, l.creator, l.created_at, l.open, l.max_players, l.players, "
    "l.roster, l.match_state, l.closed_at, i.host, i.port";
// The seats held in lobby l at the first bound time.
const char* const SEATS_HELD = "(SELECT count(*) FROM seats s WHERE s.lobby_id = l.id AND s.expires_at >= ?)";

}  // namespace

// One prepared statement; values are bound in order, from 1. Statements are prepared once per
// text and kept by the store (reset and unbound after each use); a text already in use by an
// enclosing statement gets a fresh one of its own.
class SqliteStore::Statement {
 public:
  // Ends in one of three ways. A free cached statement is borrowed and marked busy; a text not yet
  // cached is prepared and kept; a text whose cached statement is busy gets a private one, which
  // the destructor finalizes. If preparing fails, the statement pointer stays null, binds do
  // nothing and failed() is true, so callers need no separate check after construction.
  Statement(SqliteStore& store, const std::string& sql) {
    Cached& c = store._statements[sql];
    if (c.st && !c.busy) {
      _st = c.st;
      _cached = &c;
      c.busy = true;
      return;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(store._db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      _rc = SQLITE_ERROR;
      sqlite3_finalize(st);
      return;
    }
    _st = st;
    if (!c.st) {
      c.st = st;
      c.busy = true;
      _cached = &c;
    }
  }
  ~Statement() {
    if (_cached) {
      // The reset ends the statement's hold on the database; a SELECT left half read would keep
      // its read snapshot open. Clearing the bindings drops the copied values, so the next user of
      // the same text starts with no old parameters.
      sqlite3_reset(_st);
      sqlite3_clear_bindings(_st);
      _cached->busy = false;
    } else {
      sqlite3_finalize(_st);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of json_text()
  // may be gone before the statement runs. The length is passed explicitly, and an empty string is
  // stored as empty text, not as NULL. Positions only count up, so each Statement object is bound
  // once, in the order of its question marks.
  Statement& bind(const std::string& v) {
    if (_st) sqlite3_bind_text(_st, ++_i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(double v) {
    if (_st) sqlite3_bind_double(_st, ++_i, v);
    return *this;
  }
  Statement& bind(int64_t v) {
    if (_st) sqlite3_bind_int64(_st, ++_i, v);
    return *this;
  }
  // Without this overload an int argument would be ambiguous between the double and the int64_t
  // versions.
  Statement& bind(int v) { return bind(static_cast<int64_t>(v)); }

  // True while a row is there; false when done or failed (see failed(), conflict()).
  bool row() {
    if (!_st || failed()) return false;
    _rc = sqlite3_step(_st);
    return _rc == SQLITE_ROW;
  }
  // Runs a statement that yields no rows; true when it completed.
  bool run() {
    // The result of row() is not needed, since the step's code is kept in _rc. A statement that
    // returns a row counts as not completed here, so those with RETURNING go through row()
    // instead.
    row();
    return _rc == SQLITE_DONE;
  }
  bool failed() const { return !_st || (_rc != SQLITE_OK && _rc != SQLITE_ROW && _rc != SQLITE_DONE); }
  // The low byte is the primary result code, so this also matches the extended codes for unique,
  // primary key and foreign key violations. Callers use it to tell a duplicate from a storage
  // failure.
  bool conflict() const { return (_rc & 0xff) == SQLITE_CONSTRAINT; }

  std::string text(int col) const {
    // The text must be fetched before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then reports the size of the converted form. SQL NULL becomes an empty
    // string.
    const unsigned char* t = sqlite3_column_text(_st, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(_st, col)))
             : std::string();
  }
  double real(int col) const { return sqlite3_column_double(_st, col); }
  int64_t integer(int col) const { return sqlite3_column_int64(_st, col); }

 private:
  sqlite3_stmt* _st = nullptr;
  Cached* _cached = nullptr;
  int _i = 0;
  int _rc = SQLITE_OK;
};

// Rolls back unless committed.
class SqliteStore::Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout. What is then read
  // inside cannot be changed by another process before the commit, and a later write cannot fail
  // because someone else wrote after the read. Declare it before the statements it covers: they
  // are then destroyed, and so reset, before a rollback runs.
  explicit Transaction(SqliteStore& s) : _s(s) { _ok = _s._exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (_ok && !_done) _s._exec("ROLLBACK");
  }
  bool ok() const { return _ok; }
  bool commit() {
    _done = true;
    return _s._exec("COMMIT");
  }

 private:
  SqliteStore& _s;
  bool _ok = false;
  bool _done = false;
};

namespace {

// Here c is the index of the first user column, for a query that puts other columns before
// USER_COLUMNS.
UserRecord read_user(const auto& st, int c = 0) {
  UserRecord u;
  u.id = st.text(c);
  u.username = st.text(c + 1);
  u.display_name = st.text(c + 2);
  u.email = st.text(c + 3);
  u.created_at = st.real(c + 4);
  return u;
}

LobbyRecord read_lobby(const auto& st) {
  LobbyRecord l;
  l.id = st.text(0);
  l.name = st.text(1);
  l.config = parse_json(st.text(2), Json::object());
  l.secret = st.text(3);
  l.instance = st.text(4);
  l.creator = st.text(5);
  l.created_at = st.real(6);
  l.open = st.integer(7) != 0;
  l.max_players = static_cast<int>(st.integer(8));
  l.players = static_cast<int>(st.integer(9));
  l.roster = parse_json(st.text(10), Json::array());
  l.match_state = st.text(11);
  l.closed_at = st.real(12);
  // The address is filled in only while the lobby is open. After it closes, the joined instance
  // may already be running another lobby, and its host and port would send players to the wrong
  // one.
  if (l.open) {
    l.host = st.text(13);
    l.port = static_cast<int>(st.integer(14));
  }
  return l;
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, std::string& error) {
  // SQLite takes an empty file for a new database; here it is more likely a store that lost its
  // contents, and making a fresh one over it would hide that every account is gone.
  // Another service creating the same file right now leaves it empty for a moment: an empty
  // file touched within the last seconds is waited for; one that stays empty is refused.
  for (int waited_ms = 0;; waited_ms += 20) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0) break;
    // The age test refuses an old empty file at once: one last touched 8 seconds ago fails on the
    // first pass, one touched a second ago is polled every 20 ms. The second limit stops after
    // about 10 seconds even if something keeps touching the file. A missing path, or one that is
    // not a regular file, has left the loop already.
    if (std::difftime(std::time(nullptr), st.st_mtime) > 5.0 || waited_ms >= 10000) {
      error = path + " exists but is empty; refusing to start a fresh store over it (move it away to start afresh)";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::unique_ptr<SqliteStore> store = _open_writable(path, error);
  if (store) return store;
  // A folder that takes no writes (a full disk, a read-only folder) must not pass for a damaged
  // store: name the cause, and serve what the file holds when it needs no migration.
  const std::string cause = write_problem(path);
  // An empty cause means the folder accepts writes, so the reason already set by _open_writable is
  // the real one and is left in error.
  if (cause.empty()) return nullptr;
  struct stat st {};
  // With no file there is nothing to serve, so the read-only fallback is tried only for a store
  // that exists.
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot create " + path + ": " + cause;
    return nullptr;
  }
  std::string why;
  store = _open_unwritable(path, why);
  if (!store) {
    error = "cannot open " + path + ": " + cause + (why.empty() ? "" : " (" + why + ")");
    return nullptr;
  }
  backend_log("[store] " + path + ": " + cause + "; serving what it holds, every change fails until that is fixed");
  return store;
}

std::string SqliteStore::write_problem(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The folder part of the path: "data/store.db" gives "data", "/store.db" gives "/", and a bare
  // "store.db" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // The journal files are made beside the database: a probe file there of their size.
  const std::string probe = path + ".write-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return dir + " takes no new files (" + std::strerror(errno) + ")";
  const std::string block(64 * 1024, '\0');
  // Each errno is saved right after its call, because the later fsync, close and unlink may
  // overwrite it. The fsync is part of the test: some file systems accept a write into memory and
  // report the missing space only when it is flushed.
  const ssize_t written = ::write(fd, block.data(), block.size());
  const int write_errno = errno;
  const bool synced = written == static_cast<ssize_t>(block.size()) && ::fsync(fd) == 0;
  const int sync_errno = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  // A short write sets no errno, so it is reported as a full disk; only a negative result has an
  // error code of its own.
  if (written != static_cast<ssize_t>(block.size()))
    return dir + " takes no writes (" + std::strerror(written < 0 ? write_errno : ENOSPC) + ")";
  if (!synced) return dir + " takes no writes (" + std::strerror(sync_errno) + ")";
  return {};
}

// Tries twice: first read-write with exclusive locking, which can still read a write-ahead log,
// then read-only on the bare file. A failed try closes its connection before the next one starts.
// On failure why holds the last reason found, or stays empty when SQLite could not open the file
// at all.
std::unique_ptr<SqliteStore> SqliteStore::_open_unwritable(const std::string& path, std::string& why) {
  // Exclusive locking keeps the write-ahead log's index in memory: no -shm file is needed, so a
  // full disk still reads (this process is then the file's only user).
  for (const bool read_only : {false, true}) {
    std::string uri = "file:" + path;
    if (read_only) {
      // Nothing can be written here: the file is taken as it is, which is only safe when no
      // write-ahead log with changes lies beside it.
      struct stat wal {};
      if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
        why = "its write-ahead log holds changes that cannot be merged now";
        return nullptr;
      }
      uri += "?mode=ro&immutable=1";
    }
    sqlite3* db = nullptr;
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    sqlite3_busy_timeout(db, 5000);
    // From here the store owns the connection, so each early exit below closes it through the
    // destructor.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
    if (!read_only && !store->_exec("PRAGMA locking_mode=EXCLUSIVE")) continue;
    std::string check_error;
    if (!store->_check(check_error)) {
      why = check_error;
      continue;
    }
    int version = -1;
    {
      Statement v(*store, "PRAGMA user_version");
      if (v.row()) version = static_cast<int>(v.integer(0));
    }
    // Returns instead of trying the next mode, because the schema version will not get better by
    // reopening and a migration would have to write. The initial -1 tells an unreadable version
    // from a real one, which is 0 for a database never migrated.
    if (version != SCHEMA_VERSION) {
      why = version < 0 ? std::string("cannot read its schema")
                        : strfmt("schema %d needs migrating to %d, which writes", version, SCHEMA_VERSION);
      return nullptr;
    }
    why.clear();
    return store;
  }
  return nullptr;
}

std::unique_ptr<SqliteStore> SqliteStore::_open_writable(const std::string& path, std::string& error) {
  // Created readable by its owner only: it holds the session-signing secret. The journal
  // files take the database file's permissions.
  const mode_t old_mask = umask(077);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  umask(old_mask);
  if (rc != SQLITE_OK) {
    // The message is read before the close that frees it. SQLite usually hands back a connection
    // even when opening fails, and that must be closed too; db is null only when it could not
    // allocate one, and the text then comes from the result code.
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  // Only ever tightened: an operator's read-only file stays read-only.
  struct stat st {};
  // Group and other bits are dropped and the owner's are kept: 0644 becomes 0600, and 0444 becomes
  // 0400, still without write permission.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(path.c_str(), st.st_mode & 0700);
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
  // The check comes first, so that a damaged file is reported before any migration writes to it.
  if (!store->_check(error) || !store->_migrate(error)) return nullptr;
  return store;
}

bool SqliteStore::_check(std::string& error) {
  // A damaged page is found now, with one line, rather than as "storage error" on every call.
  Statement check(*this, "PRAGMA quick_check");
  if (!check.row()) {
    error = "cannot check " + _path + ": " + sqlite3_errmsg(_db);
    return false;
  }
  // A healthy file yields the single row "ok"; otherwise the first row describes the damage. It
  // may span several lines and be long, so it is flattened and cut to 200 characters to stay a
  // one-line reason.
  if (std::string verdict = check.text(0); verdict != "ok") {
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    error = _path + " is damaged (quick_check: " + verdict.substr(0, 200) + ")";
    return false;
  }
  return true;
}

SqliteStore::~SqliteStore() {
  // Statements go before the connection: sqlite3_close refuses to close while any prepared
  // statement remains, and the connection would leak.
  for (auto& [sql, cached] : _statements) sqlite3_finalize(cached.st);
  sqlite3_close(_db);
}

// Runs every statement in the text, one after the other, which lets a migration be a whole script.
// It stops at the first failure and logs it; the statements before it stay in force unless a
// surrounding transaction rolls back.
bool SqliteStore::_exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  backend_log(strfmt("[store] %s", msg ? msg : "statement failed"));
  sqlite3_free(msg);
  return false;
}

// Reads the connection's latest error, so it must be called before any other SQLite call. In a
// return expression it runs before the local Transaction is destroyed, so the rollback cannot
// replace the message.
StoreStatus SqliteStore::_fail(const char* what) {
  backend_log(strfmt("[store] %s failed: %s", what, sqlite3_errmsg(_db)));
  return StoreStatus::FAILED;
}

bool SqliteStore::_migrate(std::string& error) {
  // WAL lets readers go on while one writer commits; NORMAL sync is safe with WAL.
  // Switching a new file takes a lock for which SQLite does not wait: a process opening the
  // same file at this moment gets "locked" at once, so it tries again for a few seconds.
  for (int attempt = 0;; ++attempt) {
    Statement wal(*this, "PRAGMA journal_mode=WAL");
    if (wal.row() && wal.text(0) == "wal") break;
    // Only "busy" is worth another try; any other error gives up at once. With 500 pauses of 10 ms
    // the wait is about 5 seconds.
    if (attempt == 500 || (sqlite3_errcode(_db) & 0xff) != SQLITE_BUSY) {
      error = "cannot switch " + _path + " to WAL: " + sqlite3_errmsg(_db);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both settings belong to this connection, not to the file, so they are made at each open. They
  // must come before the transaction below, since SQLite ignores a change of foreign_keys inside
  // one.
  if (!_exec("PRAGMA synchronous=NORMAL") || !_exec("PRAGMA foreign_keys=ON")) {
    error = "cannot configure " + _path;
    return false;
  }
  // The version is read under the write lock: a process opening the file at the same time
  // migrates before or after this one, never alongside.
  Transaction tx(*this);
  if (!tx.ok()) {
    error = "cannot lock " + _path + ": " + sqlite3_errmsg(_db);
    return false;
  }
  int version = 0;
  {
    Statement v(*this, "PRAGMA user_version");
    if (!v.row()) {
      error = "cannot read " + _path + ": " + sqlite3_errmsg(_db);
      return false;
    }
    version = static_cast<int>(v.integer(0));
  }
  if (version > SCHEMA_VERSION) {
    error = strfmt("%s has schema %d, newer than this build's %d", _path.c_str(), version, SCHEMA_VERSION);
    return false;
  }
  // A new file starts at 0 and runs entries 0 and 1; a file at version 1 runs only entry 1. All
  // steps share one transaction, so a failure in the second also undoes the first and the file
  // keeps its old version.
  for (; version < SCHEMA_VERSION; ++version) {
    if (!_exec(MIGRATIONS[version])) {
      error = strfmt("cannot migrate %s to schema %d: %s", _path.c_str(), version + 1, sqlite3_errmsg(_db));
      return false;
    }
  }
  const std::string bump = strfmt("PRAGMA user_version=%d", version);
  if (!_exec(bump.c_str()) || !tx.commit()) {
    error = strfmt("cannot migrate %s to schema %d: %s", _path.c_str(), version, sqlite3_errmsg(_db));
    return false;
  }
  return true;
}

// --- Settings

Stored<std::string> SqliteStore::setting(const std::string& key) {
  std::lock_guard lock(_mutex);
  Statement st(*this, "SELECT value FROM settings WHERE key = ?");
  st.bind(key);
  if (st.row()) return {StoreStatus::OK, st.text(0)};
  if (st.failed()) return {_fail("reading a setting"), {}};
  return {};
}

// The first value stored wins. A later caller with a different value changes nothing and gets the
// stored one back, so processes that each generate a value end up sharing one. The inner block
// releases the mutex before setting() takes it again.
Stored<std::string> SqliteStore::setting_once(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(_mutex);
    Statement st(*this, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO NOTHING");
    if (!st.bind(key).bind(value).run()) return {_fail("storing a setting"), {}};
  }
  return setting(key);
}

// --- Players

Stored<UserRecord> SqliteStore::_user(const std::string& id) {
  Statement st(*this, std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE id = ?");
  st.bind(id);
  if (st.row()) return {StoreStatus::OK, read_user(st)};
  if (st.failed()) return {_fail("reading a user"), {}};
  return {};
}

Stored<UserRecord> SqliteStore::user(const std::string& id) {
  std::lock_guard lock(_mutex);
  return _user(id);
}

Stored<UserRecord> SqliteStore::user_by_device(const std::string& device_key) {
  std::lock_guard lock(_mutex);
  Statement st(*this, std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE device_key = ?");
  st.bind(device_key);
  if (st.row()) return {StoreStatus::OK, read_user(st)};
  if (st.failed()) return {_fail("reading a user"), {}};
  return {};
}

StoreStatus SqliteStore::add_user(const UserRecord& u, const std::string& device_key) {
  std::lock_guard lock(_mutex);
  Statement st(*this,
               "INSERT INTO users (id, device_key, username, display_name, email, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(u.id).bind(device_key).bind(u.username).bind(u.display_name).bind(u.email).bind(u.created_at);
  if (st.run()) return StoreStatus::OK;
  // CONFLICT covers a duplicate in any of the three unique columns: id, device_key or username.
  // The caller is not told which.
  return st.conflict() ? StoreStatus::CONFLICT : _fail("adding a user");
}

StoreStatus SqliteStore::set_display_name(const std::string& user_id, const std::string& name) {
  std::lock_guard lock(_mutex);
  Statement st(*this, "UPDATE users SET display_name = ? WHERE id = ?");
  if (!st.bind(name).bind(user_id).run()) return _fail("renaming a user");
  // The count is of rows matched, not of values altered: setting the same name again is OK, and
  // zero means that no user has this id.
  return sqlite3_changes(_db) > 0 ? StoreStatus::OK : StoreStatus::NOT_FOUND;
}

// --- Web accounts

Stored<WebAccount> SqliteStore::web_account(const std::string& email) {
  std::lock_guard lock(_mutex);
  Statement st(*this, "SELECT email, password_hash, created_at FROM web_accounts WHERE email = ?");
  st.bind(email);
  if (st.row()) return {StoreStatus::OK, WebAccount{st.text(0), st.text(1), st.real(2)}};
  if (st.failed()) return {_fail("reading a web account"), {}};
  return {};
}

StoreStatus SqliteStore::add_web_account(const WebAccount& a) {
  std::lock_guard lock(_mutex);
  Statement st(*this, "INSERT INTO web_accounts (email, password_hash, created_at) VALUES (?, ?, ?)");
  if (st.bind(a.email).bind(a.password_hash).bind(a.created_at).run()) return StoreStatus::OK;
  return st.conflict() ? StoreStatus::CONFLICT : _fail("adding a web account");
}

// --- Link codes

StoreStatus SqliteStore::put_link_code(const std::string& user_id, const std::string& code, double expires_at,
                                       double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return _fail("starting a transaction");
  // Expired codes of all users are cleared here along with this user's previous one, which leaves
  // each user at most one code. A code still counts at the exact moment expires_at, matching the
  // >= in the lookups.
  Statement drop(*this, "DELETE FROM link_codes WHERE expires_at < ? OR user_id = ?");
  if (!drop.bind(now).bind(user_id).run()) return _fail("dropping link codes");
  Statement add(*this, "INSERT INTO link_codes (code, user_id, expires_at) VALUES (?, ?, ?)");
  if (!add.bind(code).bind(user_id).bind(expires_at).run())
    return add.conflict() ? StoreStatus::CONFLICT : _fail("adding a link code");
  return tx.commit() ? StoreStatus::OK : _fail("committing a link code");
}

Stored<UserRecord> SqliteStore::link_code_user(const std::string& code, double now) {
  std::lock_guard lock(_mutex);
  Statement st(*this, "SELECT user_id FROM link_codes WHERE code = ? AND expires_at >= ?");
  st.bind(code).bind(now);
  if (st.row()) return _user(st.text(0));
  if (st.failed()) return {_fail("reading a link code"), {}};
  return {};
}

// Finding, deleting and linking share one write lock, so a code works once even if two processes
// redeem it together: the second finds no row. If the user cannot be read back, the missing commit
// leaves the code unused.
Stored<UserRecord> SqliteStore::redeem_link_code(const std::string& code, const std::string& email, double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::string user_id;
  {
    Statement find(*this, "SELECT user_id FROM link_codes WHERE code = ? AND expires_at >= ?");
    find.bind(code).bind(now);
    if (!find.row()) return {find.failed() ? _fail("reading a link code") : StoreStatus::NOT_FOUND, {}};
    user_id = find.text(0);
  }
  Statement use(*this, "DELETE FROM link_codes WHERE code = ?");
  if (!use.bind(code).run()) return {_fail("using a link code"), {}};
  Statement link(*this, "UPDATE users SET email = ? WHERE id = ?");
  if (!link.bind(email).bind(user_id).run()) return {_fail("linking a user"), {}};
  Stored<UserRecord> user = _user(user_id);
  if (!user.ok()) return user;
  if (!tx.commit()) return {_fail("committing a link"), {}};
  return user;
}

// --- Fleet registry

StoreStatus SqliteStore::_close_lobby(const std::string& lobby_id, double now) {
  Statement st(*this, "UPDATE lobbies SET open = 0, secret = '', closed_at = ? WHERE id = ? AND open = 1");
  if (!st.bind(now).bind(lobby_id).run()) return _fail("closing a lobby");
  Statement seats(*this, "DELETE FROM seats WHERE lobby_id = ?");
  return seats.bind(lobby_id).run() ? StoreStatus::OK : _fail("freeing a lobby's seats");
}

StoreStatus SqliteStore::_put_seat(const std::string& lobby_id, const std::string& user_id, double until) {
  // The user is the key, so a player holds one seat across all lobbies: taking another moves it,
  // and taking the same one again only changes its expiry.
  Statement st(*this,
               "INSERT INTO seats (user_id, lobby_id, expires_at) VALUES (?, ?, ?) "
               "ON CONFLICT(user_id) DO UPDATE SET lobby_id = excluded.lobby_id, expires_at = excluded.expires_at");
  return st.bind(user_id).bind(lobby_id).bind(until).run() ? StoreStatus::OK : _fail("holding a seat");
}

Stored<std::vector<ForgottenInstance>> SqliteStore::forget_instances_before(double before, double now) {
  std::lock_guard lock(_mutex);
  {
    // Most calls find nothing: they answer without taking the write lock.
    Statement any(*this, "SELECT 1 FROM instances WHERE last_seen < ? LIMIT 1");
    any.bind(before);
    if (!any.row()) return {any.failed() ? _fail("reading instances") : StoreStatus::OK, {}};
  }
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::vector<ForgottenInstance> gone;
  {
    // Under the write lock: another process's heartbeat may have come in since the read.
    Statement del(*this, "DELETE FROM instances WHERE last_seen < ? RETURNING name, COALESCE(lobby_id, '')");
    del.bind(before);
    while (del.row()) gone.push_back({del.text(0), del.text(1)});
    if (del.failed()) return {_fail("forgetting instances"), {}};
  }
  for (const ForgottenInstance& f : gone)
    if (!f.lobby_id.empty() && _close_lobby(f.lobby_id, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
  if (!tx.commit()) return {_fail("committing forgotten instances"), {}};
  return {StoreStatus::OK, std::move(gone)};
}

Stored<int64_t> SqliteStore::instance_count() {
  std::lock_guard lock(_mutex);
  Statement st(*this, "SELECT count(*) FROM instances");
  // A count yields one row even for an empty table, so no row can only be a failure.
  if (!st.row()) return {_fail("counting instances"), 0};
  return {StoreStatus::OK, st.integer(0)};
}

Stored<std::string> SqliteStore::forget_instance(const std::string& name, double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::string held;
  {
    Statement del(*this, "DELETE FROM instances WHERE name = ? RETURNING COALESCE(lobby_id, '')");
    del.bind(name);
    if (!del.row()) return {del.failed() ? _fail("forgetting an instance") : StoreStatus::NOT_FOUND, {}};
    held = del.text(0);
  }
  if (!held.empty() && _close_lobby(held, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
  if (!tx.commit()) return {_fail("committing a forgotten instance"), {}};
  return {StoreStatus::OK, held};
}

// Registering a name again means that its process started afresh, so a lobby still recorded under
// it is closed. Returns that lobby's id, or an empty string for a new or idle instance.
Stored<std::string> SqliteStore::register_instance(const InstanceRecord& in, double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::string held;
  {
    Statement st(*this, "SELECT COALESCE(lobby_id, '') FROM instances WHERE name = ?");
    st.bind(in.name);
    if (st.row()) held = st.text(0);
    else if (st.failed()) return {_fail("reading an instance"), {}};
  }
  if (!held.empty() && _close_lobby(held, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
  // On a repeated name claimed_at is not in the update list and keeps its value, so the instance
  // keeps its place in the order of claims. A new row gets the default 0 and comes first in that
  // order.
  Statement up(*this,
               "INSERT INTO instances (name, host, port, version, registered_at, last_seen, lobby_id) "
               "VALUES (?, ?, ?, ?, ?, ?, NULL) "
               "ON CONFLICT(name) DO UPDATE SET host = excluded.host, port = excluded.port, "
               "version = excluded.version, registered_at = excluded.registered_at, "
               "last_seen = excluded.last_seen, lobby_id = NULL");
  if (!up.bind(in.name).bind(in.host).bind(in.port).bind(in.version).bind(now).bind(now).run())
    return {_fail("registering an instance"), {}};
  if (!tx.commit()) return {_fail("committing an instance"), {}};
  return {StoreStatus::OK, held};
}

Stored<HeartbeatView> SqliteStore::heartbeat(const std::string& name, double now, const Json& roster,
                                             const std::string& match_state) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  HeartbeatView view;
  {
    Statement st(*this,
                 "SELECT name, host, port, version, registered_at, last_seen, COALESCE(lobby_id, '') "
                 "FROM instances WHERE name = ?");
    st.bind(name);
    if (!st.row()) return {st.failed() ? _fail("reading an instance") : StoreStatus::NOT_FOUND, {}};
    // Column 5, the previous last_seen, is skipped: the view carries now, the value written just
    // below.
    view.instance = {st.text(0), st.text(1), static_cast<int>(st.integer(2)), st.text(3), st.real(4), now, st.text(6)};
  }
  Statement seen(*this, "UPDATE instances SET last_seen = ? WHERE name = ?");
  if (!seen.bind(now).bind(name).run()) return {_fail("marking an instance seen"), {}};
  if (!view.instance.lobby_id.empty()) {
    // The condition open = 1 leaves the last roster of a closed lobby as it was, even if its
    // instance still reports.
    Statement file(*this, "UPDATE lobbies SET players = ?, roster = ?, match_state = ? WHERE id = ? AND open = 1");
    file.bind(static_cast<int64_t>(roster.size())).bind(json_text(roster)).bind(match_state).bind(view.instance.lobby_id);
    if (!file.run()) return {_fail("filing a roster"), {}};
    // A player who has arrived is in the roster, so the reserved seat is given up. Roster entries
    // without a user_id yield NULL and match no seat.
    Statement arrived(*this,
                      "DELETE FROM seats WHERE lobby_id = ? AND user_id IN "
                      "(SELECT json_extract(value, '$.user_id') FROM json_each(?))");
    if (!arrived.bind(view.instance.lobby_id).bind(json_text(roster)).run()) return {_fail("freeing seats"), {}};
    // Read after the updates, so the caller sees the roster just filed. A lobby that is not found
    // is no error; the view then keeps its default lobby.
    Stored<LobbyRecord> l = _lobby(view.instance.lobby_id);
    if (l.status == StoreStatus::FAILED) return {StoreStatus::FAILED, {}};
    if (l.ok()) view.lobby = std::move(l.value);
  }
  if (!tx.commit()) return {_fail("committing a heartbeat"), {}};
  return {StoreStatus::OK, std::move(view)};
}

// Closes the instance's lobby and makes it idle again. An instance that is already idle gives OK
// with an empty id, and an unknown name gives NOT_FOUND.
Stored<std::string> SqliteStore::release_instance(const std::string& name, double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::string held;
  {
    Statement st(*this, "SELECT COALESCE(lobby_id, '') FROM instances WHERE name = ?");
    st.bind(name);
    if (!st.row()) return {st.failed() ? _fail("reading an instance") : StoreStatus::NOT_FOUND, {}};
    held = st.text(0);
  }
  if (!held.empty()) {
    if (_close_lobby(held, now) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
    Statement idle(*this, "UPDATE instances SET lobby_id = NULL WHERE name = ?");
    if (!idle.bind(name).run()) return {_fail("releasing an instance"), {}};
  }
  if (!tx.commit()) return {_fail("committing a release"), {}};
  return {StoreStatus::OK, held};
}

// --- Lobbies

Stored<LobbyRecord> SqliteStore::_lobby(const std::string& id) {
  // The LEFT JOIN keeps a lobby readable after its instance is forgotten; host and port are then
  // NULL in the row.
  Statement st(*this, std::string("SELECT ") + LOBBY_COLUMNS +
                        " FROM lobbies l LEFT JOIN instances i ON i.name = l.instance WHERE l.id = ?");
  st.bind(id);
  if (st.row()) return {StoreStatus::OK, read_lobby(st)};
  if (st.failed()) return {_fail("reading a lobby"), {}};
  return {};
}

Stored<LobbyRecord> SqliteStore::lobby(const std::string& id) {
  std::lock_guard lock(_mutex);
  return _lobby(id);
}

Stored<LobbyRecord> SqliteStore::add_lobby_on_idle_instance(const LobbyRecord& lobby, double alive_since,
                                                             double seat_until) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  std::vector<std::string> idle;
  {
    // Candidates come least recently claimed first, which spreads lobbies over the fleet: with
    // claimed_at 0, 50 and 120, the instance at 0 is taken. Instances not seen since alive_since
    // are left out. If no candidate can be claimed, the result is empty and nothing is written.
    Statement st(*this,
                 "SELECT name FROM instances WHERE lobby_id IS NULL AND last_seen >= ? "
                 "ORDER BY claimed_at, name LIMIT 8");
    st.bind(alive_since);
    while (st.row()) idle.push_back(st.text(0));
    if (st.failed()) return {_fail("finding an idle instance"), {}};
  }
  for (const std::string& name : idle) {
    // The claim holds only if the instance is still idle.
    Statement claim(*this, "UPDATE instances SET lobby_id = ?, claimed_at = ? WHERE name = ? AND lobby_id IS NULL");
    if (!claim.bind(lobby.id).bind(lobby.created_at).bind(name).run()) return {_fail("claiming an instance"), {}};
    if (sqlite3_changes(_db) == 0) continue;
    Statement add(*this,
                  "INSERT INTO lobbies (id, name, config, secret, instance, creator, created_at, open, max_players) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?)");
    add.bind(lobby.id).bind(lobby.name).bind(json_text(lobby.config)).bind(lobby.secret).bind(name);
    add.bind(lobby.creator).bind(lobby.created_at).bind(lobby.max_players);
    // A lobby id that exists already gives CONFLICT, and the rollback frees the instance claimed
    // above.
    if (!add.run()) return {add.conflict() ? StoreStatus::CONFLICT : _fail("adding a lobby"), {}};
    // The seat follows the lobby row because seats.lobby_id refers to it. It keeps a place for the
    // creator until seat_until.
    if (_put_seat(lobby.id, lobby.creator, seat_until) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
    // Read back so that the caller gets the host and port of the chosen instance, which the lobby
    // passed in does not determine.
    Stored<LobbyRecord> made = _lobby(lobby.id);
    if (!made.ok()) return made;
    if (!tx.commit()) return {_fail("committing a lobby"), {}};
    return made;
  }
  return {};
}

Stored<std::vector<LobbyRecord>> SqliteStore::open_lobbies(double now) {
  std::lock_guard lock(_mutex);
  // The join also asks that the instance still points at this lobby, so one whose instance is gone
  // or has moved on is not listed. The only bound value is the time inside SEATS_HELD, which
  // leaves expired seats out of the count.
  Statement st(*this, std::string("SELECT ") + LOBBY_COLUMNS + ", " + SEATS_HELD +
                        ", i.last_seen FROM lobbies l JOIN instances i ON i.name = l.instance AND i.lobby_id = l.id"
                        " WHERE l.open = 1 ORDER BY l.created_at, l.id");
  st.bind(now);
  std::vector<LobbyRecord> out;
  while (st.row()) {
    out.push_back(read_lobby(st));
    // Columns 15 and 16 follow the fifteen of LOBBY_COLUMNS, so adding a column there shifts both.
    out.back().seats_held = static_cast<int>(st.integer(15));
    out.back().instance_seen = st.real(16);
  }
  if (st.failed()) return {_fail("listing lobbies"), {}};
  return {StoreStatus::OK, std::move(out)};
}

Stored<LobbyRecord> SqliteStore::take_seat(const std::string& lobby_id, const std::string& user_id, double until,
                                           double now) {
  std::lock_guard lock(_mutex);
  Transaction tx(*this);
  if (!tx.ok()) return {_fail("starting a transaction"), {}};
  Stored<LobbyRecord> found = _lobby(lobby_id);
  if (found.status == StoreStatus::FAILED) return found;
  if (!found.ok() || !found.value.open) return {};
  const LobbyRecord& l = found.value;
  if (roster_has(l.roster, user_id)) {
    // Back in a yard the player is in already: no seat here, none elsewhere.
    Statement drop(*this, "DELETE FROM seats WHERE user_id = ?");
    if (!drop.bind(user_id).run()) return {_fail("freeing a seat"), {}};
  } else {
    // Counts the roster plus the unexpired seats of players not in it, so nobody counts twice.
    // With max_players 4, a roster of 2 and seats for one of those two and one newcomer, taken is
    // 3 and a seat is free. The user's own seat is left out, so renewing it works in a full lobby.
    int taken = static_cast<int>(l.roster.size());
    Statement held(*this, "SELECT user_id FROM seats WHERE lobby_id = ? AND expires_at >= ? AND user_id <> ?");
    held.bind(lobby_id).bind(now).bind(user_id);
    while (held.row()) taken += roster_has(l.roster, held.text(0)) ? 0 : 1;
    if (held.failed()) return {_fail("counting seats"), {}};
    if (taken >= l.max_players) return {StoreStatus::CONFLICT, {}};
    if (_put_seat(lobby_id, user_id, until) != StoreStatus::OK) return {StoreStatus::FAILED, {}};
  }
  if (!tx.commit()) return {_fail("committing a seat"), {}};
  // The record was read before the seat was written; its roster and player count do not include
  // the new seat.
  return found;
}

// --- Match reports

StoreStatus SqliteStore::add_match(const MatchRecord& m) {
  std::lock_guard lock(_mutex);
  Statement st(*this,
               "INSERT INTO matches (id, lobby_id, lobby_name, instance, reported_at, report) VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(m.id).bind(m.lobby_id).bind(m.lobby_name).bind(m.instance).bind(m.reported_at).bind(json_text(m.report));
  if (st.run()) return StoreStatus::OK;
  // A report sent twice under the same id gives CONFLICT, and the first one stays unchanged.
  return st.conflict() ? StoreStatus::CONFLICT : _fail("adding a match");
}

Stored<std::vector<MatchRecord>> SqliteStore::recent_matches(int limit) {
  std::lock_guard lock(_mutex);
  // The rowid settles equal times, so of two reports filed at the same moment the one inserted
  // later comes first. SQLite treats a negative limit as no limit, and 0 gives an empty list.
  Statement st(*this,
               "SELECT id, lobby_id, lobby_name, instance, reported_at, report FROM matches "
               "ORDER BY reported_at DESC, rowid DESC LIMIT ?");
  st.bind(limit);
  std::vector<MatchRecord> out;
  while (st.row())
    out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.real(4), parse_json(st.text(5), Json::object())});
  if (st.failed()) return {_fail("listing matches"), {}};
  return {StoreStatus::OK, std::move(out)};
}

}  // namespace flink::backend
