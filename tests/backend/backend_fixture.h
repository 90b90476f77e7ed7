// A running flink-backend for a test, spoken to over plain HTTP, with the calls the game makes
// (sign-in, user and server procedures) as one-liners. Every secret a test handles (keys,
// session and match tokens, lobby secrets, device ids, passwords) is remembered, and the
// service's whole console output is checked for all of them when the test ends.
#pragma once

#include "backend_process.h"
#include "core/token_codec.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace flink::testing {

using Json = nlohmann::ordered_json;

struct Reply {
  int status = 0;  // 0: no answer
  Json body;       // parsed JSON, discarded when the body is not JSON
  std::string text;
  httplib::Headers headers;

  bool is_error_object() const {
    return body.is_object() && body.contains("error") && body["message"].is_string() && body["code"].is_number_integer();
  }
  std::string header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string message() const { return body.is_object() && body.contains("message") ? body["message"].dump() : ""; }
};

inline std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += std::string("%") + hex[c >> 4] + hex[c & 15];
  }
  return out;
}

class BackendTest : public ::testing::Test {
 protected:
  static constexpr const char* SESSION_SECRET = "test-session-secret-0123456789";

  // Starts the service with a known session secret (so tests can mint tokens) unless
  // `keep_secret_in_store`, on `database` when one is set.
  void start(std::vector<std::string> args = {}, bool keep_secret_in_store = false, std::string data_dir = "") {
    if (!database.empty()) {
      args.push_back("--database");
      args.push_back(database);
    }
    // Tests sign in often; the one about the limit sets its own rate.
    if (std::find(args.begin(), args.end(), "--signin-rate") == args.end()) {
      args.push_back("--signin-rate");
      args.push_back("1000");
    }
    if (!keep_secret_in_store) {
      args.push_back("--session-secret");
      args.push_back(SESSION_SECRET);
    }
    backend = std::make_unique<BackendProcess>(args, data_dir);
    ASSERT_TRUE(backend->start());
  }

  void TearDown() override {
    if (!backend) return;
    backend->stop();
    const std::string out = backend->output();
    std::vector<std::string> never = secrets;
    never.insert(never.end(), {BackendProcess::SERVER_KEY, BackendProcess::HTTP_KEY, SESSION_SECRET});
    for (const std::string& s : never)
      if (!s.empty()) {
        EXPECT_EQ(out.find(s), std::string::npos) << "the console shows a secret: " << s;
      }
  }

  void remember(const std::string& secret) { secrets.push_back(secret); }

  Reply request(const char* method, const std::string& target, const std::string& body = "",
                httplib::Headers headers = {}, const char* content_type = "application/json") {
    httplib::Client cli("127.0.0.1", backend->port);
    cli.set_url_encode(false);
    cli.set_read_timeout(30, 0);
    httplib::Result r = std::string(method) == "GET" ? cli.Get(target.c_str(), headers)
                                                     : cli.Post(target.c_str(), headers, body, content_type);
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.text = r->body;
    out.headers = r->headers;
    out.body = Json::parse(r->body, nullptr, false);
    return out;
  }

  Reply sign_in_reply(const std::string& device_id, const std::string& key = BackendProcess::SERVER_KEY,
                      const char* query = "?create=true") {
    remember(device_id);
    return request("POST", std::string("/v2/account/authenticate/device") + query, Json{{"id", device_id}}.dump(),
                   {{"Authorization", "Basic " + tokens::base64_encode(key + ":")}});
  }

  // A session token for the device (its account made on first sight).
  std::string sign_in(const std::string& device_id) {
    Reply r = sign_in_reply(device_id);
    EXPECT_EQ(r.status, 200) << r.text;
    const std::string token = r.body.is_object() ? r.body.value("token", "") : "";
    remember(token);
    return token;
  }

  Reply user(const std::string& token, const std::string& rpc, const Json& payload = Json::object()) {
    return request("POST", "/v2/rpc/" + rpc + "?unwrap", payload.dump(), {{"Authorization", "Bearer " + token}});
  }

  Reply server(const std::string& rpc, const Json& payload = Json::object(),
               const std::string& key = BackendProcess::HTTP_KEY) {
    return request("POST", "/v2/rpc/" + rpc + "?http_key=" + percent_encode(key) + "&unwrap", payload.dump());
  }

  // A fleet instance that has registered and sent one idle heartbeat.
  void add_instance(const std::string& name, int port) {
    Reply r = server("fleet_register", {{"instance", name}, {"host", "127.0.0.1"}, {"port", port}, {"version", "proto11"}});
    ASSERT_EQ(r.status, 200) << r.text;
    ASSERT_EQ(r.body, (Json{{"ok", true}}));
  }

  // The instance's heartbeat answer; remembers an assignment's secret.
  Json heartbeat(const std::string& name, const Json& players = Json::array(), const std::string& state = "WARMUP") {
    Reply r = server("fleet_heartbeat", {{"instance", name}, {"players", players}, {"match_state", state}});
    EXPECT_EQ(r.status, 200) << r.text;
    if (r.body.is_object() && r.body.contains("assignment")) remember(r.body["assignment"].value("secret", ""));
    return r.body;
  }

  std::string database;  // a postgresql:// URL; empty: SQLite in the data folder
  std::unique_ptr<BackendProcess> backend;
  std::vector<std::string> secrets;
};

}  // namespace flink::testing
