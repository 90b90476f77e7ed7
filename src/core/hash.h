// Deterministic hashing for seeds taken from a text or a position.
// FNV-1a over bytes (64-bit): the same value on every machine and every build, since peers
// compare what these seeds produce (tree yaws, perch markers).
#pragma once

#include "core/math.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace flink {

uint64_t hash_text(std::string_view text);
// Hash of a position, through its text with millimetre precision ("%.3f,%.3f,%.3f"; a
// coordinate that prints as "-0.000" is written "0.000").
uint64_t hash_position(const Vec3& p);

}  // namespace flink
