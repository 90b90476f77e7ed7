// Client of the online backend. The class-level operations below need no instance, session or
// network: match tokens and the base64url helpers that also read the backend's session token.
//
// A match token is "<claims>.<signature>": the claims are a JSON object in base64url, the
// signature is base64url of HMAC-SHA256 keyed with the secret's bytes (taken as they are, never
// hex-decoded) over the claims part exactly as it stands in the token. Claims: "e" expiry in
// Unix seconds (required), "u" user id, "n" display name; other keys pass through.
//
// base64url: RFC 4648 section 5 ("-" and "_" for "+" and "/"), written without "=" padding.
//
// Every operation here is a pure function of its arguments and the system clock, safe on any
// thread, and never logs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace flink {

class NakamaClient {
 public:
  // Claims of a valid token, whole; an empty object for every rejection: a token that is not
  // exactly two parts, an empty secret, a signature that does not decode to 32 bytes or does
  // not match, claims that are not a JSON object, and an expiry that is missing, not a number
  // (a text or boolean counts as missing) or whose whole part is before now.
  static nlohmann::ordered_json verify_match_token(std::string_view token, std::string_view secret);
  // The signing counterpart of verify_match_token, for the side that issues tokens (and for
  // tests): base64url(claims.dump()) + "." + base64url(HMAC-SHA256(secret, that text)).
  static std::string make_match_token(const nlohmann::ordered_json& claims, std::string_view secret);

  // Raw bytes in, unpadded base64url out.
  static std::string base64url_encode(std::string_view bytes);
  // base64url (padding optional) in, raw bytes out; a text that does not decode yields no
  // bytes. Line breaks, spaces and misplaced "=" do not decode.
  static std::string base64url_decode(std::string_view text);

  // Payload of a three-part session token (a JSON Web Token), signature unchecked; an empty
  // object when the token is not three parts or its payload is not a JSON object.
  static nlohmann::ordered_json _jwt_payload(std::string_view token);

 private:
  static std::string _hmac_sha256(std::string_view key, std::string_view data);
};

}  // namespace flink
