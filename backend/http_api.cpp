/*
 * Turns each request into one answer. handle() first settles which address the client has, route()
 * picks a handler by method and path, and count() records the outcome even after an exception.
 * Handlers check limits and credentials before they read a body, then leave the work to Procedures
 * and shape its result as JSON or as a page. bind() creates the server and fills in port and web
 * domain, so it must succeed before run(); handle() works without it.
 */
#include "http_api.h"

#include "backend_log.h"
#include "core/platform.h"
#include "core/token_codec.h"
#include "http_server.h"
#include "metrics.h"
#include "rate_limiter.h"
#include "web_pages.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace flink::backend {

namespace {

// The row count that yards() asks for; the /link page does not use it.
constexpr int LINK_MATCH_ROWS = 10;
constexpr std::string_view RPC_PREFIX = "/v2/rpc/";

// Accepts 1 to 64 letters, digits, "_", "." or "-". A slash fails, so a longer path under the
// prefix ends as a plain 404 in route(). The cast is needed because isalnum is undefined for
// negative values.
bool valid_rpc_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

// Milliseconds to seconds, as the limiters' rates are per second: 1500 becomes 1.5.
double steady_seconds() { return static_cast<double>(ticks_msec()) / 1000.0; }

void send_json(HttpResponse& res, const Answer& a) {
  res.status = a.status;
  res.set_header("Cache-Control", "no-store");
  res.content_type = "application/json";
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw and turn the
  // answer into a 500.
  res.body = a.body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The html goes out as given, with nothing escaped here. The referrer policy matters for /link,
// whose address can carry a code that other sites should not receive.
void send_page(HttpResponse& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Content-Security-Policy", PAGE_SECURITY_POLICY);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.content_type = "text/html; charset=utf-8";
  res.body = html;
}

// Texts for refusals that have no message of their own; 413 reads "request body too large (64 KiB
// at most)".
std::string status_text(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    // The limits the server is given, so that the text never tells another.
    case 413: return strfmt("request body too large (%zu KiB at most)", MAX_BODY_BYTES / 1024);
    case 414: return "request address too long";
    case 431: return strfmt("request headers too large (%zu KiB at most)", MAX_HEADER_BYTES / 1024);
    case 503: return "busy, try again in a moment";
    default: return status >= 500 ? "internal error" : "request refused";
  }
}

// The query string's parameters only: a form body never stands in for them.
std::map<std::string, std::string> query_of(const HttpRequest& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>() : decode_form(std::string_view(req.target).substr(q + 1));
}

// Gives the credential after a scheme such as "Bearer ". Another scheme and a scheme with nothing
// behind it both give an empty string, so callers need one test.
std::string header_after(const HttpRequest& req, const char* prefix) {
  const std::string value = req.header("Authorization");
  const size_t n = std::char_traits<char>::length(prefix);
  return value.size() > n && value.compare(0, n, prefix) == 0 ? value.substr(n) : std::string();
}

// An address as text in its standard form, or empty when it is none.
std::string canonical_address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  unsigned char raw[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN];
  // Going to binary and back leaves one spelling per address: "0:0:0:0:0:0:0:1" becomes "::1".
  // This is what lets trusted() compare plain text.
  if (inet_pton(AF_INET, s.c_str(), raw) == 1) return inet_ntop(AF_INET, raw, out, sizeof out) ? out : "";
  if (inet_pton(AF_INET6, s.c_str(), raw) == 1) return inet_ntop(AF_INET6, raw, out, sizeof out) ? out : "";
  return {};
}

// Which page or procedure a request is for, as a metrics label: known names only.
std::string label_of(const HttpRequest& req) {
  if (req.path.rfind(RPC_PREFIX, 0) == 0) {
    const std::string id = req.path.substr(RPC_PREFIX.size());
    // The id is the client's choice, so without a shared label each invented one would add another
    // series to the metrics.
    return Procedures::kind_of(id) == Procedures::Kind::UNKNOWN ? "unknown_procedure" : id;
  }
  if (req.path == "/v2/account/authenticate/device") return "authenticate_device";
  // page + 1 skips the slash: "/link" is counted as "link".
  for (const char* page : {"/link", "/yards", "/healthz", "/readyz", "/metrics"})
    if (req.path == page) return page + 1;
  return "other";
}

}  // namespace

// Holds a copy of the settings but only a reference to the procedures, which must outlive the
// HttpApi. The request threads share all of it.
struct HttpApi::Impl {
  Procedures& procedures;
  BackendConfig config;
  std::string web_domain;
  // Keyed by client address and shared by device sign-in and the web form, so attempts on either
  // use up the same allowance.
  RateLimiter signins;
  // Wrong HTTP keys per address: a few, then one a second.
  RateLimiter key_failures{1.0, 10.0};
  // Keyed by user id, so a player has one allowance whatever address the calls come from.
  RateLimiter user_calls;
  std::vector<std::string> trusted_proxies;
  Metrics metrics;
  // Null until bind(). Declared after the state its callbacks use, so it is destroyed before that
  // state.
  std::unique_ptr<HttpServer> server;
  int port = 0;

  // The second limiter argument is the burst: the default sign-in rate of 3 gives 6, the default
  // user rate of 20 gives 40.
  Impl(Procedures& p, const BackendConfig& c)
      : procedures(p),
        config(c),
        signins(c.signin_rate, 2.0 * c.signin_rate),
        user_calls(c.user_rate, 2.0 * c.user_rate, 65536) {
    // Brought to the standard spelling, since the hops they are compared with have it too.
    for (const std::string& a : c.trusted_proxies) trusted_proxies.push_back(canonical_address(a));
  }

  bool trusted(const std::string& address) const {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) != trusted_proxies.end();
  }

  // The address a request came from: the peer, or behind trusted proxies the nearest hop of
  // X-Forwarded-For that is not one of them. Hops further left are the client's own word.
  std::string client_address(const HttpRequest& req) const {
    // From any other peer the header is ignored; otherwise a client could name a new address for
    // each request and escape the limits.
    if (!trusted(req.remote_addr)) return req.remote_addr;
    std::vector<std::string> hops;
    for (const auto& [name, value] : req.headers) {
      // 15 is the length of the name, which is matched without regard to case. The header may
      // occur several times; its hops are joined in order.
      if (name.size() != 15 || strncasecmp(name.c_str(), "X-Forwarded-For", 15) != 0) continue;
      size_t start = 0;
      // An empty piece is kept as an empty hop, which stops the walk below.
      while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        hops.push_back(canonical_address(std::string_view(value).substr(start, comma - start)));
        start = comma + 1;
      }
    }
    // Walks from the nearest hop outwards. With proxies P and Q trusted, peer P and the header "A,
    // B, Q", Q is skipped and B returned; A is never looked at.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      if (it->empty()) break;  // a malformed hop: nothing to its left can be believed
      if (!trusted(*it)) return *it;
    }
    // Reached when no hop is listed, when all are trusted, or after a malformed one.
    return req.remote_addr;
  }

  // On refusal only the Retry-After header is set. The caller must send the 429 itself, as JSON or
  // as a page.
  bool allow_signin(const HttpRequest& req, HttpResponse& res) {
    if (signins.allow(req.remote_addr, steady_seconds())) return true;
    res.set_header("Retry-After", "1");
    return false;
  }

  // The limit comes first, so attempts with a wrong key use it up as well. The body is parsed only
  // after the key has matched.
  void device_signin(const HttpRequest& req, HttpResponse& res) {
    if (!allow_signin(req, res)) return send_json(res, Answer::error(429, "too many sign-ins, slow down"));
    const std::string credentials = tokens::base64_decode(header_after(req, "Basic "));
    const std::string key = credentials.substr(0, credentials.find(':'));
    // Without a colon, key holds the whole text, so that case is refused explicitly. What follows
    // the colon is ignored. The comparison takes the same time wherever the keys differ.
    if (credentials.find(':') == std::string::npos || !tokens::constant_time_equal(key, config.server_key)) {
      backend_log(strfmt("[signin] refused from %s: wrong server key", req.remote_addr.c_str()));
      return send_json(res, Answer::error(401, "wrong server key"));
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_json(res, Answer::error(400, "the body must be a JSON object"));
    const auto query = query_of(req);
    const auto create = query.find("create");
    // Only the exact text "true" allows creation; "create=1" counts as false.
    const Answer a = procedures.authenticate_device(body, create != query.end() && create->second == "true");
    // Counts sign-ins that got this far; wrong keys and malformed bodies have returned before.
    metrics.signin("device", a.ok());
    send_json(res, a);
  }

  // The credential decides the path: an http_key parameter means a server, anything else needs a
  // session. A valid credential of the wrong kind gets 403, which is sent only after the
  // credential has been checked.
  void rpc(const HttpRequest& req, HttpResponse& res) {
    const std::string id = req.path.substr(RPC_PREFIX.size());
    const Procedures::Kind kind = Procedures::kind_of(id);
    if (kind == Procedures::Kind::UNKNOWN) return send_json(res, Answer::error(404, "unknown procedure"));

    // Credentials first, so that nobody learns anything from a body without them.
    UserRecord user;
    const auto query = query_of(req);
    const auto http_key = query.find("http_key");
    // The parameter's presence counts, even when empty; the Authorization header is then not read.
    const bool as_server = http_key != query.end();
    if (as_server) {
      const double now = steady_seconds();
      // Asked before the key is compared, so an address that has used up its failures is refused
      // even with the right key. Only a wrong key calls allow() below, so correct calls cost
      // nothing.
      if (key_failures.exhausted(req.remote_addr, now)) {
        res.set_header("Retry-After", "1");
        return send_json(res, Answer::error(429, "too many wrong keys, slow down"));
      }
      if (!tokens::constant_time_equal(http_key->second, config.http_key)) {
        key_failures.allow(req.remote_addr, now);
        backend_log(strfmt("[fleet] wrong HTTP key from %s", req.remote_addr.c_str()));
        return send_json(res, Answer::error(401, "wrong HTTP key"));
      }
      if (kind != Procedures::Kind::SERVER)
        return send_json(res, Answer::error(403, "a user procedure needs a session"));
    } else {
      const std::string token = header_after(req, "Bearer ");
      if (token.empty()) return send_json(res, Answer::error(401, "a session token or the HTTP key is required"));
      // Also fills in user, whose id the limiter below needs and which call_user receives.
      if (Answer a = procedures.session_user(token, user); !a.ok()) return send_json(res, a);
      if (kind != Procedures::Kind::USER)
        return send_json(res, Answer::error(403, "a server procedure needs the HTTP key"));
      if (!user_calls.allow(user.id, steady_seconds())) {
        res.set_header("Retry-After", "1");
        return send_json(res, Answer::error(429, "too many calls, slow down"));
      }
    }

    // Presence alone switches wrapping off; the parameter's value is ignored.
    const bool unwrap = query.count("unwrap") > 0;
    Json payload = Json::object();
    // An empty body leaves the payload as {}, for procedures called without arguments.
    if (!req.body.empty()) {
      Json parsed = Json::parse(req.body, nullptr, false);
      if (!unwrap && parsed.is_string()) {
        // Wrapped: the body is a JSON text that holds the payload's JSON.
        const std::string inner = parsed.get<std::string>();
        // The body "{\"a\":1}" is first read as a string and then, parsed again, as the object
        // {"a":1}. An empty string means {}.
        parsed = inner.empty() ? Json::object() : Json::parse(inner, nullptr, false);
      } else if (!unwrap) {
        // A bare object without "unwrap" is refused: null fails the object check below and gives a
        // 400.
        parsed = Json();
      }
      if (!parsed.is_object()) return send_json(res, Answer::error(400, "the payload must be a JSON object"));
      payload = std::move(parsed);
    }

    Answer a = as_server ? procedures.call_server(id, payload) : procedures.call_user(id, user, payload);
    // The result is put in as text, not as a nested object, mirroring the wrapped request. Errors
    // keep their plain shape in both modes.
    if (!unwrap && a.ok())
      a.body = {{"id", id}, {"payload", a.body.dump(-1, ' ', false, Json::error_handler_t::replace)}};
    send_json(res, a);
  }

  void link_form(const HttpRequest& req, HttpResponse& res) {
    LinkPageState st;
    const auto query = query_of(req);
    // Prefills the form from the link's code, cut to 12 characters.
    if (const auto code = query.find("code"); code != query.end()) st.code = code->second.substr(0, 12);
    send_page(res, 200, link_page(web_domain, st));
  }

  void link_submit(const HttpRequest& req, HttpResponse& res) {
    if (!allow_signin(req, res))
      return send_page(res, 429, message_page(web_domain, "Slow down", "Too many attempts; wait a moment and try again."));
    // Tests the start only, so a charset parameter may follow the type.
    if (req.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
      return send_page(res, 400, message_page(web_domain, "Bad request", "Please use the form."));
    const auto form = decode_form(req.body);
    auto field = [&](const char* name) {
      const auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    Procedures::LinkRequest lr{field("email"), field("password"), field("code"), field("action") == "create"};
    const Procedures::LinkResult result = procedures.link_web_account(lr);
    metrics.signin("web", result.status == 200);
    if (result.status == 503) res.set_header("Retry-After", "1");
    LinkPageState st;
    if (result.status == 200) {
      // st.done points at the local result, so the page must be rendered before this function
      // returns.
      st.done = &result;
    } else {
      st.message = result.message;
      // A failed form comes back with email and code, cut to bound what is echoed; the password is
      // never put back.
      st.email = lr.email.substr(0, 254);
      st.code = lr.code.substr(0, 12);
    }
    send_page(res, result.status, link_page(web_domain, st));
  }

  void yards(const HttpRequest&, HttpResponse& res) {
    const Procedures::YardsView view = procedures.yards_view(LINK_MATCH_ROWS);
    if (!view.ok) return send_page(res, 500, message_page(web_domain, "Yards", "Storage error, please try again."));
    send_page(res, 200, yards_page(web_domain, view));
  }

  // The first match wins. A known path with another method falls through to the 404 at the end, as
  // does a malformed procedure id.
  void route(const HttpRequest& req, HttpResponse& res) {
    const bool get = req.method == "GET", post = req.method == "POST";
    if (post && req.path == "/v2/account/authenticate/device") return device_signin(req, res);
    if (post && req.path.rfind(RPC_PREFIX, 0) == 0 && valid_rpc_id(std::string_view(req.path).substr(RPC_PREFIX.size())))
      return rpc(req, res);
    if (get && req.path == "/link") return link_form(req, res);
    if (post && req.path == "/link") return link_submit(req, res);
    if (get && req.path == "/yards") return yards(req, res);
    // Answers without touching storage, while /readyz below asks whether the database can be
    // reached.
    if (get && req.path == "/healthz") return plain(res, 200, "ok\n");
    if (get && req.path == "/readyz")
      return procedures.storage_reachable() ? plain(res, 200, "ready\n") : plain(res, 503, "database unreachable\n");
    if (get && req.path == "/metrics") return metrics_page(res);
    if (get && req.path == "/") {
      res.status = 302;
      res.set_header("Location", "/yards");
      return;
    }
    shape_error(req, 404, res);
  }

  // Errors without a route of their own (none found, too large, malformed) get the same shapes.
  void shape_error(const HttpRequest& req, int status, HttpResponse& res) {
    // Anything but a GET gets JSON, including a request whose method is empty. A GET gets a page
    // unless its path or target starts with "/v2/".
    const bool api = req.path.rfind("/v2/", 0) == 0 || req.target.rfind("/v2/", 0) == 0 || req.method != "GET";
    if (api) send_json(res, Answer::error(status, status_text(status)));
    else send_page(res, status, message_page(web_domain, "Not here", status_text(status)));
  }

  static void plain(HttpResponse& res, int status, std::string text) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.content_type = "text/plain; charset=utf-8";
    res.body = std::move(text);
  }

  void metrics_page(HttpResponse& res) {
    Metrics::Gauges g;
    const Procedures::Counts counts = procedures.counts();
    g.open_yards = counts.open_yards;
    g.instances = counts.instances;
    // The server is null when handle() is called without bind().
    g.http_connections = server ? server->connections() : 0;
    g.http_in_progress = server ? server->busy() : 0;
    const Store::Use use = procedures.storage_use();
    g.database_in_use = use.in_use;
    g.database_open = use.open;
    g.database_max = use.max;
    plain(res, 200, metrics.text(g));
    // Must come after plain(), which sets a content type of its own. This one names the Prometheus
    // text format.
    res.content_type = "text/plain; version=0.0.4; charset=utf-8";
  }

  void handle(HttpRequest& req, HttpResponse& res) {
    // Must come first: limits and log lines further down read remote_addr as the client's address.
    req.remote_addr = client_address(req);
    try {
      route(req, res);
    } catch (const std::exception&) {
      backend_log(strfmt("[backend] internal error on %s %s", req.method.c_str(), req.path.c_str()));
      // Drops whatever headers or body the handler had set before it threw.
      res = HttpResponse();
      send_json(res, Answer::error(500, "internal error"));
    }
    count(req, res.status);
  }

  void count(const HttpRequest& req, int status) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - req.received).count();
    // An unset receive time, as in a direct call of handle(), counts as 0 seconds and not as the
    // whole age of the clock.
    metrics.request(label_of(req), status, req.received.time_since_epoch().count() == 0 ? 0.0 : seconds);
  }
};

HttpApi::HttpApi(Procedures& procedures, const BackendConfig& config)
    : _impl(std::make_unique<Impl>(procedures, config)) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
HttpApi::~HttpApi() = default;

bool HttpApi::bind(std::string& error) {
  Impl& m = *_impl;
  HttpLimits limits;
  limits.body_bytes = MAX_BODY_BYTES;
  limits.header_bytes = MAX_HEADER_BYTES;
  limits.workers = m.config.threads;
  // The default of 8 threads would give 512, so 1024 applies; 32 threads give 2048.
  limits.max_waiting = std::max(1024, 64 * m.config.threads);
  limits.per_address = m.config.max_per_address;
  limits.header_deadline_s = m.config.header_timeout_s;
  // The web form hashes passwords: its requests (those hashing and those waiting for a turn,
  // plus room to turn the rest away) run beside the others, never in their workers' place.
  const ProcedureSettings& hashing = m.procedures.settings();
  limits.slow_workers = hashing.hashes_running + hashing.hashes_waiting + 2;
  // The callbacks refer to the Impl, which stays at one heap address for the life of the server.
  // They are, in order, the handler, the answer to requests refused before they were read whole,
  // and the test for slow requests.
  m.server = std::make_unique<HttpServer>(
      limits, [&m](HttpRequest& q, HttpResponse& r) { m.handle(q, r); },
      [&m](const HttpRequest& q, int status, HttpResponse& r) {
        m.shape_error(q, status, r);
        m.metrics.request("unread", status, 0.0);
      },
      [](const HttpRequest& q) { return q.method == "POST" && q.path == "/link"; });
  if (!m.server->bind(m.config.listen_host, m.config.listen_port, m.config.tls_cert, m.config.tls_key, error))
    return false;
  // Read back from the server, since with listen port 0 the system has picked it. The default web
  // domain below needs the real number.
  m.port = m.server->port();
  m.web_domain = m.config.web_domain.empty() ? strfmt("%s:%d", m.config.listen_host.c_str(), m.port)
                                             : m.config.web_domain;
  return true;
}

int HttpApi::port() const { return _impl->port; }
// The certificate alone tells, as parse_backend_args accepts it only together with a key.
bool HttpApi::tls() const { return !_impl->config.tls_cert.empty(); }
// Handlers read the domain without a lock, so set it before run(), and after bind(), which
// overwrites it.
void HttpApi::set_web_domain(std::string domain) { _impl->web_domain = std::move(domain); }

bool HttpApi::run() { return _impl->server->run(); }

void HttpApi::handle(HttpRequest& request, HttpResponse& response) { _impl->handle(request, response); }

void HttpApi::stop() {
  // Before bind() there is nothing to stop, and the call does nothing.
  if (_impl->server) _impl->server->stop();
}

}  // namespace flink::backend
