// A fixed ring that hands records from one thread to one other without locks: the game thread
// pushes, the audio thread pops. A full ring refuses the record instead of waiting.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace flink {

template <typename T, size_t N>
class SpscRing {
  static_assert(N > 0 && (N & (N - 1)) == 0, "capacity must be a power of two");

 public:
  // Producer side. False when the ring is full (the record is dropped).
  bool push(const T& item) {
    const size_t tail = _tail.load(std::memory_order_relaxed);
    if (tail - _head.load(std::memory_order_acquire) >= N) return false;
    _items[tail & (N - 1)] = item;
    _tail.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Consumer side. False when the ring is empty.
  bool pop(T& out) {
    const size_t head = _head.load(std::memory_order_relaxed);
    if (head == _tail.load(std::memory_order_acquire)) return false;
    out = _items[head & (N - 1)];
    _head.store(head + 1, std::memory_order_release);
    return true;
  }
  static constexpr size_t capacity() { return N; }

 private:
  std::array<T, N> _items{};
  alignas(64) std::atomic<size_t> _head{0};  // advanced by the consumer
  alignas(64) std::atomic<size_t> _tail{0};  // advanced by the producer
};

}  // namespace flink
