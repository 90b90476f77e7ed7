// A scripted stand-in for the lobby menu's backend. Every call is recorded; the test answers
// the oldest open one (or a responder answers each as it comes), and, as with the real client,
// the handler runs at the next poll(), never inside the call. `signed_in` follows the session
// token: held and not in `expired_tokens`.
#pragma once

#include "online/lobby_backend.h"

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace flink::testing {

class FakeLobbyBackend : public LobbyBackend {
 public:
  struct Call {
    std::string id;  // "authenticate_device" or the procedure id
    Json payload;    // the device id as {"id": ...} for a sign-in
  };
  // Answers a call at once: the result (empty means failure) and last_error.
  using Responder = std::function<std::pair<Json, std::string>(const Call&)>;

  // What the tests look at.
  std::vector<Call> calls;
  std::string url;
  std::string key;
  std::string token, uid;
  std::string error;
  std::set<std::string> expired_tokens;
  Responder responder;

  // Answers of a working backend: sign-in, a guest profile without a name, one yard.
  static std::pair<Json, std::string> happy(const Call& c) {
    if (c.id == "authenticate_device") return {Json{{"token", "session-1"}, {"uid", "user-1"}}, ""};
    if (c.id == "profile_get") return {Json{{"user_id", "user-1"}}, ""};
    if (c.id == "profile_set") return {Json::object(), ""};
    if (c.id == "lobby_quick" || c.id == "lobby_create" || c.id == "lobby_join")
      return {Json{{"token", "match-token"}, {"host", "127.0.0.1"}, {"port", 31000}, {"lobby", {{"id", "y1"}, {"name", "Robin's yard"}}}},
              ""};
    if (c.id == "lobby_list") return {Json{{"lobbies", Json::array()}}, ""};
    return {Json(), "unknown procedure"};
  }

  void setup(const std::string& base_url, const std::string& server_key) override {
    url = base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    key = server_key;
  }
  std::string base_url() const override { return url; }
  bool signed_in() const override { return !token.empty() && !expired_tokens.count(token); }
  std::string session_token() const override { return token; }
  std::string user_id() const override { return uid; }
  void restore_session(const std::string& t, const std::string& u) override {
    token = t;
    uid = u;
  }
  void authenticate_device(const std::string& device_id, SignInHandler done) override {
    _open.push_back({{"authenticate_device", Json{{"id", device_id}}}, [this, done](const Json& r) {
                       // As the real client: only a text token signs in.
                       const bool ok = r.is_object() && r.contains("token") && r["token"].is_string();
                       if (ok) {
                         token = r["token"].get<std::string>();
                         uid = r.contains("uid") && r["uid"].is_string() ? r["uid"].get<std::string>() : std::string();
                       }
                       if (done) done(ok);
                     }});
    calls.push_back(_open.back().call);
    _auto_answer();
  }
  void rpc_call(const std::string& rpc_id, const Json& payload, ResultHandler done) override {
    _open.push_back({{rpc_id, payload}, done});
    calls.push_back(_open.back().call);
    _auto_answer();
  }
  std::string last_error() const override { return error; }
  void poll() override {
    std::deque<Done> ready;
    ready.swap(_ready);
    for (Done& d : ready) {
      error = d.error;
      if (d.handler) d.handler(d.result);
    }
  }

  // Answers the oldest open call; its handler runs at the next poll(). False when none is open.
  bool answer(Json result, std::string err = "") {
    if (_open.empty()) return false;
    _ready.push_back({std::move(result), std::move(err), std::move(_open.front().handler)});
    _open.pop_front();
    return true;
  }
  bool fail(std::string err) { return answer(Json(), std::move(err)); }
  size_t open_calls() const { return _open.size(); }
  // The id of the oldest open call, or empty.
  std::string next_call() const { return _open.empty() ? std::string() : _open.front().call.id; }
  size_t count(const std::string& id) const {
    size_t n = 0;
    for (const Call& c : calls) n += c.id == id;
    return n;
  }

 private:
  struct Open {
    Call call;
    ResultHandler handler;
  };
  struct Done {
    Json result;
    std::string error;
    ResultHandler handler;
  };
  void _auto_answer() {
    if (!responder) return;
    auto [result, err] = responder(_open.back().call);
    _ready.push_back({std::move(result), std::move(err), std::move(_open.back().handler)});
    _open.pop_back();
  }

  std::deque<Open> _open;
  std::deque<Done> _ready;
};

}  // namespace flink::testing
