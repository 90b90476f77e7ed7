/*
 * Converts bytes to and from text and builds signed tokens out of those conversions. Making a
 * token encodes the claims, then signs the encoded text; verifying recomputes that signature over
 * the received text and parses the claims only once it matches. Failures surface as empty strings
 * or empty objects, so callers test for emptiness and catch no decoding errors.
 */
#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cmath>
#include <vector>

namespace flink::tokens {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr size_t DIGEST_BYTES = 32;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 of a padded text: alphabet characters, then at most two "=" at the end.
// EVP_DecodeBlock alone would skip blanks and keep the padding's zero bytes.
std::string decode_padded(const std::string& s) {
  // Empty input and undecodable input both give an empty string, so a caller cannot tell them
  // apart.
  if (s.empty() || s.size() % 4 != 0) return {};
  size_t pad = 0;
  while (pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return {};
  for (size_t i = 0; i + pad < s.size(); ++i)
    if (!is_base64_char(s[i])) return {};
  // Sized for a full decode, three bytes per four characters. "TQ==" decodes to 3 bytes, of which
  // the 2 standing for padding are cut, leaving "M".
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) return {};
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The extra byte holds the terminator that EVP_EncodeBlock writes: one input byte needs 5 here,
  // and the resize then leaves 4.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string base64_decode(std::string_view text) { return decode_padded(std::string(text)); }

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Restores the standard alphabet and the padding, then shares the strict decoder. A length of 4n+1
// would gain three "=" and is refused there.
std::string base64url_decode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s.push_back('=');
  return decode_padded(s);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Non-null pointers even for empty texts, which OpenSSL otherwise may refuse.
  static const unsigned char EMPTY = 0;
  // The length passed stays 0, so the placeholder byte is never part of the key.
  const void* key_ptr = key.empty() ? static_cast<const void*>(&EMPTY) : key.data();
  const void* data_ptr = data.empty() ? static_cast<const void*>(&EMPTY) : data.data();
  if (!HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), static_cast<const unsigned char*>(data_ptr),
            data.size(), digest, &len))
    return {};
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string hex(std::string_view bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 and not a negative one.
  for (unsigned char c : bytes) {
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 15]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  // Collects differences with OR and has no early exit, so the time taken does not show where the
  // first mismatch lies.
  for (size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return {};
  return out;
}

// The parts are views into the caller's text and must not outlive it. Empty parts are kept: "a..b"
// gives three, and an empty text gives one.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

ordered_json parse_object(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so falls to
  // the empty result.
  ordered_json j = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : ordered_json::object();
}

ordered_json verify_match_token(std::string_view token, std::string_view secret, double now) {
  const std::vector<std::string_view> parts = split_dots(token);
  if (parts.size() != 2 || secret.empty()) return ordered_json::object();
  const std::string digest = hmac_sha256(secret, parts[0]);
  const std::string signature = base64url_decode(parts[1]);
  // Also catches a failed HMAC, which returns no bytes; without the digest check an empty
  // signature would equal it.
  if (digest.size() != DIGEST_BYTES || signature.size() != digest.size()) return ordered_json::object();
  if (!constant_time_equal(signature, digest)) return ordered_json::object();
  ordered_json claims = parse_object(base64url_decode(parts[0]));
  double expiry = 0.0;
  // A missing or non-numeric expiry stays 0 and so is past for any present-day time. An expiry of
  // 100.9 counts as 100: still good at 100.0, refused at 100.5.
  if (auto it = claims.find("e"); it != claims.end() && it->is_number()) expiry = std::trunc(it->get<double>());
  if (expiry < now) return ordered_json::object();
  return claims;
}

std::string make_match_token(const ordered_json& claims, std::string_view secret) {
  // Invalid UTF-8 in a claim is replaced by the Unicode replacement character, where the default
  // handler would throw.
  const std::string body = base64url_encode(claims.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  // Signs the encoded text, not the JSON, so verification never depends on serialising the claims
  // identically again.
  return body + "." + base64url_encode(hmac_sha256(secret, body));
}

ordered_json jwt_payload(std::string_view token) {
  const std::vector<std::string_view> parts = split_dots(token);
  if (parts.size() != 3) return ordered_json::object();
  return parse_object(base64url_decode(parts[1]));
}

}  // namespace flink::tokens
