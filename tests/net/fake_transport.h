// A transport double for exact timing: the test queues what peers "send", the next poll
// delivers it inside the poll as the real transport would, and everything the owner sends is
// recorded. No sockets, no clocks.
#pragma once

#include "net/net_protocol.h"
#include "net/net_transport.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace flink::testing_net {

struct Sent {
  int peer = 0;
  Channel channel = Channel::EVENT;
  Bytes data;
  uint8_t type() const { return data.empty() ? 0 : data[0]; }
};

class FakeTransport : public NetTransport {
 public:
  // What the test can see of the transport after the server has taken ownership.
  struct Log {
    int started_port = -1;
    int started_max_peers = -1;
    bool fail_start = false;
    std::vector<Sent> sent;
    std::vector<int> disconnect_requests;
    std::vector<int> drops;  // drop_peer, in order
    int peers_per_address = -1;
    bool closed = false;  // the latest transport was closed
    int closes = 0;
    std::vector<std::string> dialled;  // client: host:port of every dial
    std::vector<int> known;  // connected peers
    double rtt_ms = -1.0;    // what round_trip_ms says of every peer
    std::deque<std::function<void(FakeTransport&)>> incoming;

    // Sent to `peer` of message type `type`, in order.
    std::vector<Sent> to(int peer, uint8_t type) const {
      std::vector<Sent> out;
      for (const Sent& s : sent)
        if (s.peer == peer && s.type() == type) out.push_back(s);
      return out;
    }
    size_t count(uint8_t type) const {
      return static_cast<size_t>(std::count_if(sent.begin(), sent.end(), [type](const Sent& s) { return s.type() == type; }));
    }
  };

  explicit FakeTransport(Log* log) : _log(log) {}

  NetError start_server(int port, int max_peers) override {
    _log->started_port = port;
    _log->started_max_peers = max_peers;
    _log->peers_per_address = peers_per_address;
    return _log->fail_start ? NetError::CANT_CREATE : NetError::OK;
  }
  // A client's transport: sends go to the server, peer 0.
  NetError connect_to_server(const std::string& host, int port) override {
    _log->dialled.push_back(host + ":" + std::to_string(port));
    _log->closed = false;
    _log->known = {0};
    return _log->fail_start ? NetError::CANT_CONNECT : NetError::OK;
  }
  void send(int peer_id, Channel channel, std::span<const uint8_t> data) override {
    if (_closed) return;
    if (std::find(_log->known.begin(), _log->known.end(), peer_id) == _log->known.end()) return;
    _log->sent.push_back({peer_id, channel, Bytes(data.begin(), data.end())});
  }
  void broadcast(Channel channel, std::span<const uint8_t> data) override {
    for (int id : _log->known) send(id, channel, data);
  }
  void disconnect_peer(int peer_id) override { _log->disconnect_requests.push_back(peer_id); }
  double round_trip_ms(int) const override { return _log->rtt_ms; }
  void drop_peer(int peer_id) override {
    _log->drops.push_back(peer_id);
    if (std::find(_log->known.begin(), _log->known.end(), peer_id) != _log->known.end()) leave(peer_id);
  }
  void poll() override {
    while (!_log->incoming.empty() && !_closed) {
      auto event = std::move(_log->incoming.front());
      _log->incoming.pop_front();
      event(*this);
    }
  }
  void close() override {
    if (!_closed) ++_log->closes;
    _closed = _log->closed = true;
  }

  // Raising, for the queued events.
  void join(int id) {
    _log->known.push_back(id);
    _raise_peer_joined(id);
  }
  void leave(int id) {
    _log->known.erase(std::remove(_log->known.begin(), _log->known.end(), id), _log->known.end());
    _raise_peer_left(id);
  }
  void deliver(int id, Channel channel, const Bytes& data) { _raise_packet_received(id, channel, data); }
  void up() { _raise_connected(); }
  void down() { _raise_disconnected("server closed the connection"); }

 private:
  Log* _log;
  bool _closed = false;
};

}  // namespace flink::testing_net
