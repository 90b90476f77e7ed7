// Session tokens: JSON Web Tokens in compact form, signed with HMAC-SHA256 (HS256) by the
// service's session secret. The payload carries "uid" (user id), "usn" (username), "iat" and
// "exp" (Unix seconds); the game reads "uid" and "exp" without checking the signature, the
// service checks everything.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace flink::backend {

std::string make_session_token(const nlohmann::ordered_json& claims, std::string_view secret);

// The claims of a token this secret signed whose header names HS256 and whose whole-number
// "exp" is not before `now`; an empty object for anything else.
nlohmann::ordered_json verify_session_token(std::string_view token, std::string_view secret, double now);

}  // namespace flink::backend
