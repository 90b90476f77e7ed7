#include "engine/hash.h"

#include <cstdio>

namespace flink {

uint64_t hash_text(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t hash_position(const Vec3& p) {
  // Adding 0.0 turns -0.0 into 0.0 so that both print alike.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.3f,%.3f,%.3f", p.x + 0.0, p.y + 0.0, p.z + 0.0);
  return hash_text(buf);
}

}  // namespace flink
