// The program's HTTP client for the online backend (our flink-backend, which speaks the Nakama
// HTTP API shape): device sign-in and its session token, remote procedures called as the
// signed-in user ("Bearer" session) or as a trusted server (the HTTP key). It also carries the
// class-level match-token operations, which need no instance, session or network.
//
// Asynchronous, with plain callbacks on the caller's thread:
// - Every call that reaches the network returns at once; its handler runs later, from poll().
// - poll() never blocks. The owner calls it once per rendered frame from its per-frame step
//   (a node's _process); nothing progresses, and no handler runs, between polls.
// - Several exchanges may be in flight at once, each with its own request.
// - A handler never runs inside the call that started it. Failures known at once ("not
//   signed in", "no http_key", "request failed") complete at the next poll() like the rest.
// - When a handler runs, last_error and last_status describe its own exchange.
// - A handler may start new calls. Destroying the client (or cancel_all) abandons every
//   exchange in flight: those handlers never run. A handler may destroy the client.
//
// Results: an empty object always means failure, and last_error then tells why:
//   user call without a session token        "not signed in"        last_status unchanged
//   server call without an HTTP key          "no http_key"          last_status unchanged
//   request could not start (bad URL)        "request failed"       0
//   no response (refused, unreachable, timed out)  "server unreachable"  0
//   answer larger than MAX_RESPONSE_BYTES    "response too large"   the status
//   status outside 200..299, JSON "message"  that message           the status
//   status outside 200..299, other body      "HTTP %d"              the status
//   status 200..299, body not a JSON object  empty                  the status  (empty result)
//   status 200..299, JSON object             empty                  the status  (the object)
// Failed exchanges print the warning "NakamaClient: <url> -> <error>" with the URL as
// printable_url() gives it, so neither the HTTP key nor credentials in the URL reach a log. Nothing is retried here.
//
// Requests: POST with "Content-Type: application/json", a 15 s time-out (timeout_s), the
// payload's JSON text as body:
//   sign-in  <base_url>/v2/account/authenticate/device?create=true   Basic base64(server_key + ":")
//   user     <base_url>/v2/rpc/<id>?unwrap                           Bearer <session_token>
//   server   <base_url>/v2/rpc/<id>?http_key=<percent-encoded>&unwrap   no authorization
// With "unwrap" the body is the procedure's payload itself and the answer its result itself.
// JSON numbers arrive as the backend wrote them; convert with .get<int>() or .get<double>().
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flink {

// A URL as it may be printed: without a user name and password before the host (an operator
// may write them into NAKAMA_URL) and without the query and fragment (the HTTP key travels in
// the query).
std::string printable_url(const std::string& url);

class NakamaClient {
 public:
  using Json = nlohmann::ordered_json;
  // The procedure's result object; empty on failure (read last_error).
  using ResultHandler = std::function<void(const Json& result)>;
  // True when a session token was taken from the answer.
  using SignInHandler = std::function<void(bool ok)>;

  static constexpr double REQUEST_TIMEOUT_S = 15.0;
  // A session token that expires within this margin counts as signed out.
  static constexpr double SESSION_MARGIN_S = 60.0;
  // Answers are read up to this size; a larger one fails with "response too large".
  static constexpr size_t MAX_RESPONSE_BYTES = 1 << 20;

  // The backend's address; never ends in "/" once set through setup().
  std::string base_url = "http://127.0.0.1:7360";
  // Used only for device sign-in. No built-in key: every owner gives its setting to setup().
  std::string server_key;
  // Server-to-server key for rpc_server.
  std::string http_key;
  // From the last successful sign-in; an owner may also restore a cached one (with user_id).
  std::string session_token;
  // The "uid" claim of the session token, or empty.
  std::string user_id;
  // Why the most recent exchange failed; empty after a success.
  std::string last_error;
  // HTTP status of the most recent exchange, 0 when none completed.
  int last_status = 0;
  // Time-out of each exchange, connection included.
  double timeout_s = REQUEST_TIMEOUT_S;

  NakamaClient();
  ~NakamaClient();  // abandons the exchanges in flight; their handlers never run
  NakamaClient(const NakamaClient&) = delete;
  NakamaClient& operator=(const NakamaClient&) = delete;

  // Stores the three values; every trailing "/" of the base URL is removed.
  void setup(std::string base_url, std::string server_key, std::string http_key = "");

  // Signs the device in (creating its account on first sight). On an answer holding "token",
  // session_token and user_id are replaced and the handler gets true; otherwise the previous
  // session stays and it gets false (last_error may be empty: a 200 answer without a token).
  void authenticate_device(const std::string& device_id, SignInHandler done = {});
  // A session token is held and does not expire within SESSION_MARGIN_S (a token without an
  // "exp" claim never expires). Reads the system clock.
  bool signed_in() const;

  // A user procedure with the session token. Expiry is not checked here: an expired token is
  // still sent and the backend's refusal comes back as last_error.
  void rpc_call(const std::string& rpc_id, const Json& payload = Json::object(), ResultHandler done = {});
  // A server procedure with the HTTP key.
  void rpc_server(const std::string& rpc_id, const Json& payload = Json::object(), ResultHandler done = {});

  // Advances every exchange without blocking and runs the handlers of those that finished,
  // in the order they finished.
  void poll();
  // Exchanges started and not yet handled (immediate failures included).
  size_t in_flight() const;
  // Abandons every exchange in flight; their handlers never run.
  void cancel_all();

  // Every byte except letters, digits, "-", "_", "." and "~" as %XX.
  static std::string percent_encode(std::string_view text);

  // --- Match tokens and base64url (see core/token_codec.h); pure, any thread, never log. ---
  // Claims of a valid token, whole; an empty object for every rejection: a token that is not
  // exactly two parts, an empty secret, a signature that does not decode to 32 bytes or does
  // not match, claims that are not a JSON object, and an expiry that is missing, not a number
  // (a text or boolean counts as missing) or whose whole part is before now.
  static Json verify_match_token(std::string_view token, std::string_view secret);
  // The signing counterpart of verify_match_token, for the side that issues tokens (and for
  // tests): base64url(claims.dump()) + "." + base64url(HMAC-SHA256(secret, that text)).
  static std::string make_match_token(const Json& claims, std::string_view secret);
  // Raw bytes in, unpadded base64url out.
  static std::string base64url_encode(std::string_view bytes);
  // base64url (padding optional) in, raw bytes out; a text that does not decode yields no
  // bytes. Line breaks, spaces and misplaced "=" do not decode.
  static std::string base64url_decode(std::string_view text);
  // Payload of a three-part session token (a JSON Web Token), signature unchecked; an empty
  // object when the token is not three parts or its payload is not a JSON object.
  static Json _jwt_payload(std::string_view token);

 private:
  struct Exchange;
  using Completion = std::function<void(const Json& result)>;

  void _start(const std::string& url, const std::string& authorization, const Json& payload, Completion done);
  void _defer_failure(std::string error, Completion done);
  void _finish(Exchange& ex, int curl_code, Json& result);

  void* _multi = nullptr;  // the curl multi handle, made on first use
  std::vector<std::unique_ptr<Exchange>> _exchanges;
  std::vector<std::function<void()>> _deferred;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace flink
