// The leaf cluster texture painted onto the foliage cards of a baked tree: a few dozen
// overlapping green ellipses on a transparent square.
#pragma once

#include "engine/mesh.h"

#include <cstdint>

namespace flink {

constexpr int LEAF_TEXTURE_SIZE = 128;
constexpr int LEAF_TEXTURE_ELLIPSES = 34;

// Same seed, same pixels: the ellipses are drawn from Rng(seed).
Image make_leaf_cluster_texture(int64_t seed);

}  // namespace flink
