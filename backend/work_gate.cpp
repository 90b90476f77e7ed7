/*
 * Limits how many callers work at once and counts failed tries per key, each class under its own
 * mutex. enter hands out a Pass whose destructor calls _leave, which frees the place and wakes one
 * waiter, so a gate must outlive its passes.
 */
#include "work_gate.h"

#include <algorithm>

namespace flink::backend {

// At least one place, or a caller in line would wait forever.
WorkGate::WorkGate(int running, int waiting) : _running_max(std::max(1, running)), _waiting_max(std::max(0, waiting)) {}

WorkGate::Pass WorkGate::enter() {
  std::unique_lock lock(_mutex);
  if (_running >= _running_max) {
    if (_waiting >= _waiting_max) return Pass(nullptr);
    ++_waiting;
    // A newcomer may take the freed place before the woken caller gets the lock, so the condition
    // is tested again and turns are not strictly in order.
    _free.wait(lock, [&] { return _running < _running_max; });
    --_waiting;
  }
  ++_running;
  return Pass(this);
}

int WorkGate::waiting() {
  std::lock_guard lock(_mutex);
  return _waiting;
}

void WorkGate::_leave() {
  {
    std::lock_guard lock(_mutex);
    --_running;
  }
  _free.notify_one();
}

WorkGate::Pass::~Pass() {
  if (_gate) _gate->_leave();
}

FailureCounter::FailureCounter(int limit, double window_s, size_t max_keys)
    : _limit(std::max(1, limit)), _window(window_s), _max(std::max<size_t>(1, max_keys)) {}

bool FailureCounter::locked(const std::string& key, double now) {
  std::lock_guard lock(_mutex);
  const auto it = _entries.find(key);
  if (it == _entries.end()) return false;
  if (now - it->second.first > _window) {
    _entries.erase(it);
    return false;
  }
  return it->second.count >= _limit;
}

bool FailureCounter::failed(const std::string& key, double now) {
  std::lock_guard lock(_mutex);
  auto it = _entries.find(key);
  if (it != _entries.end() && now - it->second.first > _window) {
    _entries.erase(it);
    it = _entries.end();
  }
  if (it == _entries.end()) {
    if (_entries.size() >= _max) {
      // Expired keys go first; a live one is dropped only if the table is still full.
      std::erase_if(_entries, [&](const auto& kv) { return now - kv.second.first > _window; });
      if (_entries.size() >= _max)
        _entries.erase(std::min_element(_entries.begin(), _entries.end(), [](const auto& a, const auto& b) {
          return a.second.first < b.second.first;
        }));
    }
    it = _entries.emplace(key, Entry{0, now}).first;
  }
  // With a limit of 3 only the third failure returns true; a fourth returns false although the key
  // stays locked.
  return ++it->second.count == _limit;
}

}  // namespace flink::backend
