/*
 * Carries the game's datagrams over one ENet host, which acts either as a server with numbered
 * peers or as a client with a single server peer. Sends go straight to ENet, or through the outbox
 * while a bad network is simulated; arrivals take the mirrored path through the inbox. poll()
 * drives it: due outgoing datagrams first, then events kept by a wait, then fresh ENet events,
 * then due arrivals. Handlers run inside poll() and may close the transport, so a null _host is
 * the signal its loops check before going on.
 */
#include "net/enet_transport.h"

#include <enet/enet.h>

#include "core/platform.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <random>

namespace flink {

namespace {
// Raised for whatever ENet reports as a disconnect on a client, be it a goodbye, a timeout or a
// dial nobody answered.
const char* const CLOSED_REASON = "server closed the connection";

// Two 32-bit draws make one 64-bit seed: the first fills the high half, the second the low one.
uint64_t random_seed() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}
}  // namespace

// The result is remembered rather than raised: without the library both start_server and
// connect_to_server fail with CANT_CREATE, and the destructor skips the matching deinitialize.
ENetTransport::ENetTransport() : _rng(random_seed()) { _enet_ready = enet_initialize() == 0; }

// The host has to be destroyed while the library is still initialized, so close() comes first.
ENetTransport::~ENetTransport() {
  close();
  if (_enet_ready) enet_deinitialize();
}

// The program's monotonic clock, so that a fast run's simulated lag follows simulated time.
double ENetTransport::_now_ms() { return static_cast<double>(ticks_msec()); }

NetError ENetTransport::start_server(int port, int max_peers) {
  close();
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  int err = 0;
  // The range is checked on the int, before the cast to 16 bits would turn 65536 into port 0,
  // which means any free port.
  if (port < 0 || port > 65535 || !_enet_ready) {
    err = EINVAL;
  } else if (!bind_host.empty() && enet_address_set_host_ip(&address, bind_host.c_str()) != 0) {
    err = EADDRNOTAVAIL;
  } else {
    address.port = static_cast<enet_uint16>(port);
    const size_t limit = static_cast<size_t>(std::clamp(max_peers, 1, MAX_PEER_ID));
    // Cleared so that a failure that sets no error reports 0 and not a leftover from an earlier
    // call.
    errno = 0;
    _host = enet_host_create(&address, limit, CHANNELS, 0, 0);
    if (!_host) err = errno;
  }
  if (!_host) {
    log_warning(strfmt("ENet: cannot bind UDP %d (err %d)", port, err));
    return NetError::CANT_CREATE;
  }
  _host->maximumPacketSize = SERVER_MAX_DATAGRAM;
  _host->maximumWaitingData = SERVER_MAX_WAITING;
  // ENet's own limit on connections from one address; zero or less leaves its default in place.
  if (peers_per_address > 0) _host->duplicatePeers = static_cast<size_t>(peers_per_address);
  _server_role = true;
  return NetError::OK;
}

NetError ENetTransport::connect_to_server(const std::string& host, int port) {
  close();
  if (!_enet_ready) return NetError::CANT_CREATE;
  ENetAddress local{};
  local.host = ENET_HOST_ANY;
  if (!bind_host.empty() && enet_address_set_host_ip(&local, bind_host.c_str()) != 0) return NetError::CANT_CREATE;
  // One peer slot is enough for a client. A null address leaves the local port and interface to
  // the system.
  _host = enet_host_create(bind_host.empty() ? nullptr : &local, 1, CHANNELS, 0, 0);
  if (!_host) return NetError::CANT_CREATE;
  ENetAddress address{};
  // The port test comes first, so a bad port costs no name lookup; enet_address_set_host may block
  // while it resolves a name.
  if (port < 0 || port > 65535 || enet_address_set_host(&address, host.c_str()) != 0) {
    close();
    return NetError::CANT_CONNECT;
  }
  address.port = static_cast<enet_uint16>(port);
  _server_peer = enet_host_connect(_host, &address, CHANNELS, 0);
  if (!_server_peer) {
    close();
    return NetError::CANT_CONNECT;
  }
  // Set before the handshake too, so that a dial without an answer gives up after seconds. The 0
  // keeps ENet's default for its first argument.
  enet_peer_timeout(_server_peer, 0, PEER_TIMEOUT_MIN_MS, PEER_TIMEOUT_MAX_MS);
  _server_role = false;
  return NetError::OK;
}

// Example: 100 ms round trip and a jitter draw of -10 give a delay of 40, so a datagram at 1000 is
// due at 1040; if the peer's previous one is due at 1055, this one waits until 1055 as well. A
// lost datagram leaves `last` as it was.
bool ENetTransport::_simulate(Channel channel, double& last, double& at) {
  if (channel != Channel::EVENT && _rng.randf() * 100.0 < sim_loss_pct) return false;
  const double delay = sim_rtt_ms * 0.5 + _rng.randf_range(-sim_jitter_ms, sim_jitter_ms);
  const double now = _now_ms();
  at = std::max(delay > 0.0 ? now + delay : now, last);
  last = at;
  return true;
}

void ENetTransport::send(int peer_id, Channel channel, std::span<const uint8_t> data) {
  if (!_host) return;
  if (!_simulating()) {
    _send_now(peer_id, channel, data);
    return;
  }
  double at = 0.0;
  // One release time per peer, shared by its channels. A new peer's entry starts at 0, which holds
  // nothing back.
  if (!_simulate(channel, _last_out[peer_id], at)) return;
  // The bytes are copied, because the caller's span need not outlive this call.
  _outbox.push_back({at, peer_id, channel, {data.begin(), data.end()}});
}

// Goes through send(), so under simulation each peer gets its own draw of loss and delay.
void ENetTransport::broadcast(Channel channel, std::span<const uint8_t> data) {
  if (!_host || !_server_role) return;
  for (const KnownPeer& k : _peers) send(k.id, channel, data);
}

// A client has one possible destination and ignores peer_id. The peer is looked up at the moment
// of sending, so a held datagram whose peer has left meanwhile is dropped quietly.
void ENetTransport::_send_now(int peer_id, Channel channel, std::span<const uint8_t> data) {
  if (!_host) return;
  ENetPeer* peer = _server_role ? _peer_of(peer_id) : _server_peer;
  if (!peer) return;
  // Without UNRELIABLE_FRAGMENT, ENet sends a datagram longer than its fragment size (a
  // snapshot of 35 birds or more) as reliable fragments, which would stall the channel.
  const enet_uint32 flags =
      channel == Channel::EVENT ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
  ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
  if (!packet) return;
  // ENet refuses packets for a peer that is disconnecting; the packet is then still ours.
  if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) < 0 && packet->referenceCount == 0)
    enet_packet_destroy(packet);
}

// The partition moves what is still waiting to the front and keeps the order within both groups:
// release times 10, 30, 20 at now = 20 send 10, then 20, and keep 30.
void ENetTransport::_release_outbox() {
  const double now = _now_ms();
  std::vector<Held> due;
  auto keep = std::stable_partition(_outbox.begin(), _outbox.end(), [now](const Held& h) { return h.at > now; });
  due.assign(std::make_move_iterator(keep), std::make_move_iterator(_outbox.end()));
  _outbox.erase(keep, _outbox.end());
  for (const Held& h : due) _send_now(h.peer, h.channel, h.data);
}

void ENetTransport::_receive(ENetPeer* peer, uint8_t channel_id, std::vector<uint8_t> data) {
  const int id = _server_role ? _id_of(peer) : 0;
  const Channel channel = static_cast<Channel>(channel_id);
  if (!_simulating()) {
    _raise_packet_received(id, channel, data);
    return;
  }
  double at = 0.0;
  if (!_simulate(channel, _last_in[id], at)) return;
  // Counting starts at 1 and a lost datagram gets no number, so the initial "newest raised" of 0
  // never blocks a first arrival.
  const uint64_t seq = ++_sequence[{id, channel_id}].first;
  _inbox.push_back({at, id, channel, seq, std::move(data)});
}

void ENetTransport::_release_inbox() {
  const double now = _now_ms();
  std::vector<Arrived> due;
  auto keep = std::stable_partition(_inbox.begin(), _inbox.end(), [now](const Arrived& a) { return a.at > now; });
  due.assign(std::make_move_iterator(keep), std::make_move_iterator(_inbox.end()));
  _inbox.erase(keep, _inbox.end());
  // Times tie easily, since _simulate lifts a datagram to its predecessor's release time; a stable
  // sort then keeps arrival order.
  std::stable_sort(due.begin(), due.end(), [](const Arrived& a, const Arrived& b) { return a.at < b.at; });
  for (const Arrived& a : due) {
    if (!_host) return;  // a handler closed the transport
    if (a.channel != Channel::EVENT) {
      uint64_t& newest = _sequence[{a.peer, static_cast<int>(a.channel)}].second;
      if (a.seq < newest) continue;  // overtaken: a sequenced channel drops the older one
      newest = a.seq;
    }
    _raise_packet_received(a.peer, a.channel, a.data);
  }
}

// The peer stays in _peers until ENet reports the disconnect, and peer_left is raised then.
void ENetTransport::disconnect_peer(int peer_id) {
  if (!_host || !_server_role) return;
  if (ENetPeer* peer = _peer_of(peer_id)) enet_peer_disconnect_later(peer, 0);
}

// The wire's figure alone, without the simulated part that the overload with a peer id adds.
double ENetTransport::round_trip_ms() const {
  return _server_peer && !_server_role ? static_cast<double>(_server_peer->roundTripTime) : -1.0;
}

void ENetTransport::drop_peer(int peer_id) {
  if (!_host || !_server_role) return;
  auto it = std::find_if(_peers.begin(), _peers.end(), [peer_id](const KnownPeer& k) { return k.id == peer_id; });
  if (it == _peers.end()) return;
  // The far end is told once, unreliably; the place is free at once either way.
  enet_peer_disconnect_now(it->peer, 0);
  // enet_peer_disconnect_now produces no disconnect event, so the removal and peer_left must
  // happen here. The entry goes first: the handler already finds the id free.
  _peers.erase(it);
  _raise_peer_left(peer_id);
}

void ENetTransport::poll() {
  if (!_host) return;
  if (!_outbox.empty()) _release_outbox();
  // Events kept by wait() come first, in the order ENet gave them.
  std::vector<Kept> kept = std::move(_kept);
  // A moved-from vector has no promised content, hence the clear. Working on the local list also
  // lets a handler call wait(), which appends to _kept.
  _kept.clear();
  for (Kept& k : kept) {
    // Closing destroys the host and with it the peers that the remaining events point to.
    if (!_host) return;
    _handle(k.type, k.peer, k.channel, std::move(k.data));
  }
  // A handler may close the transport; the loop then stops before touching the host again.
  while (_host) {
    ENetEvent event;
    // A timeout of 0 never blocks; nothing to report and an error both end the loop.
    if (enet_host_service(_host, &event, 0) <= 0) break;
    std::vector<uint8_t> data;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
      // A received packet belongs to the receiver; its bytes are copied out above, so it can go
      // before a handler runs.
      enet_packet_destroy(event.packet);
    }
    _handle(event.type, event.peer, event.channelID, std::move(data));
  }
  // Last, so that a datagram that arrived in this poll with no delay, as under loss alone, is
  // raised in the same poll.
  if (_host && !_inbox.empty()) _release_inbox();
}

void ENetTransport::wait(double timeout_ms) { _wait(timeout_ms, false); }

void ENetTransport::wait_for_event(double timeout_ms) { _wait(timeout_ms, true); }

void ENetTransport::_wait(double timeout_ms, bool until_event) {
  if (!_host) {
    NetTransport::wait(timeout_ms);
    return;
  }
  // Wall time, whatever clock the program runs on: waiting is about the machine. ENet counts
  // whole milliseconds: the last fraction is waited out too (a wake-up up to a millisecond
  // late costs less than a second one).
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double, std::milli>(std::max(timeout_ms, 0.0)));
  while (true) {
    const double left = std::chrono::duration<double, std::milli>(end - clock::now()).count();
    if (left <= 0.0) break;
    ENetEvent event;
    const int got = enet_host_service(_host, &event, static_cast<enet_uint32>(std::ceil(left)));
    if (got < 0) break;
    // ENet may return a little early; the loop measures again and leaves by the clock.
    if (got == 0) continue;
    Kept k{event.type, event.peer, event.channelID, {}};
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      k.data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
      enet_packet_destroy(event.packet);
    }
    // Only stored: no handler runs during a wait, and a peer that connects in it gets its id at
    // the next poll.
    _kept.push_back(std::move(k));
    if (until_event) break;
  }
}

void ENetTransport::_handle(int type, ENetPeer* peer, uint8_t channel, std::vector<uint8_t> data) {
  switch (type) {
    case ENET_EVENT_TYPE_CONNECT:
      _handle_connect(peer);
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      _handle_disconnect(peer);
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      _receive(peer, channel, std::move(data));
      break;
    default:
      break;
  }
}

double ENetTransport::round_trip_ms(int peer_id) const {
  const ENetPeer* peer = _server_role ? _peer_of(peer_id) : _server_peer;
  if (!_host || !peer) return -1.0;
  return static_cast<double>(peer->roundTripTime) + (_simulating() ? sim_rtt_ms : 0.0);
}

void ENetTransport::_handle_connect(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, PEER_TIMEOUT_MIN_MS, PEER_TIMEOUT_MAX_MS);
  if (!_server_role) {
    _raise_connected();
    return;
  }
  const int id = _take_id();
  if (id == 0) {  // cannot happen while the peer limit is capped, but never hand out a duplicate
    enet_peer_disconnect_now(peer, 0);
    return;
  }
  // Recorded before the handler runs, so that it can already send to the new id.
  _peers.push_back({id, peer});
  _raise_peer_joined(id);
}

void ENetTransport::_handle_disconnect(ENetPeer* peer) {
  if (!_server_role) {
    // Cleared first: later sends find no peer and are dropped. The host itself stays until
    // close().
    _server_peer = nullptr;
    _raise_disconnected(CLOSED_REASON);
    return;
  }
  auto it = std::find_if(_peers.begin(), _peers.end(), [peer](const KnownPeer& k) { return k.peer == peer; });
  // A peer that never got an id has no entry, and nobody was told of it.
  if (it == _peers.end()) return;
  const int id = it->id;
  _peers.erase(it);
  // What the simulation still holds from it is gone with it.
  std::erase_if(_inbox, [id](const Arrived& a) { return a.peer == id; });
  // Ids are reused, so the next holder must not inherit counters or release times.
  std::erase_if(_sequence, [id](const auto& e) { return e.first.first == id; });
  _last_in.erase(id);
  _last_out.erase(id);
  _raise_peer_left(id);
}

// The counter advances even past ids in use: 98 is followed by 99, and 99 % 99 + 1 starts again at
// 1. Returning 0 means that every id is taken.
int ENetTransport::_take_id() {
  for (int tries = 0; tries < MAX_PEER_ID; ++tries) {
    const int id = _next_id;
    _next_id = _next_id % MAX_PEER_ID + 1;
    if (!_peer_of(id)) return id;
  }
  return 0;
}

void ENetTransport::close() {
  if (!_host) return;
  // What is queued (a last BYE) leaves before the peers are dropped.
  enet_host_flush(_host);
  for (const KnownPeer& k : _peers) enet_peer_disconnect_now(k.peer, 0);
  if (_server_peer) enet_peer_disconnect_now(_server_peer, 0);
  enet_host_destroy(_host);
  // Peers live in the host's memory, so each list holding peer pointers is emptied along with it.
  // The null also stops a poll() further up the call stack.
  _host = nullptr;
  _server_peer = nullptr;
  _peers.clear();
  _outbox.clear();
  _inbox.clear();
  _kept.clear();
  _sequence.clear();
  _last_in.clear();
  _last_out.clear();
}

// Asks the socket rather than remembering the request, since port 0 lets the system choose.
int ENetTransport::local_port() const {
  if (!_host) return 0;
  ENetAddress address{};
  if (enet_socket_get_address(_host->socket, &address) != 0) return 0;
  return address.port;
}

std::vector<int> ENetTransport::peer_ids() const {
  std::vector<int> ids;
  ids.reserve(_peers.size());
  for (const KnownPeer& k : _peers) ids.push_back(k.id);
  return ids;
}

ENetPeer* ENetTransport::_peer_of(int peer_id) const {
  for (const KnownPeer& k : _peers)
    if (k.id == peer_id) return k.peer;
  return nullptr;
}

// 0 stands for unknown, as real ids start at 1.
int ENetTransport::_id_of(const ENetPeer* peer) const {
  for (const KnownPeer& k : _peers)
    if (k.peer == peer) return k.id;
  return 0;
}

}  // namespace flink
