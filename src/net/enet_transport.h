// The transport over ENet (UDP with per-channel sequencing and optional reliability), with an
// optional bad-network simulation of its own outgoing datagrams.
//
// Peer ids: handed out from a counter starting at 1 in the order connections complete. The
// rest of the game needs connected humans within 1..MAX_PEER_ID (ids from 100 are bots, and
// ids travel as one byte), so the counter wraps from MAX_PEER_ID back to 1 and skips ids still
// connected. An id is therefore not given twice in the first MAX_PEER_ID connections of a
// transport; after that the counter goes round again and hands out the next free id in order.
// The peer limit is capped at MAX_PEER_ID so that a free id always exists.
//
// Simulation: on while sim_rtt_ms > 0 or sim_loss_pct > 0 (jitter alone does not turn it on).
// It stands for a bad network between this end and the other, in both directions: every
// datagram this end sends and every one it receives is dropped with probability
// sim_loss_pct / 100 (EVENT never is) and otherwise held for sim_rtt_ms / 2 plus a uniform
// jitter in [-sim_jitter_ms, +sim_jitter_ms] (a negative delay counts as none), so that the
// round trip a client sees is sim_rtt_ms on top of the wire's. The jitter is a queue's: a
// datagram is never released before the one its peer sent or received before it that way
// (datagrams sent in one burst, such as a snapshot and the bugs, stay in order, as on a real
// link and in the network lab). Should one still come due after a newer one of its peer and
// sequenced channel, it is dropped, as ENet itself would.
// Outgoing datagrams are released at the start of every poll, incoming ones at its end, so a
// held datagram never moves before the next poll.
//
// Peers time out after PEER_TIMEOUT_MIN_MS to PEER_TIMEOUT_MAX_MS without acknowledgement
// (ENet's defaults are 5 to 30 s), so a killed client or server is noticed within seconds.
//
// Nothing is flushed outside poll(): ENet transmits what was queued during the last servicing
// of every poll, so a datagram sent from a handler leaves within that poll.
#pragma once

#include "core/rng.h"
#include "net/net_transport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct _ENetHost;
struct _ENetPeer;

namespace flink {

class ENetTransport final : public NetTransport {
 public:
  static constexpr int CHANNELS = 3;
  static constexpr int MAX_PEERS = 32;
  static constexpr int MAX_PEER_ID = 99;
  // What one peer may send a server in one datagram, and have waiting in it at once: far above
  // any message of the protocol (an INPUT of 255 frames is 5.4 KB), far below ENet's default
  // of 32 MB, so a peer cannot make the server hold much on its behalf.
  static constexpr size_t SERVER_MAX_DATAGRAM = 64 * 1024;
  static constexpr size_t SERVER_MAX_WAITING = 1024 * 1024;
  static constexpr int PEER_TIMEOUT_MIN_MS = 2000;
  static constexpr int PEER_TIMEOUT_MAX_MS = 3000;

  ENetTransport();
  ~ENetTransport() override;  // closes (no events)

  // Simulated network, both directions. Read at every send and every arrival.
  double sim_rtt_ms = 0.0;
  double sim_jitter_ms = 0.0;
  double sim_loss_pct = 0.0;
  // Local address a server binds to, or a client dials from (any port); empty means every
  // local address.
  std::string bind_host;

  // Binds UDP `port` (0: the system picks one, see local_port) with room for `max_peers`
  // (capped to 1..MAX_PEER_ID). On failure reports "ENet: cannot bind UDP %d (err %d)" with
  // the system error (98: port in use) on the warning channel and returns CANT_CREATE.
  // Either role starts by closing a host the transport already has.
  NetError start_server(int port, int max_peers = MAX_PEERS) override;
  // Starts connecting; completion comes later as `connected` or `disconnected`. On failure the
  // transport is left without a host.
  NetError connect_to_server(const std::string& host, int port) override;
  void send(int peer_id, Channel channel, std::span<const uint8_t> data) override;
  void broadcast(Channel channel, std::span<const uint8_t> data) override;
  // Graceful: what is already queued for the peer is still delivered, later sends to it are
  // dropped, and a later poll raises `peer_left`.
  void disconnect_peer(int peer_id) override;
  double round_trip_ms() const override;
  void drop_peer(int peer_id) override;
  void poll() override;
  // Disconnects everyone at once (the far ends are told), drops the outbox and the host, and
  // raises nothing. The id counter and the simulation settings stay.
  void close() override;
  // ENet's smoothed round trip to the peer (the server on a client) plus the simulated round
  // trip while the simulation is on; negative for an unknown peer. ENet starts from 500 ms
  // until its first measurement.
  double round_trip_ms(int peer_id) const override;
  // Services the host until `timeout_ms` has passed, sending ENet's acknowledgements at once;
  // events it meets are kept, in order, for the next poll to raise.
  void wait(double timeout_ms) override;
  void wait_for_event(double timeout_ms) override;

  bool has_host() const { return _host != nullptr; }
  bool is_server() const { return _host != nullptr && _server_role; }
  // UDP port the host is bound to, 0 without a host.
  int local_port() const;
  // Known peer ids in join order (server).
  std::vector<int> peer_ids() const;
  size_t outbox_size() const { return _outbox.size(); }
  size_t inbox_size() const { return _inbox.size(); }
  size_t packets_kept() const { return _kept.size(); }

 private:
  struct KnownPeer {
    int id;
    _ENetPeer* peer;
  };
  struct Held {
    double at;  // release time, milliseconds of a monotonic clock
    int peer;
    Channel channel;
    std::vector<uint8_t> data;
  };

  struct Arrived {
    double at;
    int peer;
    Channel channel;
    uint64_t seq;  // arrival order per peer and channel
    std::vector<uint8_t> data;
  };
  // An ENet event taken by wait(), raised by the next poll.
  struct Kept {
    int type;
    _ENetPeer* peer;
    uint8_t channel;
    std::vector<uint8_t> data;
  };

  bool _simulating() const { return sim_rtt_ms > 0.0 || sim_loss_pct > 0.0; }
  // Simulated fate of one datagram: false when it is lost, otherwise its release time in
  // `at`. `last` is the release time of the peer's previous datagram that way.
  bool _simulate(Channel channel, double& last, double& at);
  void _send_now(int peer_id, Channel channel, std::span<const uint8_t> data);
  void _release_outbox();
  void _release_inbox();
  void _wait(double timeout_ms, bool until_event);
  void _receive(_ENetPeer* peer, uint8_t channel, std::vector<uint8_t> data);
  void _handle(int type, _ENetPeer* peer, uint8_t channel, std::vector<uint8_t> data);
  _ENetPeer* _peer_of(int peer_id) const;
  int _id_of(const _ENetPeer* peer) const;
  int _take_id();
  void _handle_connect(_ENetPeer* peer);
  void _handle_disconnect(_ENetPeer* peer);
  static double _now_ms();

  _ENetHost* _host = nullptr;
  _ENetPeer* _server_peer = nullptr;
  std::vector<KnownPeer> _peers;  // join order
  int _next_id = 1;
  bool _server_role = false;
  std::vector<Held> _outbox;
  std::vector<Arrived> _inbox;
  std::vector<Kept> _kept;
  // Per peer: the release time of its last held EVENT datagram, each way, so that reliable
  // datagrams stay in order.
  std::map<int, double> _last_out, _last_in;
  // Per (peer, channel): arrivals counted and the newest one raised.
  std::map<std::pair<int, int>, std::pair<uint64_t, uint64_t>> _sequence;
  Rng _rng;
  bool _enet_ready = false;
};

}  // namespace flink
