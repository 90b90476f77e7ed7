// Per-address allowance for costly or guessable requests (sign-ins, web sign-ins): a token
// bucket per address that refills at `per_second` up to `burst`. At most `max_addresses`
// buckets are kept; when the table is full the buckets that are full again are dropped first,
// then the one untouched longest. Safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace flink::backend {

class RateLimiter {
 public:
  RateLimiter(double per_second, double burst, size_t max_addresses = 4096);

  // Takes one token from the address's bucket at time `now` (seconds, any steady origin);
  // false when the bucket is empty.
  bool allow(const std::string& address, double now);
  // Whether the address's bucket is empty at `now`, taking nothing.
  bool exhausted(const std::string& address, double now) const;
  size_t tracked() const;

 private:
  struct Bucket {
    double tokens;
    double updated;
  };
  void _make_room(double now);

  double _per_second, _burst;
  size_t _max;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, Bucket> _buckets;
};

}  // namespace flink::backend
