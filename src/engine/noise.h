// Seeded 2D coherent noise (gradient noise with quintic fade), values in [-1, 1].
#pragma once

#include <array>
#include <cstdint>

namespace flink {

class Noise2D {
 public:
  Noise2D(uint32_t seed, double frequency);
  // Noise at (x, y) in input units; the frequency scales them first.
  double get(double x, double y) const;

 private:
  std::array<uint8_t, 512> _perm{};
  double _frequency;
};

}  // namespace flink
