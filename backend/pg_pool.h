// PostgreSQL connections (libpq) for the store: a pool of at most `size` connections, opened as
// they are first needed, each used by one thread at a time. Every statement is prepared once
// per connection and run with bound text parameters; no value is ever spliced into SQL text.
// A connection that breaks is reopened when it comes back to the pool. The server's notices
// are dropped (they would be untagged console lines); errors come back in the result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace flink::backend {

// Bound values, $1 first.
class PgParams {
 public:
  PgParams& operator()(const std::string& v);
  PgParams& operator()(const char* v) { return (*this)(std::string(v)); }
  PgParams& operator()(double v);
  PgParams& operator()(int64_t v);
  PgParams& operator()(int v) { return (*this)(static_cast<int64_t>(v)); }
  PgParams& operator()(bool v) { return (*this)(std::string(v ? "true" : "false")); }

  const std::vector<std::string>& values() const { return _values; }
  // A text with a NUL byte cannot travel as text; such a statement is not sent.
  bool sendable() const { return _sendable; }

 private:
  std::vector<std::string> _values;
  bool _sendable = true;
};

class PgResult {
 public:
  PgResult() = default;
  PgResult(PGresult* r, std::string error);
  ~PgResult();
  PgResult(PgResult&& o) noexcept;
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  bool ok() const { return _ok; }
  // A unique or primary key was taken.
  bool conflict() const { return _state == "23505"; }
  int rows() const;
  int64_t affected() const;
  std::string text(int row, int col) const;
  double real(int row, int col) const;
  int64_t integer(int row, int col) const;
  bool boolean(int row, int col) const;
  // One line: the server's message and its SQLSTATE, or the connection's trouble.
  const std::string& error() const { return _error; }

 private:
  PGresult* _r = nullptr;
  bool _ok = false;
  std::string _error, _state;
};

class PgConnection {
 public:
  explicit PgConnection(PGconn* pg) : _pg(pg) {}
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult exec(const std::string& sql, const PgParams& params = {});
  // Several statements without parameters, as one step (schema changes).
  PgResult exec_script(const std::string& sql);
  // The first statement since the connection was leased failed because the connection had
  // broken (a server restart, say), and it was one that changes nothing (preparing, a read,
  // BEGIN): nothing happened, and the caller may try once more. A write whose answer was lost
  // may have committed, so it never counts.
  bool lost_before_any_answer() const { return _lost_early; }

 private:
  friend class PgPool;
  bool _broken() const;
  PgResult _result(PGresult* r, bool repeatable);
  // Reconnects a pooled connection whose server has gone since its last use.
  void _refresh_if_dropped();

  PGconn* _pg;
  std::unordered_map<std::string, std::string> _prepared;  // SQL text -> statement name
  int _statements = 0;                                     // since leased
  bool _lost_early = false;
};

class PgPool {
 public:
  // Connects once (to check the URL and learn where it leads). nullptr with a one-line reason
  // in `error` that never holds a password.
  static std::unique_ptr<PgPool> open(const std::string& url, int size, std::string& error);
  ~PgPool();

  // A connection for one operation, handed back to the pool when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(PgPool* pool, PgConnection* c) : _pool(pool), _c(c) {}
    ~Lease() { release(); }
    Lease(Lease&& o) noexcept : _pool(o._pool), _c(o._c) { o._c = nullptr; }
    Lease& operator=(Lease&&) = delete;
    explicit operator bool() const { return _c != nullptr; }
    PgConnection* operator->() const { return _c; }
    PgConnection& operator*() const { return *_c; }
    void release();

   private:
    PgPool* _pool = nullptr;
    PgConnection* _c = nullptr;
  };

  // Waits for a free connection, opening one while fewer than `size` are open; empty (with
  // the reason in `error`) when a new connection cannot be made.
  Lease acquire(std::string& error);
  // Connections leased, open and allowed now.
  struct Use {
    int in_use, open, max;
  };
  Use use();
  // The database as a URL without password or options, for the start line.
  const std::string& location() const { return _location; }

 private:
  PgPool(std::string url, int size) : _url(std::move(url)), _size(size) {}
  PGconn* _connect(std::string& error) const;
  void _give_back(PgConnection* c);

  std::string _url;
  int _size;
  std::string _location;
  std::mutex _mutex;
  std::condition_variable _freed;
  std::vector<std::unique_ptr<PgConnection>> _all;
  std::vector<PgConnection*> _idle;
  int _opening = 0;
};

}  // namespace flink::backend
