/*
 * Turns sign-ins and procedure calls into curl transfers that advance only while poll() runs, on
 * the caller's thread. A call goes through _start, which registers an Exchange with the multi
 * handle, or becomes a deferred failure when it cannot begin; either way its handler waits for
 * poll(). poll() runs the deferred failures first, then drives curl, takes finished exchanges out
 * of _exchanges and has _finish set last_error and last_status before each handler. A handler may
 * destroy the client, so after one returns no member may be touched until the shared _alive flag
 * has been checked.
 */
#include "online/nakama_client.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

using Json = NakamaClient::Json;

CURLM* multi_of(void* p) { return static_cast<CURLM*>(p); }

// The function-local static runs the global initialisation once, on the first request; a failure
// is remembered, so every later request in the process fails to start as well.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Only plain and TLS HTTP with a host; anything else cannot start.
std::string url_problem(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "out of memory";
  std::string problem;
  // Flags of 0 let curl guess no scheme, so an address such as "example.com/x" is rejected here
  // instead of being taken as HTTP.
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme ||
        (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
      problem = "unsupported scheme";
    // curl allocated the scheme text, so curl has to free it; null is allowed.
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return problem;
}

}  // namespace

std::string printable_url(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = out.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = out.find('/', from);
  // Searching backwards from the first path slash finds the last "@" before it: a password that
  // itself contains "@" is removed whole, and an "@" in the path is left alone.
  const size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= from) out.erase(from, at + 1 - from);
  return out;
}

// One request together with what curl points to while it runs. It lives behind a unique_ptr
// because curl keeps its raw address; moving the pointer between containers leaves that address
// valid.
struct NakamaClient::Exchange {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string response;
  bool overflow = false;
  Completion done;

  // The easy handle refers to the header list, so it is cleaned up first. It must already have
  // left the multi handle, which poll() and cancel_all() see to.
  ~Exchange() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  // curl calls this once per arriving piece. The size is tested before appending, so response
  // never grows past the limit: with 1,048,000 bytes held, 1,000 more would exceed 1,048,576 and
  // stop the transfer. The overflow flag lets _finish tell this abort from a network failure.
  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    const size_t n = size * count;
    if (ex->response.size() + n > MAX_RESPONSE_BYTES) {
      ex->overflow = true;
      return 0;  // aborts the transfer
    }
    ex->response.append(data, n);
    return n;
  }
};

NakamaClient::NakamaClient() = default;

// The flag is cleared for a poll() that may still be on the stack, when one of its handlers
// destroys the client.
NakamaClient::~NakamaClient() {
  *_alive = false;
  // Transfers have to leave the multi handle before it is cleaned up.
  cancel_all();
  if (_multi) curl_multi_cleanup(multi_of(_multi));
}

void NakamaClient::setup(std::string url, std::string key, std::string http) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  base_url = std::move(url);
  server_key = std::move(key);
  http_key = std::move(http);
}

// The expiry is read from the unverified payload on each call. With an "exp" of 1000 the token
// counts until 940 and no longer after that; without a numeric "exp" the expiry stays 0, which
// switches the test off.
bool NakamaClient::signed_in() const {
  if (session_token.empty()) return false;
  const Json payload = _jwt_payload(session_token);
  double expiry = 0.0;
  if (auto it = payload.find("exp"); it != payload.end() && it->is_number()) expiry = std::trunc(it->get<double>());
  return !(expiry > 0.0 && unix_time() > expiry - SESSION_MARGIN_S);
}

void NakamaClient::authenticate_device(const std::string& device_id, SignInHandler done) {
  const std::string url = base_url + "/v2/account/authenticate/device?create=true";
  const std::string auth = "Basic " + tokens::base64_encode(server_key + ":");
  // Capturing this is sound because the completion is run only by poll() and is dropped with the
  // client. A failed exchange delivers an empty object, so the missing "token" alone yields false.
  _start(url, auth, Json{{"id", device_id}}, [this, done = std::move(done)](const Json& result) {
    const auto token = result.find("token");
    const bool ok = token != result.end() && token->is_string();
    if (ok) {
      session_token = token->get<std::string>();
      const Json claims = _jwt_payload(session_token);
      const auto uid = claims.find("uid");
      // A token without a "uid" text clears user_id, so the previous user's id is not paired with
      // the new session.
      user_id = uid != claims.end() && uid->is_string() ? uid->get<std::string>() : std::string();
    }
    // Stays last, since the handler may destroy the client.
    if (done) done(ok);
  });
}

void NakamaClient::rpc_call(const std::string& rpc_id, const Json& payload, ResultHandler done) {
  if (session_token.empty()) return _defer_failure("not signed in", std::move(done));
  _start(base_url + "/v2/rpc/" + percent_encode(rpc_id) + "?unwrap", "Bearer " + session_token, payload,
         std::move(done));
}

void NakamaClient::rpc_server(const std::string& rpc_id, const Json& payload, ResultHandler done) {
  if (http_key.empty()) return _defer_failure("no http_key", std::move(done));
  // The empty authorization makes _start leave that header out; the key travels in the query, the
  // part printable_url() cuts off.
  _start(base_url + "/v2/rpc/" + percent_encode(rpc_id) + "?http_key=" + percent_encode(http_key) + "&unwrap", "",
         payload, std::move(done));
}

std::string NakamaClient::percent_encode(std::string_view text) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from giving a negative index into DIGITS. "a b/"
  // becomes "a%20b%2F", so a slash in a procedure id cannot add a path segment.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(DIGITS[c >> 4]);
      out.push_back(DIGITS[c & 15]);
    }
  }
  return out;
}

// The error text is kept in the closure and stored only when poll() runs it, so last_error still
// describes the earlier exchange until then.
void NakamaClient::_defer_failure(std::string error, Completion done) {
  _deferred.push_back([this, error = std::move(error), done = std::move(done)] {
    last_error = error;
    if (done) done(Json::object());
  });
}

void NakamaClient::_start(const std::string& url, const std::string& authorization, const Json& payload,
                          Completion done) {
  // Logs at once but leaves the state change and the handler to the next poll(). It moves done
  // away, so each path may call it once and must return.
  auto fail_to_start = [&](const std::string& why) {
    log_warning(strfmt("NakamaClient: request() failed: %s", why.c_str()));
    _deferred.push_back([this, done = std::move(done)] {
      last_status = 0;
      last_error = "request failed";
      if (done) done(Json::object());
    });
  };
  if (!curl_ready()) return fail_to_start("curl could not be initialised");
  if (const std::string problem = url_problem(url); !problem.empty()) return fail_to_start(problem);
  if (!_multi) _multi = curl_multi_init();
  auto ex = std::make_unique<Exchange>();
  ex->easy = curl_easy_init();
  // Checked before done moves into the exchange, so that the failure still has a handler to report
  // to.
  if (!_multi || !ex->easy) return fail_to_start("out of memory");
  ex->url = url;
  ex->done = std::move(done);

  ex->headers = curl_slist_append(ex->headers, "Content-Type: application/json");
  ex->headers = curl_slist_append(ex->headers, "Accept: application/json");
  ex->headers = curl_slist_append(ex->headers, "Expect:");  // no 100-continue round trip
  if (!authorization.empty())
    ex->headers = curl_slist_append(ex->headers, ("Authorization: " + authorization).c_str());

  // Text that is not valid UTF-8 would make dump() throw; the replace mode substitutes the bad
  // bytes instead.
  const std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  CURL* e = ex->easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // curl reads 0 as no time-out at all, so a zero, negative or tiny timeout_s is raised to 1 ms;
  // 15.0 gives 15000.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1.0, timeout_s * 1000.0)));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex->headers);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // The size has to be set before the body, because COPYPOSTFIELDS copies that many bytes. The
  // copy is needed since body ends with this function while the transfer goes on.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, ex.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, ex.get());
  if (CURLMcode rc = curl_multi_add_handle(multi_of(_multi), e); rc != CURLM_OK) {
    // The handler was moved into the exchange above; fail_to_start takes it from done, so it has
    // to come back first.
    done = std::move(ex->done);
    return fail_to_start(curl_multi_strerror(rc));
  }
  _exchanges.push_back(std::move(ex));
}

void NakamaClient::_finish(Exchange& ex, int curl_code, Json& result) {
  long status = 0;
  // An oversized answer ends with a curl error although its status had arrived, so the status is
  // read in that case too.
  if (curl_code == CURLE_OK || ex.overflow) curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
  last_status = static_cast<int>(status);
  std::string error;
  if (ex.overflow) {
    error = "response too large";
  } else if (curl_code != CURLE_OK) {
    last_status = 0;
    error = "server unreachable";
  } else if (status < 200 || status > 299) {
    // Redirects are not followed, so a 302 without a JSON "message" ends here as "HTTP 302".
    const Json body = tokens::parse_object(ex.response);
    if (auto m = body.find("message"); m != body.end() && m->is_string()) error = m->get<std::string>();
    else error = strfmt("HTTP %d", last_status);
  }
  last_error = error;
  if (!error.empty()) {
    log_warning(strfmt("NakamaClient: %s -> %s", printable_url(ex.url).c_str(), error.c_str()));
    result = Json::object();
  } else {
    result = tokens::parse_object(ex.response);
  }
}

void NakamaClient::poll() {
  // This copy keeps the flag readable after a handler has destroyed the client.
  const std::shared_ptr<bool> alive = _alive;
  if (!_deferred.empty()) {
    std::vector<std::function<void()>> now;
    // Handlers may defer new failures; those land in the emptied member and wait for the next
    // poll(), and the loop's own list stays unchanged.
    now.swap(_deferred);
    for (auto& run : now) {
      run();
      if (!*alive) return;
    }
  }
  if (!_multi || _exchanges.empty()) return;

  int running = 0;
  curl_multi_perform(multi_of(_multi), &running);
  // Finished exchanges are collected before any handler runs, because a handler may start
  // transfers or destroy the multi handle that the loop below is reading.
  std::vector<std::pair<std::unique_ptr<Exchange>, int>> finished;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_of(_multi), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Exchange* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    // Read before the handle is removed, as removal invalidates msg.
    const int code = msg->data.result;
    curl_multi_remove_handle(multi_of(_multi), msg->easy_handle);
    for (auto it = _exchanges.begin(); it != _exchanges.end(); ++it) {
      if (it->get() == raw) {
        finished.emplace_back(std::move(*it), code);
        _exchanges.erase(it);
        break;
      }
    }
  }
  // Each handler sees its own outcome in last_error and last_status, set just before it runs.
  for (auto& [ex, code] : finished) {
    Json result;
    _finish(*ex, code, result);
    Completion done = std::move(ex->done);
    if (done) done(result);
    // The remaining exchanges are then freed unhandled. Their easy handles have already left the
    // multi handle, so its earlier destruction does not matter.
    if (!*alive) return;
  }
}

size_t NakamaClient::in_flight() const { return _exchanges.size() + _deferred.size(); }

void NakamaClient::cancel_all() {
  // Exchange's destructor cleans up the easy handle, so each one is taken out of the multi handle
  // before the list is cleared.
  for (auto& ex : _exchanges)
    if (_multi) curl_multi_remove_handle(multi_of(_multi), ex->easy);
  _exchanges.clear();
  _deferred.clear();
}

Json NakamaClient::verify_match_token(std::string_view token, std::string_view secret) {
  return tokens::verify_match_token(token, secret, unix_time());
}

std::string NakamaClient::make_match_token(const Json& claims, std::string_view secret) {
  return tokens::make_match_token(claims, secret);
}

std::string NakamaClient::base64url_encode(std::string_view bytes) { return tokens::base64url_encode(bytes); }

std::string NakamaClient::base64url_decode(std::string_view text) { return tokens::base64url_decode(text); }

Json NakamaClient::_jwt_payload(std::string_view token) { return tokens::jwt_payload(token); }

}  // namespace flink
