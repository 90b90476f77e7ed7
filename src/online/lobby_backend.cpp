/*
 * Puts NakamaClient behind the LobbyBackend interface and checks the yard address in a backend's
 * answer. Callers get the adapter from nakama_lobby_backend() and see only the interface; each
 * adapter owns one client, which holds the session and the last error. yard_address() uses no
 * client.
 */
#include "online/lobby_backend.h"

#include "core/json_fields.h"
#include "online/nakama_client.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace flink {

namespace {

class NakamaLobbyBackend : public LobbyBackend {
 public:
  void setup(const std::string& base_url, const std::string& server_key) override { _client.setup(base_url, server_key); }
  std::string base_url() const override { return _client.base_url; }
  bool signed_in() const override { return _client.signed_in(); }
  std::string session_token() const override { return _client.session_token; }
  std::string user_id() const override { return _client.user_id; }
  // Only stores the two values: nothing is sent, so a token the backend no longer accepts shows up
  // at the next call.
  void restore_session(const std::string& token, const std::string& user_id) override {
    _client.session_token = token;
    _client.user_id = user_id;
  }
  void authenticate_device(const std::string& device_id, SignInHandler done) override {
    _client.authenticate_device(device_id, std::move(done));
  }
  void rpc_call(const std::string& rpc_id, const Json& payload, ResultHandler done) override {
    _client.rpc_call(rpc_id, payload, std::move(done));
  }
  std::string last_error() const override { return _client.last_error; }
  void poll() override { _client.poll(); }

 private:
  NakamaClient _client;
};

}  // namespace

std::optional<YardAddress> yard_address(const LobbyBackend::Json& answer) {
  // end() stands for both an answer that is no object and one without a host, so one test covers
  // them.
  const auto host = answer.is_object() ? answer.find("host") : answer.end();
  if (host == answer.end() || !host->is_string()) return std::nullopt;
  YardAddress out{host->get<std::string>(), 0};
  if (out.host.empty() || out.host.size() > 253) return std::nullopt;
  for (char c : out.host)
    if (c <= 0x20 || c > 0x7E) return std::nullopt;
  // A whole number only: "x", 7777.5 and 1e300 name no port.
  const double port = json_real(answer, "port", 0.0);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. A
  // missing port reads as 0 and fails here. The range must hold before the cast below, which is
  // undefined for a double that does not fit an int.
  if (!(port >= 1.0 && port <= 65535.0) || port != std::trunc(port)) return std::nullopt;
  out.port = static_cast<int>(port);
  return out;
}

std::unique_ptr<LobbyBackend> nakama_lobby_backend() { return std::make_unique<NakamaLobbyBackend>(); }

}  // namespace flink
