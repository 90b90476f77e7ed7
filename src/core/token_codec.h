// The byte-level helpers under match tokens, session tokens and keys: base64 in both alphabets,
// HMAC-SHA256, SHA-256, constant-time comparison and random bytes.
//
// Both sides share this file: the game (NakamaClient's class-level token operations) and the
// backend service, which issues match tokens and signs session tokens. It depends on nothing
// but OpenSSL and the JSON library, so the backend can compile it without any game code.
//
// A match token is "<claims>.<signature>": the claims are a JSON object in base64url, the
// signature is base64url of HMAC-SHA256 keyed with the secret's bytes (taken as they are, never
// hex-decoded) over the claims part exactly as it stands in the token.
//
// Everything here is a pure function of its arguments (random_bytes excepted), safe on any
// thread, and never logs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace flink::tokens {

// Raw bytes in, unpadded base64url (RFC 4648 section 5) out.
std::string base64url_encode(std::string_view bytes);
// base64url (padding optional) in, raw bytes out; a text that does not decode yields no
// bytes. Line breaks, spaces and misplaced "=" do not decode.
std::string base64url_decode(std::string_view text);
// The standard alphabet with "=" padding (HTTP Basic credentials).
std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required; "-" and "_" do not decode. Nothing for bad text.
std::string base64_decode(std::string_view text);

// 32 raw bytes each.
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
// Lowercase hexadecimal of the bytes.
std::string hex(std::string_view bytes);
// Compares every byte whatever the first difference; texts of different lengths differ.
bool constant_time_equal(std::string_view a, std::string_view b);
// `count` bytes from the system's cryptographic source; empty if it fails.
std::string random_bytes(size_t count);

// The texts split at every full stop (a text without one is one part).
std::vector<std::string_view> split_dots(std::string_view text);
// A JSON object parsed from the text, or an empty object for anything else.
nlohmann::ordered_json parse_object(std::string_view text);

// base64url(claims) + "." + base64url(HMAC-SHA256(secret, that text)).
std::string make_match_token(const nlohmann::ordered_json& claims, std::string_view secret);
// Claims of a valid token at Unix time `now`, whole; an empty object for every rejection: a
// token that is not exactly two parts, an empty secret, a signature that does not decode to
// 32 bytes or does not match, claims that are not a JSON object, and an expiry "e" that is
// missing, not a number (a text or boolean counts as missing) or whose whole part is before
// `now`.
nlohmann::ordered_json verify_match_token(std::string_view token, std::string_view secret, double now);
// Payload of a three-part token (a JSON Web Token), signature unchecked; an empty object when
// the token is not three parts or its payload is not a JSON object.
nlohmann::ordered_json jwt_payload(std::string_view token);

}  // namespace flink::tokens
