// An event-driven HTTP/1.1 server (Boost.Beast over Asio), plain or TLS. Connections live on a
// small set of event threads and cost no thread while idle or between keep-alive requests;
// each complete request is handed to the handler on a bounded pool of worker threads, where it
// may block (database, password hashing).
//
// Every connection is held to its limits: a request's headers must arrive whole within
// `header_deadline_s` once its first byte came (431 beyond `header_bytes`), its body within
// `body_deadline_s` (413 beyond `body_bytes`), an idle keep-alive connection closes after
// `idle_s`, and one address may hold `per_address` connections at most (more are closed at
// once). When more than `max_waiting` requests wait for a worker, new ones get 503 with
// "Retry-After". stop() closes idle connections at once and lets requests in hand finish.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flink::backend {

struct HttpRequest {
  std::string method;       // "GET", "POST", ...
  std::string target;       // path and query as sent
  std::string path;         // target up to '?'
  std::string remote_addr;  // the peer's address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point received;  // when the whole request was in

  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/plain";
  std::string body;

  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

struct HttpLimits {
  size_t header_bytes = 32 * 1024;
  size_t body_bytes = 64 * 1024;
  double header_deadline_s = 10.0;
  double body_deadline_s = 10.0;
  double idle_s = 60.0;
  double write_deadline_s = 10.0;
  int per_address = 256;
  int max_connections = 20000;
  int workers = 8;
  int max_waiting = 256;
  // Requests that `slow` picks (password hashing) run on a pool of their own of this many
  // threads, so that the cheap calls never wait behind them; 0: no such pool.
  int slow_workers = 0;
  int event_threads = 2;
};

class HttpServer {
 public:
  // Runs on a worker thread; may block. The request is the handler's to change.
  using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
  // Shapes an answer the server gives by itself (400, 413, 431, 503) for a request it could
  // not read whole; `request` holds what was read (method, target).
  using ErrorShaper = std::function<void(const HttpRequest& request, int status, HttpResponse&)>;
  // Whether a request is one of the slow kind (see HttpLimits::slow_workers).
  using SlowPicker = std::function<bool(const HttpRequest& request)>;

  HttpServer(HttpLimits limits, Handler handler, ErrorShaper shaper, SlowPicker slow = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Loads the TLS files when given (both or neither) and binds; false with a one-line reason.
  bool bind(const std::string& host, int port, const std::string& tls_cert, const std::string& tls_key,
            std::string& error);
  int port() const;
  // Serves until stop(); false when serving failed.
  bool run();
  // From any thread, also before run().
  void stop();

  // Connections open now, requests waiting for or in a worker now.
  int connections() const;
  int busy() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace flink::backend
