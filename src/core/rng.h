// The one seeded pseudo-random generator of the game: PCG32 (XSH-RR, 64-bit state,
// O'Neill 2014) with the default stream. The seed is hashed through SplitMix64 first, so
// nearby seeds give unrelated sequences. The same seed gives the same draws on every machine.
#pragma once

#include <cstdint>

namespace flink {

class Rng {
 public:
  Rng() { seed(0); }
  explicit Rng(uint64_t s) { seed(s); }

  void seed(uint64_t s);
  // Uniform unsigned 32-bit number.
  uint32_t randi();
  // Uniform real in [0, 1).
  double randf();
  // Uniform real in [lo, hi).
  double randf_range(double lo, double hi) { return lo + (hi - lo) * randf(); }

  uint64_t state() const { return _state; }

 private:
  uint64_t _state = 0;
};

}  // namespace flink
