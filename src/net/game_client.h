// The networked client: connects the player's program to a game server and keeps the
// player's own bird responsive while the server stays authoritative.
//
// Every joined tick it takes the local pilot's frame, applies it to the local bird at once
// (prediction), remembers the predicted state, and sends the frame with up to five
// unacknowledged ones before it. Each snapshot compares the server's state of the local bird
// at the acknowledged tick with the prediction for that tick; a mismatch restores the
// server's state and replays the frames since (reconciliation), hiding small jumps behind the
// bird's display offset. Every other bird is a puppet shown INTERP_DELAY_TICKS behind the
// newest server tick, blended between buffered snapshots and never extrapolated. Bugs are
// small puppets too. A lost connection is redialled after RECONNECT_DELAY; a refusal (BYE)
// is final, except "server shutting down", after which the server is dialled again.
//
// Like the server it holds no game rules: the local bird and the puppets are plain `Bird`s.
// Dialling, dispatch and the tick live here; prediction in client_prediction.cpp, puppets and
// bugs in client_puppets.cpp, the diagnostic counters in net_stats.h.
#pragma once

#include "engine/node.h"
#include "engine/scene_tree.h"
#include "engine/signal.h"
#include "net/net_protocol.h"
#include "net/net_stats.h"
#include "net/net_transport.h"
#include "sim/bird_input_frame.h"
#include "sim/bird_state.h"
#include "sim/input_edges.h"
#include "core/match_config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace flink {

class Bird;
class Node3D;

class GameClient : public Node {
 public:
  static constexpr double INTERP_DELAY_TICKS = 6.0;
  static constexpr double REPLAY_EPSILON = 0.02;      // metres
  static constexpr double REPLAY_RESOURCE_EPSILON = 1.0;  // energy plus aura
  static constexpr int INPUT_HISTORY_MAX = 120;
  static constexpr int INPUT_REDUNDANCY = 6;
  static constexpr int DESPAWN_TICKS = 120;
  static constexpr double RECONNECT_DELAY = 3.0;
  // Joined seconds without a snapshot after which the server counts as gone (it sends 30 a
  // second in every match state), sooner than the transport's own time-out.
  static constexpr double SNAPSHOT_SILENCE_S = 2.0;
  static constexpr int REMOTE_BUFFER_MAX = 32;
  static constexpr double DIAGNOSTIC_INTERVAL_S = 2.0;
  static constexpr double BUG_PUPPET_RADIUS = 0.02;
  static constexpr double BUG_GLIDE_RATE = 10.0;  // per second

  GameClient();
  ~GameClient() override;

  // Replaced by the server's configuration at WELCOME; shared with the local bird and the
  // puppets.
  std::shared_ptr<MatchConfig> config = std::make_shared<MatchConfig>();
  int bird_id = -1;
  bool connected = false;  // from WELCOME until the connection is lost or the client stops
  int match_state = NetProtocol::MATCH_SANDBOX;
  double match_time_left = 0.0;
  nlohmann::ordered_json match_results = nlohmann::ordered_json::array();
  bool diagnostics = false;  // the "[netstat]" line every 2 s
  double sim_rtt_ms = 0.0;
  double sim_jitter_ms = 0.0;
  double sim_loss_pct = 0.0;

  // Hooks. The transport of every dial (an ENetTransport when empty); what the presentation
  // hangs on a new puppet (looks, in a window); the node that shows a new bug (a bare
  // "Bug<id>" node when empty), which the client then glides and removes; what the world
  // makes of the server's configuration once WELCOME has installed it. Tests replace them.
  std::function<std::unique_ptr<NetTransport>()> make_transport;
  std::function<void(Bird&)> on_puppet_spawned;
  std::function<std::unique_ptr<Node3D>(int id)> make_bug_puppet;
  std::function<void(const MatchConfig&)> on_config_changed;

  // Stores what to dial with and dials. `gather` gives the local pilot's frame once per
  // joined tick (the player rig's gather_frame). The error is that of creating the transport
  // or starting the connection.
  NetError start(const std::string& host, int port, Bird* local_bird, std::function<BirdInputFrame()> gather,
                 const std::string& player_name = "bird", const std::string& match_token = "");
  // Ends everything: no redial, no event.
  void stop();
  // Live when there is no match flow or the match is LIVE; otherwise the pilot flies neutral.
  bool match_live() const;
  // Forgets a remote bird (and any grab link of the local bird to it).
  void remove_remote(int id);

  // --- events ------------------------------------------------------------------------------
  Signal<int> joined;                          // bird id
  Signal<const std::string&> connection_failed;  // reason
  Signal<const std::string&> rejected;         // the server's reason
  Signal<int> match_changed;                   // new state

  // --- read-only views for the HUD, tools and tests ----------------------------------------
  Bird* local_bird() const;
  Bird* remote(int id) const;
  // Remote ids in the order they appeared.
  std::vector<int> remote_ids() const;
  const std::deque<std::pair<uint32_t, SnapshotState>>* remote_buffer(int id) const;
  size_t bug_puppet_count() const { return _bugs.size(); }
  Node3D* bug_puppet(int id) const;
  uint32_t client_tick() const { return _client_tick; }
  double render_tick() const { return _render_tick; }
  uint32_t latest_server_tick() const { return _latest_server_tick; }
  bool synced() const { return _synced; }
  bool stopping() const { return _stopping; }
  size_t input_history_size() const { return _history.size(); }
  bool has_prediction(uint32_t tick) const { return _predictions.count(tick) > 0; }
  const NetStats& stats() const { return _stats; }
  NetTransport* transport() const { return _transport.get(); }
  // The diagnostic line as it would print now.
  std::string diagnostic_line() const;
  // With diagnostics on, printed once when the client goes: the whole run's figures.
  std::string summary_line() const;
  // What a puppet with this buffer (oldest first, not empty) shows at `render_tick`: the
  // bracketing pair blended, the first and last entries outside them, never extrapolated.
  static SnapshotState shown_state(const std::deque<std::pair<uint32_t, SnapshotState>>& buffer, double render_tick);

 protected:
  void _physics_process(double dt) override;

 private:
  struct Remote {
    int id = 0;
    Bird* bird = nullptr;
    std::deque<std::pair<uint32_t, SnapshotState>> buffer;
    uint32_t last_seen = 0;
  };
  struct BugPuppet {
    Node3D* node = nullptr;
    Vec3 target{0.0};
    uint32_t reported = 0;
  };

  NetError _dial();
  void _on_disconnected(const std::string& reason);
  void _dispatch(const std::vector<uint8_t>& data);
  void _on_welcome(const WelcomeMessage& w);
  void _on_match(const MatchMessage& m);
  void _reset_after_loss();
  void _send_input();
  void _advance_render_tick(double dt);
  // " corrections=N glitches=N jump_mean=…m jump_max=…m rtt=NNms", appended to both lines.
  std::string _correction_figures() const;

  // client_prediction.cpp
  void _on_snapshot(const SnapshotMessage& s);
  void _reconcile(const SnapshotState& server, uint32_t ack_tick);
  void _replay(const SnapshotState& server, const BirdState& predicted, uint32_t ack_tick);

  // client_puppets.cpp
  Remote* _find_remote(int id);
  void _buffer_remote(uint32_t tick, const SnapshotState& s);
  void _resolve_grab_links(const std::vector<SnapshotState>& states);
  void _despawn_stale(uint32_t tick);
  void _interpolate_remotes();
  void _on_bugs(const std::vector<BugRecord>& bugs);
  void _move_bugs(double dt);
  void _clear_bugs();

  std::unique_ptr<NetTransport> _transport;
  std::unique_ptr<NetTransport> _retired;  // closed by stop(), freed outside its poll
  BirdRef _local;
  std::function<BirdInputFrame()> _gather;
  InputEdges _edges;
  uint32_t _client_tick = 0;
  std::deque<std::pair<uint32_t, BirdInputFrame>> _history;
  std::map<uint32_t, BirdState> _predictions;
  std::vector<Remote> _remotes;  // in the order they appeared
  std::map<int, BugPuppet> _bugs;
  uint32_t _latest_server_tick = 0;
  double _render_tick = 0.0;
  bool _synced = false;
  // A new countdown puts every bird back at the fountain: the next comparison measures that
  // jump, not the prediction, and stays out of the error figures.
  bool _respawned = false;
  bool _stopping = false;
  bool _welcomed = false;  // a WELCOME of the right version arrived on this connection
  std::string _host;
  int _port = 0;
  std::string _name = "bird";
  std::string _token;
  TimerId _redial_timer = 0;
  NetStats _stats;
  double _diag_acc = 0.0;
  double _since_snapshot = 0.0;  // joined seconds since the last snapshot
  bool _acked = false;  // a snapshot since the sync acknowledged a tick we predicted
  std::shared_ptr<GameClient*> _life;
};

}  // namespace flink
