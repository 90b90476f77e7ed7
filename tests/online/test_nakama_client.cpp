// NakamaClient against a scripted HTTP server on the loopback (the requests it makes and the
// failure table) and against the real flink-backend (sign-in, user and server calls, a lobby
// seen from both the player's and the fleet's side).
#include "online/nakama_client.h"

#include "backend_process.h"
#include "online/scripted_http.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace flink {
namespace {

using Json = NakamaClient::Json;
using testing_net::ScriptedServer;
using std::chrono::milliseconds;

// Polls like a game loop until `done` or ten seconds.
bool pump(NakamaClient& c, const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    c.poll();
    std::this_thread::sleep_for(milliseconds(1));
  }
  return done();
}

// One call's outcome, as its handler saw it.
struct Outcome {
  bool done = false;
  Json result;
  std::string error;
  int status = -1;
};

Outcome call(NakamaClient& c, bool as_server, const std::string& rpc, const Json& payload = Json::object()) {
  Outcome o;
  auto done = [&](const Json& r) {
    o = {true, r, c.last_error, c.last_status};
  };
  as_server ? c.rpc_server(rpc, payload, done) : c.rpc_call(rpc, payload, done);
  EXPECT_TRUE(pump(c, [&] { return o.done; }));
  return o;
}

std::string session_with_exp(double exp) {
  Json claims = {{"uid", "user-7"}};
  if (exp > 0) claims["exp"] = exp;
  return "eyJhbGciOiJIUzI1NiJ9." + tokens::base64url_encode(claims.dump()) + ".c2ln";
}

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);  // nobody listens there now
  return ntohs(a.sin_port);
}

TEST(NakamaClient, RequestsHaveTheShapesTheBackendExpects) {
  ScriptedServer srv;
  NakamaClient c;
  c.setup(srv.url + "///", "srv key", "h&k y/\xc3\xa9~");
  EXPECT_EQ(c.base_url, srv.url);

  const std::string token = session_with_exp(0);
  srv.answer(200, Json{{"token", token}}.dump());
  bool ok = false, finished = false;
  c.authenticate_device("device-0123456789", [&](bool r) { ok = r, finished = true; });
  ASSERT_TRUE(pump(c, [&] { return finished; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(c.session_token, token);
  EXPECT_EQ(c.user_id, "user-7");
  EXPECT_TRUE(c.signed_in());

  srv.answer(200, R"({"ok":true})");
  EXPECT_EQ(call(c, false, "profile_set", {{"display_name", "Wren"}}).result, (Json{{"ok", true}}));
  EXPECT_EQ(call(c, true, "fleet_heartbeat").result, (Json{{"ok", true}}));

  const auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v2/account/authenticate/device?create=true");
  EXPECT_EQ(seen[0].authorization, "Basic " + tokens::base64_encode("srv key:"));
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"id", "device-0123456789"}}));
  EXPECT_EQ(seen[1].target, "/v2/rpc/profile_set?unwrap");
  EXPECT_EQ(seen[1].authorization, "Bearer " + token);
  EXPECT_EQ(Json::parse(seen[1].body), (Json{{"display_name", "Wren"}}));
  EXPECT_EQ(seen[2].target, "/v2/rpc/fleet_heartbeat?http_key=h%26k%20y%2F%C3%A9~&unwrap");
  EXPECT_EQ(seen[2].authorization, "");
  EXPECT_EQ(seen[2].body, "{}");
  for (const auto& s : seen) EXPECT_EQ(s.content_type, "application/json");
}

TEST(NakamaClient, FailureTable) {
  ScriptedServer srv;
  NakamaClient c;
  c.setup(srv.url, "k", "secret-http-key");
  c.session_token = session_with_exp(0);
  struct Case {
    int status;
    const char* body;
    const char* type;
    Json result;  // empty object: failure
    const char* error;
  };
  const Case cases[] = {
      {404, R"({"message":"unknown procedure","code":5})", "application/json", Json::object(), "unknown procedure"},
      {401, R"({"message":"wrong HTTP key"})", "application/json", Json::object(), "wrong HTTP key"},
      {500, "oops", "text/plain", Json::object(), "HTTP 500"},
      {503, R"({"message":5})", "application/json", Json::object(), "HTTP 503"},
      {400, R"(["message"])", "application/json", Json::object(), "HTTP 400"},
      {302, "", "text/plain", Json::object(), "HTTP 302"},
      {200, "[1,2]", "application/json", Json::object(), ""},
      {200, "not json", "text/plain", Json::object(), ""},
      {200, "", "application/json", Json::object(), ""},
      {200, R"({"a":1})", "application/json", Json{{"a", 1}}, ""},
      {201, R"({"b":[true]})", "application/json", Json{{"b", {true}}}, ""},
  };
  for (bool as_server : {false, true}) {
    for (const Case& k : cases) {
      srv.answer(k.status, k.body, k.type);
      LogCapture log;
      const Outcome o = call(c, as_server, "some_rpc");
      EXPECT_EQ(o.result, k.result) << k.status << " " << k.body;
      EXPECT_EQ(o.error, k.error) << k.status << " " << k.body;
      EXPECT_EQ(o.status, k.status);
      if (*k.error) {
        ASSERT_EQ(log.warnings().size(), 1u);
        // The address is cut before its query, so the HTTP key never reaches the log.
        EXPECT_EQ(log.warnings()[0], "NakamaClient: " + srv.url + "/v2/rpc/some_rpc -> " + k.error);
      } else {
        EXPECT_TRUE(log.warnings().empty());
      }
    }
  }
}

TEST(NakamaClient, PrintedAddressesHoldNoCredentialsAndNoQuery) {
  const struct {
    const char* url;
    const char* printed;
  } cases[] = {
      {"http://flink:s3cret@db.example:7360/v2/rpc/x?http_key=k&unwrap", "http://db.example:7360/v2/rpc/x"},
      {"https://only-user@db.example", "https://db.example"},
      {"http://a:b@c@db.example:1/p", "http://db.example:1/p"},  // the last @ before the path ends them
      {"http://db.example/mail/a@b", "http://db.example/mail/a@b"},
      {"http://db.example:7360?key=x@y#z", "http://db.example:7360"},
      {"user:pw@db.example:7360", "db.example:7360"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_url(c.url), c.printed) << c.url;
}

TEST(NakamaClient, FailuresKnownAtOnceCompleteOnTheNextPoll) {
  NakamaClient c;
  c.last_status = 77;
  bool called = false;
  auto mark = [&](const Json& r) {
    called = true;
    EXPECT_TRUE(r.empty());
  };
  c.rpc_call("profile_get", Json::object(), mark);
  EXPECT_FALSE(called);  // never inside the call
  EXPECT_EQ(c.in_flight(), 1u);
  c.poll();
  EXPECT_TRUE(called);
  EXPECT_EQ(c.last_error, "not signed in");
  EXPECT_EQ(c.last_status, 77);

  called = false;
  c.rpc_server("fleet_register", Json::object(), mark);
  c.poll();
  EXPECT_TRUE(called);
  EXPECT_EQ(c.last_error, "no http_key");
  EXPECT_EQ(c.last_status, 77);

  for (const char* bad : {"not a url", "ftp://127.0.0.1:21", ""}) {
    LogCapture log;
    c.setup(bad, "k", "h");
    called = false;
    c.rpc_server("fleet_register", Json::object(), mark);
    EXPECT_FALSE(called);
    c.poll();
    EXPECT_TRUE(called) << bad;
    EXPECT_EQ(c.last_error, "request failed") << bad;
    EXPECT_EQ(c.last_status, 0);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0].rfind("NakamaClient: request() failed: ", 0), 0u) << log.warnings()[0];
  }
}

TEST(NakamaClient, NoAnswerIsServerUnreachable) {
  NakamaClient c;
  c.setup("http://127.0.0.1:" + std::to_string(free_port()), "k", "h");
  c.last_status = 9;
  LogCapture log;
  Outcome refused = call(c, true, "fleet_heartbeat");
  EXPECT_EQ(refused.error, "server unreachable");
  EXPECT_EQ(refused.status, 0);

  // An answer that never comes ends at the time-out, without ever holding up a poll.
  ScriptedServer srv;
  srv.answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(800));
    res.set_content("{}", "application/json");
  });
  c.setup(srv.url, "k", "h");
  c.timeout_s = 0.2;
  Outcome late = call(c, true, "fleet_heartbeat");
  EXPECT_EQ(late.error, "server unreachable");
  EXPECT_EQ(late.status, 0);
  EXPECT_TRUE(late.result.empty());
}

TEST(NakamaClient, SignInWithoutATokenFailsAndKeepsTheOldSession) {
  ScriptedServer srv;
  NakamaClient c;
  c.setup(srv.url, "k");
  c.session_token = session_with_exp(0);
  c.user_id = "user-7";
  for (const char* body : {"{}", R"({"token": 5})", "[]"}) {
    srv.answer(200, body);
    bool ok = true, finished = false;
    c.authenticate_device("device-0123456789", [&](bool r) { ok = r, finished = true; });
    ASSERT_TRUE(pump(c, [&] { return finished; }));
    EXPECT_FALSE(ok) << body;
    EXPECT_EQ(c.last_error, "");
    EXPECT_EQ(c.session_token, session_with_exp(0));
    EXPECT_EQ(c.user_id, "user-7");
  }
  srv.answer(401, R"({"message":"wrong server key"})");
  bool ok = true, finished = false;
  c.authenticate_device("device-0123456789", [&](bool r) { ok = r, finished = true; });
  ASSERT_TRUE(pump(c, [&] { return finished; }));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c.last_error, "wrong server key");
  EXPECT_EQ(c.last_status, 401);
}

TEST(NakamaClient, SignedInHonoursTheExpiryMargin) {
  NakamaClient c;
  EXPECT_FALSE(c.signed_in());
  const double now = std::floor(unix_time());
  const std::pair<double, bool> cases[] = {{now + 30, false}, {now + 61, true}, {now - 10, false}, {0, true}};
  for (const auto& [exp, in] : cases) {
    c.session_token = session_with_exp(exp);
    EXPECT_EQ(c.signed_in(), in) << exp - now;
  }
  c.session_token = "not a token";  // no "exp" to read: never expires
  EXPECT_TRUE(c.signed_in());
}

TEST(NakamaClient, SeveralExchangesInFlightEachSeeTheirOwnOutcome) {
  ScriptedServer srv;
  srv.answer([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v2/rpc/slow") {
      std::this_thread::sleep_for(milliseconds(300));
      res.status = 404;
      res.set_content(R"({"message":"slow and missing"})", "application/json");
    } else {
      res.set_content(R"({"fast":true})", "application/json");
    }
  });
  NakamaClient c;
  c.setup(srv.url, "k", "h");
  std::vector<std::string> order;
  c.rpc_server("slow", Json::object(), [&](const Json& r) {
    order.push_back("slow");
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(c.last_error, "slow and missing");
    EXPECT_EQ(c.last_status, 404);
  });
  c.rpc_server("fast", Json::object(), [&](const Json& r) {
    order.push_back("fast");
    EXPECT_EQ(r, (Json{{"fast", true}}));
    EXPECT_EQ(c.last_error, "");
    EXPECT_EQ(c.last_status, 200);
  });
  EXPECT_EQ(c.in_flight(), 2u);
  ASSERT_TRUE(pump(c, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(c.in_flight(), 0u);
}

TEST(NakamaClient, HandlersMayCallAgainAndOwnersMayLeave) {
  ScriptedServer srv;
  srv.answer(200, R"({"n":1})");
  auto c = std::make_unique<NakamaClient>();
  c->setup(srv.url, "k", "h");
  int chained = 0;
  c->rpc_server("first", Json::object(), [&](const Json&) {
    c->rpc_server("second", Json::object(), [&](const Json& r) { chained = r.value("n", 0); });
  });
  ASSERT_TRUE(pump(*c, [&] { return chained == 1; }));

  // Cancelled or destroyed: the handlers of exchanges in flight never run.
  bool ran = false;
  c->rpc_server("dropped", Json::object(), [&](const Json&) { ran = true; });
  c->rpc_call("dropped_too", Json::object(), [&](const Json&) { ran = true; });  // not signed in
  c->cancel_all();
  EXPECT_EQ(c->in_flight(), 0u);
  c->rpc_server("dropped", Json::object(), [&](const Json&) { ran = true; });
  c.reset();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(ran);

  // A handler may destroy the client whose poll runs it.
  c = std::make_unique<NakamaClient>();
  c->setup(srv.url, "k", "h");
  int handled = 0;
  for (int i = 0; i < 3; ++i) c->rpc_server("x", Json::object(), [&](const Json&) { ++handled, c.reset(); });
  for (int i = 0; i < 5000 && c; ++i) {
    c->poll();
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(handled, 1);
}

TEST(NakamaClient, AgainstTheRealBackend) {
  testing::BackendProcess backend;
  ASSERT_TRUE(backend.start());
  // Held in a block: open keep-alive connections would hold up the service's stop.
  std::string session, secret;
  {
    NakamaClient player, fleet;
    player.setup(backend.url + "/", testing::BackendProcess::SERVER_KEY);
    fleet.setup(backend.url, "", testing::BackendProcess::HTTP_KEY);

    bool ok = false, finished = false;
    player.authenticate_device("headset-0123456789", [&](bool r) { ok = r, finished = true; });
    ASSERT_TRUE(pump(player, [&] { return finished; }));
    ASSERT_TRUE(ok) << player.last_error;
    EXPECT_TRUE(player.signed_in());
    EXPECT_FALSE(player.user_id.empty());
    EXPECT_EQ(player.user_id, NakamaClient::_jwt_payload(player.session_token)["uid"]);

    EXPECT_EQ(call(player, false, "profile_set", {{"display_name", "Robin"}}).status, 200);
    EXPECT_EQ(call(player, false, "profile_get").result["display_name"], "Robin");
    const Outcome unknown = call(player, false, "no_such_rpc");
    EXPECT_EQ(unknown.error, "unknown procedure");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(call(player, true, "fleet_register").error, "no http_key");

    EXPECT_EQ(call(fleet, true, "fleet_register",
                   {{"instance", "gs-31000"}, {"host", "127.0.0.1"}, {"port", 31000}, {"version", "proto11"}})
                  .result,
              (Json{{"ok", true}}));
    const Outcome lobby = call(player, false, "lobby_quick");
    ASSERT_TRUE(lobby.result.contains("token")) << lobby.error;
    EXPECT_EQ(lobby.result["port"].get<int>(), 31000);
    const Json beat = call(fleet, true, "fleet_heartbeat",
                           {{"instance", "gs-31000"}, {"players", Json::array()}, {"match_state", "WARMUP"}})
                          .result;
    secret = beat["assignment"]["secret"];
    session = player.session_token;
    const Json claims = NakamaClient::verify_match_token(lobby.result["token"].get<std::string>(), secret);
    EXPECT_EQ(claims["u"], player.user_id);
    EXPECT_EQ(claims["n"], "Robin");

    NakamaClient intruder;
    intruder.setup(backend.url, "", "not the key");
    const Outcome refused = call(intruder, true, "fleet_heartbeat", {{"instance", "gs-31000"}});
    EXPECT_EQ(refused.error, "wrong HTTP key");
    EXPECT_EQ(refused.status, 401);
    const Outcome lost = call(fleet, true, "fleet_heartbeat", {{"instance", "gs-gone"}});
    EXPECT_NE(lost.error.find("unknown instance"), std::string::npos);
  }

  EXPECT_EQ(backend.stop(), 0);
  EXPECT_EQ(backend.output().find(session), std::string::npos);
  EXPECT_EQ(backend.output().find(secret), std::string::npos);
}

}  // namespace
}  // namespace flink
