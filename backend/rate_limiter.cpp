/*
 * Works out refills on demand, with no timer: allow adds the tokens earned since the bucket's last
 * update and stores the new balance. exhausted does the same sum without storing it. _make_room
 * takes no lock itself and relies on allow holding the mutex.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace flink::backend {

// With a burst below 1 no bucket could ever hold a whole token.
RateLimiter::RateLimiter(double per_second, double burst, size_t max_addresses)
    : _per_second(per_second), _burst(std::max(1.0, burst)), _max(std::max<size_t>(1, max_addresses)) {}

bool RateLimiter::allow(const std::string& address, double now) {
  std::lock_guard lock(_mutex);
  auto it = _buckets.find(address);
  if (it == _buckets.end()) {
    if (_buckets.size() >= _max) _make_room(now);
    it = _buckets.emplace(address, Bucket{_burst, now}).first;
  }
  Bucket& b = it->second;
  // At 0.5 per second an empty bucket allows again after two seconds. A clock that steps back adds
  // nothing.
  b.tokens = std::min(_burst, b.tokens + std::max(0.0, now - b.updated) * _per_second);
  b.updated = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

bool RateLimiter::exhausted(const std::string& address, double now) const {
  std::lock_guard lock(_mutex);
  const auto it = _buckets.find(address);
  if (it == _buckets.end()) return false;
  return std::min(_burst, it->second.tokens + std::max(0.0, now - it->second.updated) * _per_second) < 1.0;
}

size_t RateLimiter::tracked() const {
  std::lock_guard lock(_mutex);
  return _buckets.size();
}

void RateLimiter::_make_room(double now) {
  std::erase_if(_buckets, [&](const auto& kv) {
    return kv.second.tokens + std::max(0.0, now - kv.second.updated) * _per_second >= _burst;
  });
  if (_buckets.size() < _max) return;
  auto oldest = std::min_element(_buckets.begin(), _buckets.end(),
                                 [](const auto& a, const auto& b) { return a.second.updated < b.second.updated; });
  _buckets.erase(oldest);
}

}  // namespace flink::backend
