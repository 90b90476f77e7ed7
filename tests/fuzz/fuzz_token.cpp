// Match token verification, the session token payload and base64url. The first byte picks how
// much of the rest is the secret.
#include "fuzz_check.h"
#include "online/nakama_client.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using flink::NakamaClient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t secret_len = size == 0 ? 0 : std::min<size_t>(data[0] % 40, size - 1);
  const std::string_view secret = all.substr(size == 0 ? 0 : 1, secret_len);
  const std::string_view token = all.substr(std::min(size, 1 + secret_len));

  const nlohmann::ordered_json claims = NakamaClient::verify_match_token(token, secret);
  FUZZ_CHECK(claims.is_object());
  if (!claims.empty()) {
    FUZZ_CHECK(!secret.empty() && claims.contains("e") && claims["e"].is_number());
    FUZZ_CHECK(std::count(token.begin(), token.end(), '.') == 1);
  }
  FUZZ_CHECK(NakamaClient::_jwt_payload(token).is_object());

  const std::string bytes = NakamaClient::base64url_decode(token);
  FUZZ_CHECK(bytes.size() <= token.size());
  const std::string text = NakamaClient::base64url_encode(all);
  FUZZ_CHECK(text.find_first_of("+/=") == std::string::npos);
  FUZZ_CHECK(NakamaClient::base64url_decode(text) == all);

  // A token made with a non-empty secret from fuzzed claims verifies only with that secret.
  if (!secret.empty()) {
    const nlohmann::ordered_json made = {{"e", 4102444800.0}, {"u", std::string(token.substr(0, 16))}};
    const std::string signed_token = NakamaClient::make_match_token(made, secret);
    FUZZ_CHECK(!NakamaClient::verify_match_token(signed_token, secret).empty());
    std::string other(secret);
    other.back() = static_cast<char>(other.back() ^ 1);
    FUZZ_CHECK(NakamaClient::verify_match_token(signed_token, other).empty());
  }
  return 0;
}
