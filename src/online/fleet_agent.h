// Makes a dedicated game server a member of the backend's fleet: registers it, reports its
// players and match state in a heartbeat every HEARTBEAT_S (counted from the previous answer),
// learns from each answer which lobby holds the server, hands that lobby's settings and
// admission secret to the server, releases the lobby when the yard stays empty for
// EMPTY_RELEASE_S, and reports every finished match that had signed-in players.
//
// While no lobby holds the server its match secret is a fresh random idle secret that nobody
// knows, so no token verifies: it admits nobody.
//
// A node beside the server: its per-frame step polls the backend client and times the
// heartbeat. Registration, heartbeats and releases never overlap (busy); match reports may run
// alongside them. Every answer is handled on the main thread, between ticks.
#pragma once

#include "engine/node.h"
#include "online/nakama_client.h"

#include <functional>
#include <optional>
#include <string>

namespace flink {

class GameServer;

class FleetAgent : public Node {
 public:
  static constexpr double HEARTBEAT_S = 2.0;
  static constexpr double REGISTER_RETRY_S = 5.0;
  static constexpr double EMPTY_RELEASE_S = 90.0;

  FleetAgent(GameServer& server, int port);
  ~FleetAgent() override;

  GameServer& server;
  std::string instance;
  std::string public_host;
  int port = 0;
  std::string lobby_id;  // empty while idle
  bool registered = false;

  // Test hooks: monotonic seconds for the empty-yard clock (ticks_msec when empty), the
  // empty-yard wait, and where the environment is read from (the process's when empty).
  // End-to-end tests shorten the wait through FLINK_TEST_EMPTY_RELEASE_S; the rule is the same.
  std::function<double()> clock_s;
  double empty_release_s = EMPTY_RELEASE_S;
  std::function<std::optional<std::string>(const std::string&)> env;
  // Where the agent's calls go: the backend client when empty. Fuzzing answers every call here.
  std::function<void(const std::string& rpc, const nlohmann::ordered_json& payload, NakamaClient::ResultHandler done)>
      send;

  // Reads NAKAMA_URL, NAKAMA_HTTP_KEY, PUBLIC_HOST and FLEET_INSTANCE, gives the server an
  // idle secret, makes its director wait for a human, and registers. False, after
  // "[fleet] NAKAMA_URL, NAKAMA_HTTP_KEY and PUBLIC_HOST are required", when one is missing:
  // the caller then ends the program with status 2.
  bool start();

  // Leaving service (a stopping server): the held lobby is released and the instance
  // deregistered; their answers, or failures, are awaited but change nothing. No heartbeat
  // follows. `left` once both have been answered.
  void leave();
  bool leaving() const { return _leaving; }
  bool left() const { return _leaving && _leave_calls == 0; }

  NakamaClient& backend() { return _backend; }
  bool busy() const { return _busy; }
  // "IDLE", "SANDBOX", or the director's state name.
  std::string reported_match_state() const;
  // 32 random bytes as 64 lowercase hexadecimal digits.
  static std::string make_idle_secret();

 protected:
  void _process(double delta) override;

 private:
  double _now() const;
  void _register();
  void _heartbeat();
  void _claim(const nlohmann::ordered_json& assignment);
  void _release_locally(const std::string& reason);
  void _release();
  void _report(const nlohmann::ordered_json& report);
  void _call(const std::string& rpc, const nlohmann::ordered_json& payload, NakamaClient::ResultHandler done);

  NakamaClient _backend;
  bool _busy = false;
  bool _leaving = false;
  int _leave_calls = 0;  // release and deregistration still unanswered
  double _heartbeat_timer = 0.0;
  double _last_populated = 0.0;
  std::string _url;
  ConnectionId _on_ended = 0, _on_roster = 0, _on_unknown = 0;
  std::shared_ptr<FleetAgent*> _life;
};

}  // namespace flink
