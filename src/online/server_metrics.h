// A dedicated server's counters for a scraper, in Prometheus' text format on a TCP port of its
// own: GET /metrics answers the page, GET /healthz "ok", anything else 404. The listener never
// blocks the tick: each frame accepts what is waiting, reads what has arrived and writes what
// the socket takes; a connection that has not sent a whole request head within
// REQUEST_LIMIT_S, or sends more than MAX_HEAD_BYTES of it, is closed. At most MAX_CONNECTIONS
// are held, so a flood of scrapers costs a bounded amount of memory.
//
// The page reads the server at scrape time (players, bots, the counters it keeps) and the tick
// times the loop hands over through observe_tick.
#pragma once

#include "engine/node.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flink {

class GameServer;

class ServerMetrics : public Node {
 public:
  static constexpr std::array<double, 10> TICK_BUCKETS = {0.00025, 0.0005, 0.001, 0.002, 0.004,
                                                          0.008,   0.01667, 0.033, 0.066, 0.25};
  static constexpr double REQUEST_LIMIT_S = 2.0;
  static constexpr size_t MAX_HEAD_BYTES = 4096;
  static constexpr size_t MAX_CONNECTIONS = 16;

  explicit ServerMetrics(GameServer& server);
  ~ServerMetrics() override;

  // Binds 0.0.0.0:`port` (0: one the system picks, see port()). False, after one line naming
  // the port and the error, when it cannot.
  bool listen(int port);
  int port() const { return _port; }

  // The seconds one frame of the server's loop worked (its sleep not included).
  void observe_tick(double seconds);
  // The page as a scrape would get it.
  std::string text() const;

 protected:
  void _process(double dt) override;

 private:
  struct Connection {
    int fd = -1;
    double age_s = 0.0;
    std::string head;
    std::string reply;  // what is still to be written; empty while reading
    size_t written = 0;
  };
  void _accept();
  bool _serve(Connection& c, double dt);  // false once the connection is done with
  std::string _answer(const std::string& head);

  GameServer& _server;
  int _listen_fd = -1;
  int _port = 0;
  std::vector<Connection> _connections;
  std::array<uint64_t, TICK_BUCKETS.size()> _tick_buckets{};
  uint64_t _tick_count = 0;
  double _tick_sum = 0.0;
  uint64_t _scrapes = 0;
};

}  // namespace flink
