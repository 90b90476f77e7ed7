#include "http_api.h"

#include "backend_log.h"
#include "core/platform.h"
#include "core/token_codec.h"
#include "rate_limiter.h"
#include "web_pages.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace flink::backend {

namespace {

constexpr int LINK_MATCH_ROWS = 10;

double steady_seconds() { return static_cast<double>(ticks_msec()) / 1000.0; }

void send_json(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(a.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Content-Security-Policy", PAGE_SECURITY_POLICY);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

const char* status_text(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request body too large (64 KiB at most)";
    case 414: return "request address too long";
    case 431: return "request headers too large";
    default: return status >= 500 ? "internal error" : "request refused";
  }
}

// The query string's parameters only: a form body never stands in for them.
std::map<std::string, std::string> query_of(const httplib::Request& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>() : decode_form(std::string_view(req.target).substr(q + 1));
}

std::string header_after(const httplib::Request& req, const char* prefix) {
  const std::string value = req.get_header_value("Authorization");
  const size_t n = std::char_traits<char>::length(prefix);
  return value.size() > n && value.compare(0, n, prefix) == 0 ? value.substr(n) : std::string();
}

// A fixed set of threads and a bounded waiting line. A full line holds the accepting thread
// back, so further connections wait in the system's backlog instead of in memory.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t max_waiting) : _max(max_waiting) {
    for (size_t i = 0; i < threads; ++i) _threads.emplace_back([this] { _work(); });
  }
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(_mutex);
    _space.wait(lock, [&] { return _jobs.size() < _max || _stopping; });
    _jobs.push_back(std::move(fn));
    _ready.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(_mutex);
      _shutdown = _stopping = true;
    }
    _ready.notify_all();
    _space.notify_all();
    for (auto& t : _threads) t.join();
  }
  // Lets a waiting enqueue through, so that the accepting thread can see the stop.
  void stop_waiting() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _space.notify_all();
  }

 private:
  void _work() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [&] { return !_jobs.empty() || _shutdown; });
        if (_jobs.empty()) return;
        fn = std::move(_jobs.front());
        _jobs.pop_front();
      }
      _space.notify_one();
      fn();
    }
  }

  size_t _max;
  std::mutex _mutex;
  std::condition_variable _ready, _space;
  std::deque<std::function<void()>> _jobs;
  std::vector<std::thread> _threads;
  bool _stopping = false, _shutdown = false;
};

}  // namespace

struct HttpApi::Impl {
  Procedures& procedures;
  BackendConfig config;
  std::string web_domain;
  RateLimiter signins;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::mutex pool_mutex;
  BoundedPool* pool = nullptr;
  bool stopping = false;
  socket_t listen_socket = -1;

  Impl(Procedures& p, const BackendConfig& c)
      : procedures(p), config(c), signins(c.signin_rate, 2.0 * c.signin_rate) {}

  bool allow_signin(const httplib::Request& req, httplib::Response& res) {
    if (signins.allow(req.remote_addr, steady_seconds())) return true;
    res.set_header("Retry-After", "1");
    return false;
  }

  void device_signin(const httplib::Request& req, httplib::Response& res) {
    if (!allow_signin(req, res)) return send_json(res, Answer::error(429, "too many sign-ins, slow down"));
    const std::string credentials = tokens::base64_decode(header_after(req, "Basic "));
    const std::string key = credentials.substr(0, credentials.find(':'));
    if (credentials.find(':') == std::string::npos || !tokens::constant_time_equal(key, config.server_key)) {
      backend_log(strfmt("[signin] refused from %s: wrong server key", req.remote_addr.c_str()));
      return send_json(res, Answer::error(401, "wrong server key"));
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_json(res, Answer::error(400, "the body must be a JSON object"));
    const auto query = query_of(req);
    const auto create = query.find("create");
    send_json(res, procedures.authenticate_device(body, create != query.end() && create->second == "true"));
  }

  void rpc(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
    const Procedures::Kind kind = Procedures::kind_of(id);
    if (kind == Procedures::Kind::UNKNOWN) return send_json(res, Answer::error(404, "unknown procedure"));

    // Credentials first, so that nobody learns anything from a body without them.
    UserRecord user;
    const auto query = query_of(req);
    const auto http_key = query.find("http_key");
    const bool as_server = http_key != query.end();
    if (as_server) {
      if (!tokens::constant_time_equal(http_key->second, config.http_key))
        return send_json(res, Answer::error(401, "wrong HTTP key"));
      if (kind != Procedures::Kind::SERVER)
        return send_json(res, Answer::error(403, "a user procedure needs a session"));
    } else {
      const std::string token = header_after(req, "Bearer ");
      if (token.empty()) return send_json(res, Answer::error(401, "a session token or the HTTP key is required"));
      if (Answer a = procedures.session_user(token, user); !a.ok()) return send_json(res, a);
      if (kind != Procedures::Kind::USER)
        return send_json(res, Answer::error(403, "a server procedure needs the HTTP key"));
    }

    const bool unwrap = query.count("unwrap") > 0;
    Json payload = Json::object();
    if (!req.body.empty()) {
      Json parsed = Json::parse(req.body, nullptr, false);
      if (!unwrap && parsed.is_string()) {
        // Wrapped: the body is a JSON text that holds the payload's JSON.
        const std::string inner = parsed.get<std::string>();
        parsed = inner.empty() ? Json::object() : Json::parse(inner, nullptr, false);
      } else if (!unwrap) {
        parsed = Json();
      }
      if (!parsed.is_object()) return send_json(res, Answer::error(400, "the payload must be a JSON object"));
      payload = std::move(parsed);
    }

    Answer a = as_server ? procedures.call_server(id, payload) : procedures.call_user(id, user, payload);
    if (!unwrap && a.ok())
      a.body = {{"id", id}, {"payload", a.body.dump(-1, ' ', false, Json::error_handler_t::replace)}};
    send_json(res, a);
  }

  void link_form(const httplib::Request& req, httplib::Response& res) {
    LinkPageState st;
    const auto query = query_of(req);
    if (const auto code = query.find("code"); code != query.end()) st.code = code->second.substr(0, 12);
    send_page(res, 200, link_page(web_domain, st));
  }

  void link_submit(const httplib::Request& req, httplib::Response& res) {
    if (!allow_signin(req, res))
      return send_page(res, 429, message_page(web_domain, "Slow down", "Too many attempts; wait a moment and try again."));
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
      return send_page(res, 400, message_page(web_domain, "Bad request", "Please use the form."));
    const auto form = decode_form(req.body);
    auto field = [&](const char* name) {
      const auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    Procedures::LinkRequest lr{field("email"), field("password"), field("code"), field("action") == "create"};
    const Procedures::LinkResult result = procedures.link_web_account(lr);
    LinkPageState st;
    if (result.status == 200) {
      st.done = &result;
    } else {
      st.message = result.message;
      st.email = lr.email.substr(0, 254);
      st.code = lr.code.substr(0, 12);
    }
    send_page(res, result.status, link_page(web_domain, st));
  }

  void yards(const httplib::Request&, httplib::Response& res) {
    const Procedures::YardsView view = procedures.yards_view(LINK_MATCH_ROWS);
    if (!view.ok) return send_page(res, 500, message_page(web_domain, "Yards", "Storage error, please try again."));
    send_page(res, 200, yards_page(web_domain, view));
  }

  void routes() {
    httplib::Server& s = *server;
    s.Post("/v2/account/authenticate/device",
           [this](const httplib::Request& q, httplib::Response& r) { device_signin(q, r); });
    s.Post(R"(/v2/rpc/([A-Za-z0-9_.\-]{1,64}))", [this](const httplib::Request& q, httplib::Response& r) { rpc(q, r); });
    s.Get("/link", [this](const httplib::Request& q, httplib::Response& r) { link_form(q, r); });
    s.Post("/link", [this](const httplib::Request& q, httplib::Response& r) { link_submit(q, r); });
    s.Get("/yards", [this](const httplib::Request& q, httplib::Response& r) { yards(q, r); });
    s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/yards"); });

    // Errors the library itself answers (no route, too large, malformed) get the same shapes.
    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      const bool api = req.path.rfind("/v2/", 0) == 0 || req.method != "GET";
      if (api) send_json(res, Answer::error(res.status, status_text(res.status)));
      else send_page(res, res.status, message_page(web_domain, "Not here", status_text(res.status)));
    });
    s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
      backend_log(strfmt("[backend] internal error on %s %s", req.method.c_str(), req.path.c_str()));
      send_json(res, Answer::error(500, "internal error"));
    });
  }
};

HttpApi::HttpApi(Procedures& procedures, const BackendConfig& config)
    : _impl(std::make_unique<Impl>(procedures, config)) {}

HttpApi::~HttpApi() = default;

bool HttpApi::bind(std::string& error) {
  Impl& m = *_impl;
  if (!m.config.tls_cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(m.config.tls_cert.c_str(), m.config.tls_key.c_str());
    if (!tls->is_valid()) {
      error = "cannot load the TLS certificate or key";
      return false;
    }
    m.server = std::move(tls);
  } else {
    m.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *m.server;
  // Address reuse for quick restarts, but no port sharing: a second service on a busy port
  // must fail, not split the traffic.
  s.set_socket_options([&m](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    m.listen_socket = sock;
  });
  s.set_tcp_nodelay(true);  // answers leave at once, not after the peer's delayed ACK
  s.set_payload_max_length(MAX_BODY_BYTES);
  s.set_read_timeout(5, 0);
  s.set_write_timeout(5, 0);
  s.set_keep_alive_max_count(100);
  s.set_keep_alive_timeout(5);
  const size_t threads = static_cast<size_t>(m.config.threads);
  s.new_task_queue = [&m, threads]() -> httplib::TaskQueue* {
    auto* pool = new BoundedPool(threads, 4 * threads);
    std::lock_guard lock(m.pool_mutex);
    m.pool = pool;
    if (m.stopping) pool->stop_waiting();
    return pool;
  };
  m.routes();

  if (m.config.listen_port == 0) {
    m.port = s.bind_to_any_port(m.config.listen_host);
  } else {
    m.port = s.bind_to_port(m.config.listen_host, m.config.listen_port) ? m.config.listen_port : -1;
  }
  if (m.port <= 0) {
    error = strfmt("cannot listen on %s:%d", m.config.listen_host.c_str(), m.config.listen_port);
    return false;
  }
  // The library listens with a backlog of 5: a burst of more new connections (players behind
  // a load balancer, say) would lose SYNs and wait a whole second each. Listening again only
  // widens the queue.
  if (m.listen_socket >= 0) ::listen(m.listen_socket, SOMAXCONN);
  m.web_domain = m.config.web_domain.empty() ? strfmt("%s:%d", m.config.listen_host.c_str(), m.port)
                                             : m.config.web_domain;
  return true;
}

int HttpApi::port() const { return _impl->port; }
bool HttpApi::tls() const { return !_impl->config.tls_cert.empty(); }
void HttpApi::set_web_domain(std::string domain) { _impl->web_domain = std::move(domain); }

bool HttpApi::run() {
  const bool ok = _impl->server->listen_after_bind();
  std::lock_guard lock(_impl->pool_mutex);
  _impl->pool = nullptr;  // the library has shut it down and deleted it
  return ok || _impl->stopping;
}

void HttpApi::stop() {
  {
    std::lock_guard lock(_impl->pool_mutex);
    _impl->stopping = true;
    if (_impl->pool) _impl->pool->stop_waiting();
  }
  if (_impl->server) _impl->server->stop();
}

}  // namespace flink::backend
