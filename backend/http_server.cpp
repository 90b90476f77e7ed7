/*
 * Runs the server as coroutines on the event threads, with handlers on separate thread pools. The
 * accept loop admits a socket, gives it a strand and starts a session, which sets up plain or TLS
 * transport and then takes one request after another. A request read whole crosses to a pool, and
 * its answer is written back on the strand. bind() has to succeed before run(), which needs an
 * open acceptor. stop() sets a shared flag and then cancels, on their own strands, the connections
 * that are only reading.
 */
#include "http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace flink::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as the first element of the awaited tuple instead of being thrown, so a dropped
// peer is an ordinary branch in the loops below.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::chrono::milliseconds ms(double seconds) { return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)); }

// Many idle connections are the point of this server: let the process open as many files as
// the system allows it.
void raise_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // Only the soft limit moves, up to the hard one, which needs no privilege. If the call fails
    // the server goes on with the old limit.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// What one connection shows the server for stop(): touched only on the connection's strand.
struct Connection {
  asio::any_io_executor executor;
  std::function<void()> cancel;  // aborts the pending read or write; empty once closed
  bool reading = true;           // waiting for or reading a request, nothing in hand
};

// Drops the cancel hook before the stream it points into goes, however the session ends.
struct Clear {
  Connection& conn;
  ~Clear() { conn.cancel = nullptr; }
};

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  // Sizes are compared first, so the bound given to strncasecmp fits both texts and `name` need
  // not end in NUL.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

// Shared ownership matters here: the accept loop and each session's completion handler hold a
// reference, so the state outlives the coroutines that use it through `this`.
struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  HttpLimits limits;
  Handler handler;
  ErrorShaper shaper;
  SlowPicker slow;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  asio::thread_pool workers;
  std::optional<asio::thread_pool> slow_workers;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> open{0}, busy{0};

  // Guards the two containers below. `open` changes under it too, but is atomic so that
  // connections() can read it without the lock.
  std::mutex mutex;
  std::unordered_map<std::string, int> per_address;
  std::unordered_set<std::shared_ptr<Connection>> connections;

  Impl(HttpLimits l, Handler h, ErrorShaper s, SlowPicker p)
      : limits(l), handler(std::move(h)), shaper(std::move(s)), slow(std::move(p)),
        workers(static_cast<size_t>(std::max(1, l.workers))) {
    // The slow pool exists only with both a picker and a positive count, so wherever
    // `slow_workers` is set, `slow` can be called.
    if (slow && l.slow_workers > 0) slow_workers.emplace(static_cast<size_t>(l.slow_workers));
  }

  HttpResponse shaped(const HttpRequest& req, int status) {
    HttpResponse res;
    res.status = status;
    shaper(req, status, res);
    return res;
  }

  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, const HttpResponse& res, bool keep_alive) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), 11};
    // insert() keeps repeated names as separate header lines, while the set() after it replaces a
    // Content-Type given among the headers.
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    out.set(http::field::content_type, res.content_type);
    out.body() = res.body;
    out.keep_alive(keep_alive);
    // Derives Content-Length from the body, so it has to follow the body assignment.
    out.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(ms(limits.write_deadline_s));
    auto [ec, n] = co_await http::async_write(stream, out, use_tuple);
    co_return !ec;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, std::shared_ptr<Connection> conn, std::string address) {
    auto& lowest = beast::get_lowest_layer(stream);
    // The buffer's ceiling: with the default 32 KiB of headers it is 48 KiB, leaving room for body
    // bytes that arrive along with the header.
    beast::flat_buffer buffer(limits.header_bytes + 16 * 1024);
    while (true) {
      // Set before `stopping` is tested, with no suspension until the read. stop() raises the flag
      // before it posts the cancel, so either the test sees the flag or the cancel finds a pending
      // read.
      conn->reading = true;
      if (stopping) break;
      // Bytes of a further request sent early may still be in the buffer from the last round. Then
      // there is nothing to wait for and the header deadline starts at once.
      if (buffer.size() == 0) {
        // Idle: waiting for the next request costs no thread and no deadline but the idle one.
        lowest.expires_after(ms(limits.idle_s));
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        if (ec) break;
        buffer.commit(n);
      }
      // A parser handles a single message, so each round needs a new one; the buffer is what
      // carries over.
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
      parser.body_limit(limits.body_bytes);
      HttpRequest req;
      req.remote_addr = address;
      // The whole header within one deadline, however slowly its bytes come.
      lowest.expires_after(ms(limits.header_deadline_s));
      auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
      // A Content-Length above the limit already fails the header read, but by then the method and
      // target are parsed, so the shaper can still use them for the 413.
      if (!hec || hec == http::error::body_limit) {
        req.method = std::string(parser.get().method_string());
        req.target = std::string(parser.get().target());
      }
      if (hec == http::error::header_limit || hec == http::error::buffer_overflow) {
        co_await write(stream, shaped(req, 431), false);
        break;
      }
      if (hec == http::error::body_limit) {
        co_await write(stream, shaped(req, 413), false);
        break;
      }
      // The peer has gone, was too slow or was cancelled by stop(), so the connection ends without
      // an answer. Errors left after this get a 400.
      if (hec == beast::error::timeout || hec == asio::error::operation_aborted || hec == http::error::end_of_stream ||
          hec == asio::error::eof || hec == asio::error::connection_reset || hec == asio::ssl::error::stream_truncated)
        break;
      if (hec) {
        co_await write(stream, shaped(req, 400), false);
        break;
      }
      if (!parser.is_done()) {
        // Such a client holds its body back until it sees this interim answer; without it both
        // sides would wait until a deadline. The array's closing NUL is not sent.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
          lowest.expires_after(ms(limits.write_deadline_s));
          auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(CONTINUE, sizeof CONTINUE - 1), use_tuple);
          if (cec) break;
        }
        lowest.expires_after(ms(limits.body_deadline_s));
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
        // A chunked body declares no length up front, so its excess shows only here, while
        // reading.
        if (bec == http::error::body_limit || bec == http::error::buffer_overflow) {
          co_await write(stream, shaped(req, 413), false);
          break;
        }
        if (bec) break;
      }
      // From here a posted cancel skips this connection, which lets the handler finish and its
      // answer go out.
      conn->reading = false;

      auto& msg = parser.get();
      // Without a '?' find() gives npos and the whole target is the path; "/a?b=1" gives "/a".
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.body = std::move(msg.body());
      req.received = std::chrono::steady_clock::now();
      const bool keep_alive = msg.keep_alive();

      HttpResponse res;
      // fetch_add returns the count before this request. With 8 workers and 256 waiting, counts 0
      // to 263 are let in and a request that finds 264 gets the 503. Refused requests are counted
      // too, so the single fetch_sub below matches both branches.
      if (busy.fetch_add(1) >= limits.workers + limits.max_waiting) {
        res = shaped(req, 503);
        res.set_header("Retry-After", "1");
      } else {
        asio::thread_pool& pool = slow_workers && slow(req) ? *slow_workers : workers;
        // This coroutine stays suspended until the pool is done, so the lambda may capture locals
        // by reference, and no event thread is blocked. It resumes on the connection's strand.
        co_await asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
              try {
                handler(req, res);
              } catch (...) {
                // A fresh response replaces whatever the handler had filled in before it threw.
                res = shaped(req, 500);
              }
              co_return;
            },
            asio::use_awaitable);
      }
      // Released before the write, so a client that reads slowly does not take up a request slot.
      busy.fetch_sub(1);
      if (!co_await write(stream, res, keep_alive && !stopping) || !keep_alive || stopping) break;
    }
    conn->cancel = nullptr;
  }

  asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<Connection> conn, std::string address) {
    if (tls) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
      conn->cancel = [&stream] { beast::get_lowest_layer(stream).cancel(); };
      // Declared after the stream and so destroyed before it, also when an exception unwinds the
      // coroutine.
      const Clear clear{*conn};
      beast::get_lowest_layer(stream).expires_after(ms(limits.header_deadline_s));
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (!ec && !stopping) co_await serve(stream, conn, address);
      conn->cancel = nullptr;
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    } else {
      beast::tcp_stream stream(std::move(socket));
      conn->cancel = [&stream] { stream.cancel(); };
      const Clear clear{*conn};
      co_await serve(stream, conn, address);
      conn->cancel = nullptr;
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  }

  // Undoes what accept_loop() booked on admission. An address whose count reaches zero leaves the
  // map, so it holds only addresses with open connections.
  void forget(const std::shared_ptr<Connection>& conn, const std::string& address) {
    std::lock_guard lock(mutex);
    connections.erase(conn);
    if (auto it = per_address.find(address); it != per_address.end() && --it->second <= 0) per_address.erase(it);
    open.fetch_sub(1);
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    asio::steady_timer pause(ioc);
    while (!stopping) {
      // A strand per socket keeps a connection's coroutine and a posted cancel from running at the
      // same time on two event threads.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), use_tuple);
      if (stopping || ec == asio::error::operation_aborted) break;
      if (ec) {
        // Out of files or memory for a moment: wait instead of spinning.
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      beast::error_code aec;
      const std::string address = socket.remote_endpoint(aec).address().to_string();
      if (aec) continue;
      auto conn = std::make_shared<Connection>();
      conn->executor = socket.get_executor();
      {
        std::lock_guard lock(mutex);
        int& mine = per_address[address];
        if (mine >= limits.per_address || open.load() >= limits.max_connections) {
          // The lookup above created a zero entry if the address was new; a refused connection
          // must not leave it behind.
          if (mine == 0) per_address.erase(address);
          socket.close(aec);
          continue;
        }
        ++mine;
        open.fetch_add(1);
        connections.insert(conn);
      }
      socket.set_option(tcp::no_delay(true), aec);  // answers leave at once, not after a delayed ACK
      // Fetched beforehand because the call below moves the socket away, and the order in which
      // arguments are evaluated is not fixed.
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(std::move(socket), conn, address),
                     [self, conn, address](std::exception_ptr) { self->forget(conn, address); });
    }
  }

  // Closing the acceptor ends the pending accept. Cancels are posted, not called, because
  // `reading` and `cancel` belong to each connection's strand.
  void stop_on_loop() {
    beast::error_code ignored;
    acceptor.close(ignored);
    std::lock_guard lock(mutex);
    for (const auto& conn : connections)
      asio::post(conn->executor, [conn] {
        if (conn->reading && conn->cancel) conn->cancel();
      });
  }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler, ErrorShaper shaper, SlowPicker slow)
    : _impl(std::make_shared<Impl>(limits, std::move(handler), std::move(shaper), std::move(slow))) {}

HttpServer::~HttpServer() {
  _impl->workers.join();
  if (_impl->slow_workers) _impl->slow_workers->join();
}

bool HttpServer::bind(const std::string& host, int port, const std::string& tls_cert, const std::string& tls_key,
                      std::string& error) {
  Impl& m = *_impl;
  raise_file_limit();
  if (!tls_cert.empty()) {
    m.tls.emplace(asio::ssl::context::tls_server);
    beast::error_code ec;
    m.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                       ec);
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure. The last
    // check makes sure that the key belongs to the certificate.
    if (!ec) m.tls->use_certificate_chain_file(tls_cert, ec);
    if (!ec) m.tls->use_private_key_file(tls_key, asio::ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(m.tls->native_handle()) != 1) {
      error = "cannot load the TLS certificate or key";
      return false;
    }
  }
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  tcp::endpoint endpoint;
  if (!ec) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(m.ioc);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) {
      error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + (ec ? ec.message() : "no address");
      return false;
    }
    endpoint = found.begin()->endpoint();
  }
  // Closes the acceptor as well, so that a run() after a failed bind() returns false.
  auto fail = [&](const beast::error_code& why) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + why.message();
    beast::error_code ignored;
    m.acceptor.close(ignored);
    return false;
  };
  if (m.acceptor.open(endpoint.protocol(), ec)) return fail(ec);
  // Address reuse for quick restarts, but no port sharing: a second service on a busy port
  // must fail, not split the traffic.
  if (m.acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return fail(ec);
  if (m.acceptor.bind(endpoint, ec)) return fail(ec);
  if (m.acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail(ec);
  // With port 0 the system picks one, and reading it back gives port() the real number.
  m.port = m.acceptor.local_endpoint(ec).port();
  return !ec || fail(ec);
}

int HttpServer::port() const { return _impl->port; }
int HttpServer::connections() const { return _impl->open.load(); }
int HttpServer::busy() const { return _impl->busy.load(); }

bool HttpServer::run() {
  Impl& m = *_impl;
  if (!m.acceptor.is_open()) return false;
  asio::co_spawn(m.ioc, m.accept_loop(), asio::detached);
  if (m.stopping) asio::post(m.ioc, [&m] { m.stop_on_loop(); });
  std::vector<std::thread> extra;
  // Counts from 1 because the calling thread is an event thread too: `event_threads` = 2 starts
  // one extra.
  for (int i = 1; i < m.limits.event_threads; ++i) extra.emplace_back([&m] { m.ioc.run(); });
  m.ioc.run();
  for (auto& t : extra) t.join();
  return true;
}

void HttpServer::stop() {
  auto m = _impl;
  m->stopping = true;
  asio::post(m->ioc, [m] { m->stop_on_loop(); });
}

}  // namespace flink::backend
