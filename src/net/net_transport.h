// The datagram transport between one match server and its clients: three channels, five
// events. This base class is the interface; its operations only report that it is abstract.
// ENetTransport is the implementation.
//
// Events are plain callbacks, set by the one owner (server or client), raised synchronously
// inside poll(). A handler may send, disconnect peers or close() the transport, but must not
// destroy it.
#pragma once

#include "core/log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace flink {

enum class NetError {
  OK = 0,
  UNCONFIGURED,   // the abstract interface was used
  CANT_CREATE,    // the host could not be created (port busy, out of range, ...)
  CANT_CONNECT,   // no connection could be started (for instance the name does not resolve)
};

// Channel numbers on the wire. INPUT and SNAPSHOT are unreliable and sequenced (a datagram
// older than one already received on that channel is dropped); EVENT is reliable and ordered.
enum class Channel : uint8_t { INPUT = 0, SNAPSHOT = 1, EVENT = 2 };

class NetTransport {
 public:
  virtual ~NetTransport() = default;
  NetTransport(const NetTransport&) = delete;
  NetTransport& operator=(const NetTransport&) = delete;

  // Client: the connection to the server is established.
  std::function<void()> connected;
  // Client: the connection ended or the attempt failed.
  std::function<void(const std::string& reason)> disconnected;
  // Server: a client connected and has just been given `peer_id`.
  std::function<void(int peer_id)> peer_joined;
  // Server: a known client's connection ended.
  std::function<void(int peer_id)> peer_left;
  // Both: a datagram arrived; on a client `peer_id` is always 0.
  std::function<void(int peer_id, Channel channel, const std::vector<uint8_t>& data)> packet_received;

  // Server: connections one address may hold at once (0: no limit); read by start_server.
  // Further attempts from that address are ignored until one of them ends.
  int peers_per_address = 0;

  virtual NetError start_server(int port, int max_peers = 32) {
    (void)port;
    (void)max_peers;
    _report_abstract();
    return NetError::UNCONFIGURED;
  }
  virtual NetError connect_to_server(const std::string& host, int port) {
    (void)host;
    (void)port;
    _report_abstract();
    return NetError::UNCONFIGURED;
  }
  virtual void send(int peer_id, Channel channel, std::span<const uint8_t> data) {
    (void)peer_id;
    (void)channel;
    (void)data;
    _report_abstract();
  }
  virtual void broadcast(Channel channel, std::span<const uint8_t> data) {
    (void)channel;
    (void)data;
    _report_abstract();
  }
  virtual void disconnect_peer(int peer_id) { (void)peer_id; }
  // Client: the link's smoothed round trip to the server in milliseconds; negative unknown.
  virtual double round_trip_ms() const { return -1.0; }
  // Server: ends the connection at once, without waiting for the far end, so that its place
  // in the connection table is free again; `peer_left` is raised before this returns. For a
  // peer that does not answer (a graceful disconnect waits for its acknowledgement).
  virtual void drop_peer(int peer_id) { disconnect_peer(peer_id); }
  virtual void poll() {}
  virtual void close() {}
  // The measured round trip to a peer (on a client, to the server) in milliseconds, or a
  // negative number when nothing is known.
  virtual double round_trip_ms(int peer_id) const {
    (void)peer_id;
    return -1.0;
  }
  // Sleeps until `timeout_ms` has passed or a datagram may be waiting; what arrives is still
  // handled by the next poll. The base only sleeps.
  virtual void wait(double timeout_ms) {
    if (timeout_ms > 0.0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(timeout_ms));
  }
  // Like wait, but returns as soon as anything has arrived.
  virtual void wait_for_event(double timeout_ms) { wait(timeout_ms); }

 protected:
  NetTransport() = default;

  // Raising copies the callback first, so a handler may replace itself safely.
  void _raise_connected() {
    if (auto cb = connected) cb();
  }
  void _raise_disconnected(const std::string& reason) {
    if (auto cb = disconnected) cb(reason);
  }
  void _raise_peer_joined(int peer_id) {
    if (auto cb = peer_joined) cb(peer_id);
  }
  void _raise_peer_left(int peer_id) {
    if (auto cb = peer_left) cb(peer_id);
  }
  void _raise_packet_received(int peer_id, Channel channel, const std::vector<uint8_t>& data) {
    if (auto cb = packet_received) cb(peer_id, channel, data);
  }

 private:
  static void _report_abstract() { log_warning("NetTransport is abstract — use a concrete adapter"); }
};

}  // namespace flink
