#include "pg_pool.h"

#include <libpq-fe.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flink::backend {

namespace {

// The first line of a libpq message, without its trailing newline.
std::string first_line(const char* message) {
  std::string s = message ? message : "";
  const size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s.empty() ? std::string("no answer from the database") : s;
}

void drop_notice(void*, const char*) {}

}  // namespace

// --- PgParams

PgParams& PgParams::operator()(const std::string& v) {
  if (v.find('\0') != std::string::npos) _sendable = false;
  _values.push_back(v);
  return *this;
}

PgParams& PgParams::operator()(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);  // enough digits to come back exactly
  _values.emplace_back(buf);
  return *this;
}

PgParams& PgParams::operator()(int64_t v) {
  _values.push_back(std::to_string(v));
  return *this;
}

// --- PgResult

PgResult::PgResult(PGresult* r, std::string error) : _r(r), _error(std::move(error)) {
  if (!_r) return;
  const ExecStatusType st = PQresultStatus(_r);
  _ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (_ok) return;
  const char* state = PQresultErrorField(_r, PG_DIAG_SQLSTATE);
  _state = state ? state : "";
  const char* primary = PQresultErrorField(_r, PG_DIAG_MESSAGE_PRIMARY);
  // The primary message only: the detail line may quote the values of a row.
  _error = (primary ? std::string(primary) : first_line(PQresultErrorMessage(_r))) + (_state.empty() ? "" : " (" + _state + ")");
}

PgResult::~PgResult() { PQclear(_r); }

PgResult::PgResult(PgResult&& o) noexcept
    : _r(o._r), _ok(o._ok), _error(std::move(o._error)), _state(std::move(o._state)) {
  o._r = nullptr;
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    PQclear(_r);
    _r = o._r;
    o._r = nullptr;
    _ok = o._ok;
    _error = std::move(o._error);
    _state = std::move(o._state);
  }
  return *this;
}

int PgResult::rows() const { return _ok ? PQntuples(_r) : 0; }

int64_t PgResult::affected() const {
  const char* n = _ok ? PQcmdTuples(_r) : "";
  return *n ? std::strtoll(n, nullptr, 10) : 0;
}

std::string PgResult::text(int row, int col) const {
  if (row >= rows() || col >= PQnfields(_r)) return {};
  return std::string(PQgetvalue(_r, row, col), static_cast<size_t>(PQgetlength(_r, row, col)));
}

double PgResult::real(int row, int col) const { return std::strtod(text(row, col).c_str(), nullptr); }

int64_t PgResult::integer(int row, int col) const { return std::strtoll(text(row, col).c_str(), nullptr, 10); }

bool PgResult::boolean(int row, int col) const { return text(row, col) == "t"; }

// --- PgConnection

PgConnection::~PgConnection() { PQfinish(_pg); }

bool PgConnection::_broken() const { return PQstatus(_pg) != CONNECTION_OK; }

namespace {

// Whether running `sql` once more can do no harm after its answer was lost: a statement that
// changes nothing (a read, the start of a transaction). An autocommit write may have
// committed before the connection broke, so it is never sent twice.
bool harmless_to_repeat(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  auto starts = [&](const char* word) {
    const size_t n = std::strlen(word);
    if (sql.size() - i < n || strncasecmp(sql.c_str() + i, word, n) != 0) return false;
    return sql.size() - i == n || !std::isalnum(static_cast<unsigned char>(sql[i + n]));
  };
  return starts("BEGIN") || (starts("SELECT") && !std::strstr(sql.c_str(), "nextval"));
}

}  // namespace

PgResult PgConnection::_result(PGresult* r, bool repeatable) {
  PgResult out(r, r ? std::string() : first_line(PQerrorMessage(_pg)));
  if (!out.ok() && _statements == 0 && repeatable && _broken()) _lost_early = true;
  ++_statements;
  return out;
}

PgResult PgConnection::exec(const std::string& sql, const PgParams& params) {
  if (!params.sendable()) {
    ++_statements;
    return PgResult(nullptr, "a text holds a NUL byte");
  }
  auto named = _prepared.find(sql);
  if (named == _prepared.end()) {
    const std::string name = "s" + std::to_string(_prepared.size());
    // Preparing changes nothing the store holds: safe to repeat whatever the statement.
    PgResult prepared =
        _result(PQprepare(_pg, name.c_str(), sql.c_str(), static_cast<int>(params.values().size()), nullptr), true);
    if (!prepared.ok()) return prepared;
    --_statements;  // the statement itself comes next
    named = _prepared.emplace(sql, name).first;
  }
  std::vector<const char*> values;
  values.reserve(params.values().size());
  for (const std::string& v : params.values()) values.push_back(v.c_str());
  return _result(PQexecPrepared(_pg, named->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                nullptr, 0),
                 harmless_to_repeat(sql));
}

PgResult PgConnection::exec_script(const std::string& sql) {
  return _result(PQexec(_pg, sql.c_str()), harmless_to_repeat(sql));
}

// --- PgPool

PGconn* PgPool::_connect(std::string& error) const {
  // The URL comes last, so that what it says overrides these defaults.
  const char* keys[] = {"fallback_application_name", "connect_timeout", "dbname", nullptr};
  const char* values[] = {"flink-backend", "10", _url.c_str(), nullptr};
  PGconn* pg = PQconnectdbParams(keys, values, 1);
  if (!pg) {
    error = "out of memory";
    return nullptr;
  }
  if (PQstatus(pg) != CONNECTION_OK) {
    error = first_line(PQerrorMessage(pg));
    PQfinish(pg);
    return nullptr;
  }
  PQsetNoticeProcessor(pg, drop_notice, nullptr);
  return pg;
}

std::unique_ptr<PgPool> PgPool::open(const std::string& url, int size, std::string& error) {
  std::unique_ptr<PgPool> pool(new PgPool(url, size < 1 ? 1 : size));
  PGconn* pg = pool->_connect(error);
  if (!pg) return nullptr;
  const std::string host = PQhost(pg) ? PQhost(pg) : "";
  const std::string user = PQuser(pg) ? PQuser(pg) : "";
  const std::string db = PQdb(pg) ? PQdb(pg) : "";
  const std::string port = PQport(pg) ? PQport(pg) : "";
  // A unix socket's folder cannot stand in the host part of a URL.
  pool->_location = host.empty() || host[0] == '/'
                        ? "postgresql://" + user + "@/" + db + "?host=" + host + (port == "5432" ? "" : "&port=" + port)
                        : "postgresql://" + user + "@" + host + ":" + port + "/" + db;
  pool->_all.push_back(std::make_unique<PgConnection>(pg));
  pool->_idle.push_back(pool->_all.back().get());
  return pool;
}

PgPool::~PgPool() = default;

PgPool::Lease PgPool::acquire(std::string& error) {
  std::unique_lock lock(_mutex);
  while (true) {
    if (!_idle.empty()) {
      PgConnection* c = _idle.back();
      _idle.pop_back();
      c->_statements = 0;
      c->_lost_early = false;
      lock.unlock();
      c->_refresh_if_dropped();
      return Lease(this, c);
    }
    if (static_cast<int>(_all.size()) + _opening < _size) break;
    _freed.wait(lock);
  }
  ++_opening;
  lock.unlock();
  PGconn* pg = _connect(error);
  lock.lock();
  --_opening;
  if (!pg) {
    _freed.notify_one();  // another waiter may try in our place
    return {};
  }
  _all.push_back(std::make_unique<PgConnection>(pg));
  return Lease(this, _all.back().get());
}

void PgConnection::_refresh_if_dropped() {
  // A server that ended the session (a restart) has closed the socket: reading what is there
  // finds that out before a statement is sent into a dead connection.
  if (PQconsumeInput(_pg) == 0 || _broken()) {
    PQreset(_pg);
    _prepared.clear();
    if (!_broken()) PQsetNoticeProcessor(_pg, drop_notice, nullptr);
  }
}

void PgPool::_give_back(PgConnection* c) {
  if (c->_broken()) {
    PQreset(c->_pg);  // the server forgets prepared statements with the session
    c->_prepared.clear();
    if (!c->_broken()) PQsetNoticeProcessor(c->_pg, drop_notice, nullptr);
  } else if (PQtransactionStatus(c->_pg) != PQTRANS_IDLE) {
    PQclear(PQexec(c->_pg, "ROLLBACK"));
  }
  std::lock_guard lock(_mutex);
  _idle.push_back(c);
  _freed.notify_one();
}

void PgPool::Lease::release() {
  if (_c) _pool->_give_back(_c);
  _c = nullptr;
}

PgPool::Use PgPool::use() {
  std::lock_guard lock(_mutex);
  const int open = static_cast<int>(_all.size());
  return {open - static_cast<int>(_idle.size()), open, _size};
}

}  // namespace flink::backend
