// Bounds costly work (password hashes): at most `running` at a time and `waiting` more in
// line; a caller beyond that is turned away at once instead of queueing without end. Safe
// from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace flink::backend {

class WorkGate {
 public:
  WorkGate(int running, int waiting);

  // Held while the work runs; false when the line was full.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : _gate(other._gate) { other._gate = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();
    explicit operator bool() const { return _gate != nullptr; }

   private:
    friend class WorkGate;
    explicit Pass(WorkGate* gate) : _gate(gate) {}
    WorkGate* _gate;
  };

  // Waits for a free place when every place is taken and the line has room.
  Pass enter();
  // Callers in line now.
  int waiting();

 private:
  void _leave();

  int _running_max, _waiting_max;
  int _running = 0, _waiting = 0;
  std::mutex _mutex;
  std::condition_variable _free;
};

// Failed tries per key (a link code, an e-mail) inside a window: a key that failed `limit`
// times is locked until `window_s` after its first failure. At most `max_keys` keys are kept
// (the oldest go first). Safe from any thread.
class FailureCounter {
 public:
  FailureCounter(int limit, double window_s, size_t max_keys = 16384);

  bool locked(const std::string& key, double now);
  // Counts a failure; true when it locked the key.
  bool failed(const std::string& key, double now);

 private:
  struct Entry {
    int count;
    double first;
  };
  int _limit;
  double _window;
  size_t _max;
  std::mutex _mutex;
  std::unordered_map<std::string, Entry> _entries;
};

}  // namespace flink::backend
