// The authoritative match server of a dedicated run: one backyard, its bugs, the match
// director and every bird, one per admitted client and one per bot.
//
// Each tick (the server is a node; its bug manager and director are children that tick after
// it): poll the transport (admissions, inputs and departures are handled inside the poll),
// advance `tick`, step every bird in the order it was added with its client's next queued
// frame, its brain's frame or the neutral frame, record the poses for lag compensation, every
// second tick send each client a snapshot and the bugs, every 60th the match state.
//
// The server holds no game rules of its own: birds, bots, bugs and the director do. What it
// adds is admission (protocol version, match token, room), the input queues, the rewind of
// rivals for strikes, and the control surface of the fleet agent: `match_secret`,
// `apply_lobby_config`, `kick_all`, `roster`, `retry_pending_hellos`, and the events
// `match_ended`, `roster_changed` and `admission_unknown`.
//
// Everything a peer sends is untrusted: malformed datagrams are ignored, names are cleaned
// before they reach a log line, and per-peer state is bounded whatever the peer sends.
//
// Admission (server_admission.cpp), inputs (server_inputs.h), rewind (server_rewind.h) and snapshots
// (server_snapshots.cpp) live in their own files around this one.
#pragma once

#include "engine/node.h"
#include "engine/signal.h"
#include "net/net_protocol.h"
#include "net/net_transport.h"
#include "net/server_inputs.h"
#include "net/server_rewind.h"
#include "sim/bird_state.h"
#include "sim/input_edges.h"
#include "sim/match_scoring.h"
#include "core/match_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace flink {

class Bird;
class BotBrain;
class BugManager;
class MatchDirector;

// One admitted player: the token's user id (empty without a token check) and the name.
struct PeerIdentity {
  std::string user_id;
  std::string name;
  nlohmann::ordered_json to_dict() const;  // {"user_id", "name"}
  bool operator==(const PeerIdentity&) const = default;
};

class GameServer : public Node {
 public:
  static constexpr double SNAPSHOT_HZ = 30.0;
  static constexpr int HISTORY_TICKS = PoseHistory::HISTORY_TICKS;
  static constexpr int BOT_ID_BASE = 100;
  static constexpr int INPUT_MAX_BACKLOG = static_cast<int>(InputQueue::MAX_BACKLOG);
  static constexpr int INPUT_TARGET_BACKLOG = static_cast<int>(InputQueue::MIN_TARGET);
  static constexpr double MATCH_HEARTBEAT_S = 1.0;
  // A strike rewinds its rivals by at most the attacker's measured round trip, the client's
  // interpolation delay and the ticks its frame waited in the input queue, plus this slack
  // (snapshots every second tick, rounding).
  static constexpr int64_t INTERP_DELAY_TICKS = 6;
  static constexpr int64_t REWIND_SLACK_TICKS = 4;
  static constexpr double TICKS_PER_SECOND = 60.0;
  static constexpr double PENDING_HELLO_S = 8.0;
  // A connection that has sent no valid HELLO this long after connecting, or that is still
  // there this long after it was refused, is dropped: it holds a place in the connection table.
  static constexpr double HELLO_DEADLINE_S = 3.0;
  // The connection table has room for this many connections beyond the seats, so that a
  // player past the seats is told "yard is full" and connections on their way in or out do not
  // lock players out.
  static constexpr int CONNECTION_MARGIN = 16;
  // Connections one address may hold at once (players behind one router share an address).
  static constexpr int PEERS_PER_ADDRESS = 8;
  static constexpr int MAX_LOBBY_BOTS = 8;
  // Names longer than this (in characters) are cut; control characters never pass.
  static constexpr int MAX_NAME_CHARS = 24;

  GameServer();
  ~GameServer() override;

  // The one configuration of the server, shared by every bird, the bugs and the director;
  // apply_lobby_config changes it in place.
  std::shared_ptr<MatchConfig> config = std::make_shared<MatchConfig>();
  uint32_t tick = 0;
  int bot_count = 0;          // bots spawned at start (used unchanged) and by lobby settings
  bool match_enabled = true;  // whether the director runs the match flow
  MatchDirector* director = nullptr;  // made by start
  std::string match_secret;   // empty: any token (or none) is accepted
  // Connections one address may hold at once; read by start (0: no limit).
  int peers_per_address = PEERS_PER_ADDRESS;
  // The admitted players, in admission order.
  std::vector<std::pair<int, PeerIdentity>> peer_identity;

  // Test and tooling hooks. The transport the server starts (an ENetTransport when empty),
  // and the monotonic milliseconds that time pending hellos (ticks_msec when empty).
  std::function<std::unique_ptr<NetTransport>()> make_transport;
  std::function<uint64_t()> clock_ms;

  // Instances `world` as a child (with the bug manager), adds the director, binds `port`
  // (0: one the system picks, see bound_port) and prints the listening line. Bots, the world
  // hash and the fountain check follow at the end of the current frame. The seats are
  // `config->max_players` at this moment (within 1..MAX_SEATS): no lobby may raise them later,
  // and the connection table holds the seats plus CONNECTION_MARGIN.
  NetError start(int port, std::unique_ptr<Node> world);
  // Closes the transport; later ticks do nothing. Prints a summary line once.
  void stop();

  // Stopping as a service (server_lifecycle.cpp). A drain takes nobody new (a hello gets
  // SHUTDOWN_REASON) and lets the match under way finish. shut_down ends a live match at once
  // (so its log and report are written), sends every connected peer BYE with the reason and
  // stops once they are gone, or after CLOSE_WAIT_MS for peers that do not answer.
  static constexpr const char* SHUTDOWN_REASON = NetProtocol::BYE_SHUTTING_DOWN;
  static constexpr uint64_t CLOSE_WAIT_MS = 400;
  void begin_drain();
  bool draining() const { return _draining; }
  // Whether a match is counting down or live: what a drain waits for.
  bool match_in_progress() const;
  void shut_down(const std::string& reason = SHUTDOWN_REASON);
  bool shutting_down() const { return _close_by_ms != 0; }
  int connected_peers() const { return static_cast<int>(_connected.size()); }
  // Nothing to simulate: no bird, no connection, no one on the way in or out. The program's
  // loop then waits on the socket for up to IDLE_WAIT_S instead of ticking.
  static constexpr double IDLE_WAIT_S = 0.25;
  bool idle() const;
  int bots() const;
  bool running() const { return _transport != nullptr; }
  int bound_port() const { return _port; }
  int seats() const { return _seats; }

  // Resets the settings to the defaults and applies the lobby's: a value outside its range
  // (see match_config_ranges.h) is refused with one line and keeps the default; `max_players`
  // never ends above the seats (a lobby asking for more gets a line too). "bots" is taken
  // out first (0..8).
  void apply_lobby_config(const nlohmann::ordered_json& object);
  void kick_all(const std::string& reason = "lobby closed");
  std::vector<PeerIdentity> roster() const;
  void retry_pending_hellos();
  std::map<int, BirdPose> poses_at_tick(uint32_t at_tick) const { return _history.at_tick(at_tick); }

  // --- read-only views for start-up, tools and tests ---------------------------------------
  // Every bird in the order it was added (humans under their peer id, bots from 100).
  std::vector<std::pair<int, Bird*>> birds() const;
  Bird* bird(int id) const;
  BugManager* bug_manager() const { return _bugs; }
  uint64_t world_hash() const { return _world_hash; }
  bool is_pending(int peer_id) const { return _pending.count(peer_id) > 0; }
  const InputQueue* input_queue(int peer_id) const;
  uint32_t render_tick_of(int peer_id) const;
  NetTransport* transport() const { return _transport.get(); }
  // The lobby bot count clamped to 0..MAX_LOBBY_BOTS, and the removal and spawns it implies.
  void set_bot_count(int count);
  // The spawn ring point when `present` birds are in the yard.
  static Vec3 spawn_ring_point(size_t present);
  // Cleans a player name for the yard and its log lines: control characters and invalid
  // UTF-8 dropped, white space at the ends trimmed, at most MAX_NAME_CHARS characters;
  // "bird" when nothing remains.
  static std::string clean_name(const std::string& name);

  // What the server has done over its life, for its metrics page. Bytes are protocol bytes
  // (what the transport adds is not counted). A refusal sends a connection away before it
  // joined, counted under one of REFUSAL_KINDS. Input corrections: ticks a player's bird held
  // still for a late frame, frames lost for good (the last input stood in) and frames skipped
  // when a client more than a second ahead started over.
  static constexpr std::array<const char*, 4> REFUSAL_KINDS = {"draining", "protocol", "token", "full"};
  struct Counters {
    uint64_t datagrams_in = 0;
    uint64_t bytes_in = 0;
    uint64_t datagrams_out = 0;
    uint64_t bytes_out = 0;
    uint64_t snapshots_sent = 0;
    uint64_t input_waits = 0;
    uint64_t input_repeats = 0;
    uint64_t input_skips = 0;
    uint64_t matches_ended = 0;
    std::map<std::string, uint64_t> refusals;  // by REFUSAL_KINDS
  };
  const Counters& counters() const { return _counters; }

  // --- events ------------------------------------------------------------------------------
  Signal<const nlohmann::ordered_json&> match_ended;
  Signal<> roster_changed;
  Signal<> admission_unknown;

 protected:
  void _physics_process(double dt) override;

 private:
  struct Human {
    InputQueue queue;
    uint32_t render_tick = 0;  // of the frame being applied
    uint32_t held_ticks = 0;   // how long that frame waited in the queue
  };
  struct Slot {
    int id = 0;
    Bird* bird = nullptr;
    InputEdges edges;
    std::unique_ptr<BotBrain> brain;  // bots only
    std::unique_ptr<Human> human;     // humans only
  };
  struct PendingHello {
    HelloMessage hello;
    uint64_t parked_ms = 0;
  };

  uint64_t _now_ms() const;
  void _after_world_ready();
  void _step_bird(Slot& slot, double dt);
  Slot* _slot(int id);
  const Slot* _slot(int id) const;

  // server_admission.cpp
  void _on_peer_joined(int peer_id);
  void _on_peer_left(int peer_id);
  void _on_packet(int peer_id, Channel channel, const std::vector<uint8_t>& data);
  void _on_hello(int peer_id, const HelloMessage& hello);
  void _admit(int peer_id, PeerIdentity identity);
  // `kind`: one of REFUSAL_KINDS when the connection is sent away before it joined (counted).
  void _refuse(int peer_id, const std::string& reason, const char* kind = nullptr);
  // Every datagram to a peer goes through here, so that it is counted.
  void _send(int peer_id, Channel channel, std::span<const uint8_t> data);
  void _forget_pending(int peer_id);
  void _expire_pending_hellos();
  void _drop_late_connections();
  void _remove_human(int peer_id);
  void _keep_departing_stats(int peer_id);
  void _spawn_bot(int id);
  void _remove_slot(int id);
  std::optional<BirdPose> _rewound_pose(int peer_id, const Bird& rival) const;

  // server_snapshots.cpp
  void _on_input(int peer_id, const std::vector<uint8_t>& data);
  void _record_poses();
  void _broadcast_snapshot();
  Bytes _match_packet() const;
  void _broadcast_match_state();
  void _on_match_ended(const std::vector<struct ResultRow>& rows);

  std::unique_ptr<NetTransport> _transport;
  int _port = 0;
  Node* _world = nullptr;
  BugManager* _bugs = nullptr;
  std::vector<Slot> _slots;  // birds in the order they were added
  std::map<int, PendingHello> _pending;
  std::vector<int> _pending_order;  // parking order
  std::vector<int> _refused;        // sent away, connection not yet gone
  // Connections without a bird or a parked hello, and refused ones: when they are dropped.
  std::map<int, uint64_t> _deadline_ms;
  // The match statistics of players who left the live match, by user id, for their return.
  std::map<std::string, StatsRecord> _departed_stats;
  int _seats = 0;
  PoseHistory _history;
  InputQueue::Applied _taken;  // one tick's frames of one player, reused
  double _snapshot_acc = 0.0;
  double _match_acc = 0.0;
  uint64_t _world_hash = 0;
  bool _stopped = false;
  bool _ready = false;  // the end-of-frame start work (bots, world hash) has run
  bool _draining = false;
  uint64_t _close_by_ms = 0;  // while shutting down: when to stop waiting for peers to go
  std::set<int> _connected;  // peers the transport reports connected
  // The snapshot's records, encoded once per broadcast into storage that is reused.
  std::vector<SnapshotState> _states;
  Bytes _snapshot_bytes;
  // Outlived by the end-of-frame call of start, which then finds the server gone.
  std::shared_ptr<GameServer*> _life;
  Counters _counters;
};

}  // namespace flink
