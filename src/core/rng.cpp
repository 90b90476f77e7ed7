/*
 * Advances a 64-bit linear congruential state and scrambles each old state into 32 output bits,
 * with seeding and reals built on that one step.
 */
#include "core/rng.h"

namespace flink {

namespace {
constexpr uint64_t MULT = 6364136223846793005ull;
constexpr uint64_t INC = 1442695040888963407ull;

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

void Rng::seed(uint64_t s) {
  _state = 0;
  // Stepping before and after the hash is added keeps the first draw from exposing the hash
  // directly.
  randi();
  _state += splitmix64(s);
  randi();
}

uint32_t Rng::randi() {
  uint64_t old = _state;
  _state = old * MULT + INC;
  uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  uint32_t rot = static_cast<uint32_t>(old >> 59u);
  // The mask turns a rotation of 0 into a left shift of 0, as shifting by 32 is undefined.
  return (xorshifted >> rot) | (xorshifted << ((-rot) & 31u));
}

double Rng::randf() {
  // 53 random bits from two draws: every double in [0, 1) on a 2^-53 grid.
  uint64_t hi = randi() >> 6;   // 26 bits
  uint64_t lo = randi() >> 5;   // 27 bits
  return static_cast<double>((hi << 27) | lo) * (1.0 / 9007199254740992.0);
}

}  // namespace flink
