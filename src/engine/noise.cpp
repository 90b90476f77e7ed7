/*
 * Shuffles a table of 256 byte values once from the seed, then hashes grid corners through it to
 * pick a gradient for each. A query blends the four corners around the point and changes nothing,
 * so equal seeds, frequencies and points give equal values. The pattern repeats every 256 cells
 * along each axis.
 */
#include "engine/noise.h"

#include "core/rng.h"

#include <algorithm>
#include <cmath>

namespace flink {

Noise2D::Noise2D(uint32_t seed, double frequency) : _frequency(frequency) {
  std::array<uint8_t, 256> p;
  for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(i);
  Rng rng(seed);
  for (int i = 255; i > 0; --i) std::swap(p[i], p[rng.randi() % static_cast<uint32_t>(i + 1)]);
  // The second copy spares a wrap in `get`: the largest index is 255 + 255 + 1 = 511.
  for (int i = 0; i < 512; ++i) _perm[i] = p[i & 255];
}

namespace {
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double grad(uint8_t h, double x, double y) {
  // Eight gradient directions; unit axes and diagonals.
  static const double G[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                 {0.7071067811865476, 0.7071067811865476}, {-0.7071067811865476, 0.7071067811865476},
                                 {0.7071067811865476, -0.7071067811865476}, {-0.7071067811865476, -0.7071067811865476}};
  const double* g = G[h & 7];
  return g[0] * x + g[1] * y;
}
}  // namespace

double Noise2D::get(double x, double y) const {
  x *= _frequency;
  y *= _frequency;
  double fx = std::floor(x), fy = std::floor(y);
  // Taking the floor before the mask handles negatives: -0.25 falls in cell -1, which wraps to
  // 255, with dx 0.75.
  int xi = static_cast<int>(fx) & 255, yi = static_cast<int>(fy) & 255;
  double dx = x - fx, dy = y - fy;
  double u = fade(dx), v = fade(dy);
  uint8_t aa = _perm[_perm[xi] + yi], ab = _perm[_perm[xi] + yi + 1];
  uint8_t ba = _perm[_perm[xi + 1] + yi], bb = _perm[_perm[xi + 1] + yi + 1];
  double x1 = grad(aa, dx, dy) + u * (grad(ba, dx - 1, dy) - grad(aa, dx, dy));
  double x2 = grad(ab, dx, dy - 1) + u * (grad(bb, dx - 1, dy - 1) - grad(ab, dx, dy - 1));
  double n = x1 + v * (x2 - x1);
  // 2D gradient noise with unit gradients peaks at about +-0.7071.
  return std::clamp(n * 1.4142135623730951, -1.0, 1.0);
}

}  // namespace flink
