// Web account passwords, kept only as a salted slow hash: PBKDF2-HMAC-SHA256 from OpenSSL with
// a 16-byte random salt, stored as "pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64url), so
// the work factor can rise later without breaking stored accounts.
#pragma once

#include <string>
#include <string_view>

namespace flink::backend {

constexpr int PASSWORD_ITERATIONS = 600000;
constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 128;

// Empty when the random source or the hash fails.
std::string hash_password(std::string_view password, int iterations = PASSWORD_ITERATIONS);
// Whether the password gives the stored hash; false for a malformed record. Compares in
// constant time.
bool check_password(std::string_view password, std::string_view stored);

}  // namespace flink::backend
