// What the lobby menu asks of the online backend: device sign-in and its session, and user
// procedures. The game's is NakamaClient behind nakama_lobby_backend(); tests give the menu a
// scripted stand-in, so that every text and every request step can be checked exactly.
//
// The same contract as NakamaClient: calls return at once, their handlers run later from
// poll() (never inside the call), an empty result means failure and last_error() then tells
// why; destroying the backend abandons the calls in flight.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace flink {

class NakamaClient;

class LobbyBackend {
 public:
  using Json = nlohmann::ordered_json;
  using ResultHandler = std::function<void(const Json& result)>;
  using SignInHandler = std::function<void(bool ok)>;

  virtual ~LobbyBackend() = default;

  // The backend's address (every trailing "/" removed) and its server key.
  virtual void setup(const std::string& base_url, const std::string& server_key) = 0;
  virtual std::string base_url() const = 0;

  // A session token is held and does not expire within the next 60 seconds.
  virtual bool signed_in() const = 0;
  virtual std::string session_token() const = 0;
  virtual std::string user_id() const = 0;
  // Takes over a session signed in earlier (the session cache).
  virtual void restore_session(const std::string& token, const std::string& user_id) = 0;

  virtual void authenticate_device(const std::string& device_id, SignInHandler done) = 0;
  // A user procedure with the session token.
  virtual void rpc_call(const std::string& rpc_id, const Json& payload, ResultHandler done) = 0;
  // Why the most recent call failed; empty after a success.
  virtual std::string last_error() const = 0;

  // Runs the handlers of the calls that finished; once per rendered frame.
  virtual void poll() = 0;
};

// Where a yard answer sends the player: "host" (a name or address: printable ASCII without
// spaces, at most 253 characters) and "port" (a whole number from 1 to 65535). Nothing when
// either is missing or unusable, so that nothing leaves local play to dial it.
struct YardAddress {
  std::string host;
  int port = 0;
  bool operator==(const YardAddress&) const = default;
};
std::optional<YardAddress> yard_address(const LobbyBackend::Json& answer);

// The menu's backend in the game: a NakamaClient of its own.
std::unique_ptr<LobbyBackend> nakama_lobby_backend();

}  // namespace flink
