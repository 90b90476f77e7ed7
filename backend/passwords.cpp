/*
 * Makes and checks salted PBKDF2 records that carry their own iteration count and salt. Checking
 * repeats the derivation with the record's values, so records made with different counts stay
 * valid side by side.
 */
#include "passwords.h"

#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <charconv>
#include <vector>

namespace flink::backend {

namespace {

constexpr size_t SALT_BYTES = 16;
// Checking demands exactly this length, so changing it makes existing records fail; the salt's
// length may change, as any non-empty salt is accepted.
constexpr size_t HASH_BYTES = 32;
// A stored record above this is refused rather than computed for minutes.
constexpr int ITERATIONS_MAX = 10000000;

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(HASH_BYTES, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

}  // namespace

std::string hash_password(std::string_view password, int iterations) {
  const std::string salt = tokens::random_bytes(SALT_BYTES);
  if (salt.size() != SALT_BYTES) return {};
  const std::string hash = pbkdf2(password, salt, iterations);
  if (hash.empty()) return {};
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + tokens::base64url_encode(salt) + "$" +
         tokens::base64url_encode(hash);
}

// Empty fields between two '$' are kept as parts, so a record with a missing or additional field
// fails the count or a later check.
bool check_password(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t d = stored.find('$', start);
    parts.push_back(stored.substr(start, d == std::string_view::npos ? std::string_view::npos : d - start));
    if (d == std::string_view::npos) break;
    start = d + 1;
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The number has to fill its whole field: "600000x" parses but stops early and is refused.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 || iterations > ITERATIONS_MAX)
    return false;
  const std::string salt = tokens::base64url_decode(parts[2]);
  const std::string expected = tokens::base64url_decode(parts[3]);
  if (salt.empty() || expected.size() != HASH_BYTES) return false;
  return tokens::constant_time_equal(pbkdf2(password, salt, iterations), expected);
}

}  // namespace flink::backend
