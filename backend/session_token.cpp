/*
 * Builds and checks tokens whose signature covers the first two parts as encoded text, so the
 * check never has to serialise JSON again. The signature is compared before the header or claims
 * are parsed. Every refusal gives the same empty object.
 */
#include "session_token.h"

#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace flink::backend {

namespace {

using Json = nlohmann::ordered_json;

const char* const HEADER = R"({"alg":"HS256","typ":"JWT"})";

}  // namespace

std::string make_session_token(const Json& claims, std::string_view secret) {
  const std::string signed_part = tokens::base64url_encode(HEADER) + "." +
                                  tokens::base64url_encode(claims.dump(-1, ' ', false, Json::error_handler_t::replace));
  return signed_part + "." + tokens::base64url_encode(tokens::hmac_sha256(secret, signed_part));
}

Json verify_session_token(std::string_view token, std::string_view secret, double now) {
  const auto parts = tokens::split_dots(token);
  if (parts.size() != 3 || secret.empty()) return Json::object();
  // Parts of 4 and 6 characters give the first 11, with the dot between them.
  const std::string_view signed_part = token.substr(0, parts[0].size() + 1 + parts[1].size());
  const std::string signature = tokens::base64url_decode(parts[2]);
  if (!tokens::constant_time_equal(signature, tokens::hmac_sha256(secret, signed_part))) return Json::object();
  const Json header = tokens::parse_object(tokens::base64url_decode(parts[0]));
  if (header.value("alg", std::string()) != "HS256") return Json::object();
  Json claims = tokens::parse_object(tokens::base64url_decode(parts[1]));
  const auto exp = claims.find("exp");
  // An exp of 100.9 counts as 100: it passes at 100.0 and fails at 100.5.
  if (exp == claims.end() || !exp->is_number() || std::trunc(exp->get<double>()) < now) return Json::object();
  return claims;
}

}  // namespace flink::backend
