// The service's counters for /metrics, as Prometheus' text format: requests by procedure and
// status with their latency, sign-ins, and the gauges the caller reads at scrape time. Only
// names the service itself chooses become labels, so the set of series stays small. Safe
// from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace flink::backend {

class Metrics {
 public:
  static constexpr std::array<double, 13> BUCKETS = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,    1.0,   2.5,  5.0,   10.0};

  // One answer: the procedure or page it was for, its status, seconds from the whole request
  // to the answer.
  void request(std::string_view procedure, int status, double seconds);
  // A sign-in: `kind` "device" or "web"; `ok` whether it succeeded.
  void signin(std::string_view kind, bool ok);

  // Read by the caller when /metrics is asked for; a negative value is left out.
  struct Gauges {
    long long open_yards = -1;
    long long instances = -1;
    long long http_connections = -1;
    long long http_in_progress = -1;
    long long database_in_use = -1;
    long long database_open = -1;
    long long database_max = -1;
  };
  std::string text(const Gauges& gauges) const;

 private:
  struct Procedure {
    std::map<int, uint64_t> by_status;
    std::array<uint64_t, BUCKETS.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex _mutex;
  std::map<std::string, Procedure, std::less<>> _procedures;
  std::map<std::pair<std::string, bool>, uint64_t> _signins;
};

}  // namespace flink::backend
