#include "core/hash.h"

#include <cstdio>
#include <cstring>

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
  // Values that print as zero hash alike whatever their sign ("-0.000" is "0.000").
  auto coord = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return std::strcmp(buf, "-0.000") == 0 ? std::string("0.000") : std::string(buf);
  };
  return hash_text(coord(p.x) + "," + coord(p.y) + "," + coord(p.z));
}

}  // namespace flink
