/*
 * Each reader finds its member through one shared lookup, then checks the JSON kind before it
 * converts, so the library's type errors never arise. Whatever fails the check becomes the
 * fallback, or an empty object.
 */
#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace flink {

namespace {

// The pointer aims into `obj`, so it holds only while `obj` lives unchanged; null means a missing
// key or a parent that is no object.
const nlohmann::ordered_json* field(const nlohmann::ordered_json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& obj, const char* key, const std::string& fallback) {
  const auto* v = field(obj, key);
  if (!v) return fallback;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return fallback;
}

bool json_flag(const nlohmann::ordered_json& obj, const char* key, bool fallback) {
  const auto* v = field(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

double json_real(const nlohmann::ordered_json& obj, const char* key, double fallback) {
  const auto* v = field(obj, key);
  if (!v || !v->is_number()) return fallback;
  const double d = v->get<double>();
  return std::isnan(d) ? fallback : d;
}

int json_whole(const nlohmann::ordered_json& obj, const char* key, int fallback) {
  const auto* v = field(obj, key);
  if (!v || !v->is_number()) return fallback;
  // Unsigned must come first, since is_number_integer() is true for it too: 18446744073709551615
  // read as int64_t would turn into -1 instead of saturating.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                       : static_cast<int>(u);
  }
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(i);
  }
  const double d = v->get<double>();
  if (std::isnan(d)) return fallback;
  // Both bounds are tested before the cast, which is undefined outside the int range: 1e300 gives
  // 2147483647, -2.9 gives -2.
  if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

// Returns a copy, so the result may outlive `obj`.
nlohmann::ordered_json json_object(const nlohmann::ordered_json& obj, const char* key) {
  const auto* v = field(obj, key);
  return v && v->is_object() ? *v : nlohmann::ordered_json::object();
}

}  // namespace flink
