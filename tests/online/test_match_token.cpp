#include "online/nakama_client.h"

#include "core/platform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flink {
namespace {

using ordered_json = nlohmann::ordered_json;
using N = NakamaClient;

// Signed by an independent HMAC-SHA256 implementation; expires in the year 2100.
const char* const REFERENCE_TOKEN =
    "eyJlIjo0MTAyNDQ0ODAwLCJ1IjoidXNlci0xIiwibiI6IlJvYmluIn0.WMJpKqS93wb6sE6cxhya4Hzd3bfbJSuEvWVGitCcN80";

double in_future(double seconds) { return std::floor(unix_time()) + seconds; }

TEST(Base64Url, RfcVectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg"},          {"fo", "Zm8"},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg"},   {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff", 2), "-_8"},  // the two URL-safe characters
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(N::base64url_encode(bytes), text);
    EXPECT_EQ(N::base64url_decode(text), bytes) << text;
  }
}

TEST(Base64Url, PaddingIsOptionalAndBadTextDecodesToNothing) {
  EXPECT_EQ(N::base64url_decode("Zg=="), "f");
  EXPECT_EQ(N::base64url_decode("Zm8="), "fo");
  for (const char* bad : {"Z", "Zg=a", "Zg===", "Zm9v YmFy", "Zm9v\nYmFy", "Zm!v", "=", "===="})
    EXPECT_EQ(N::base64url_decode(bad), "") << bad;
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(N::base64url_decode(N::base64url_encode(bytes)), bytes) << n;
    EXPECT_EQ(N::base64url_encode(bytes).find_first_of("+/="), std::string::npos);
    bytes.push_back(static_cast<char>(n * 37 + 250));
  }
}

TEST(MatchToken, VerifiesAReferenceToken) {
  const ordered_json claims = N::verify_match_token(REFERENCE_TOKEN, "s3cret");
  EXPECT_EQ(claims, (ordered_json{{"e", 4102444800}, {"u", "user-1"}, {"n", "Robin"}}));
  EXPECT_EQ(N::make_match_token(claims, "s3cret"), REFERENCE_TOKEN);
  // The secret is used as it stands; a hex-looking one is not decoded.
  const std::string hex_token = N::make_match_token(claims, "00ff");
  EXPECT_FALSE(N::verify_match_token(hex_token, "00ff").empty());
  EXPECT_TRUE(N::verify_match_token(hex_token, std::string("\x00\xff", 2)).empty());
}

TEST(MatchToken, ExpiryRule) {
  ordered_json claims{{"e", in_future(1)}, {"u", "abc"}, {"n", "Wren"}, {"extra", {1, 2}}};
  EXPECT_EQ(N::verify_match_token(N::make_match_token(claims, "k"), "k"), claims);

  for (const ordered_json& e : {ordered_json(in_future(-2)), ordered_json("99999999999"), ordered_json(true),
                                ordered_json(nullptr)}) {
    claims["e"] = e;
    EXPECT_TRUE(N::verify_match_token(N::make_match_token(claims, "k"), "k").empty()) << e.dump();
  }
  claims.erase("e");
  EXPECT_TRUE(N::verify_match_token(N::make_match_token(claims, "k"), "k").empty());
}

TEST(MatchToken, Rejections) {
  const std::string good = N::make_match_token({{"e", in_future(3600)}, {"u", "u1"}}, "secret");
  ASSERT_FALSE(N::verify_match_token(good, "secret").empty());
  const size_t dot = good.find('.');
  const std::string body = good.substr(0, dot);
  const std::string sig = good.substr(dot + 1);

  std::string flipped = body;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string token, secret, why;
  };
  const Case cases[] = {
      {good, "other", "another secret"},
      {good, "", "empty secret"},
      {N::make_match_token({{"e", in_future(60)}}, ""), "", "signed with the empty key"},
      {body, "secret", "no full stop"},
      {body + ".", "secret", "ends in a full stop"},
      {good + ".x", "secret", "three parts"},
      {flipped + "." + sig, "secret", "claims changed"},
      {body + "." + sig.substr(0, sig.size() - 2), "secret", "short signature"},
      {body + ".!!!!", "secret", "signature does not decode"},
      {"", "secret", "empty token"},
      {N::make_match_token(ordered_json::array({1, 2}), "secret"), "secret", "claims are an array"},
      {N::make_match_token(ordered_json(4102444800), "secret"), "secret", "claims are a number"},
  };
  for (const Case& c : cases) EXPECT_TRUE(N::verify_match_token(c.token, c.secret).empty()) << c.why;

  // Padding kept on the signature verifies like the unpadded form.
  EXPECT_FALSE(N::verify_match_token(good + "=", "secret").empty());
}

TEST(SessionToken, PayloadRules) {
  const std::string payload = N::base64url_encode(R"({"uid":"abc","exp":1700000000})");
  const ordered_json p = N::_jwt_payload("eyJhbGciOiJIUzI1NiJ9." + payload + ".sig");
  EXPECT_EQ(p["uid"], "abc");
  EXPECT_EQ(p["exp"], 1700000000);
  const std::string array = N::base64url_encode("[1]");
  for (const std::string& t : {"h." + payload, "h." + payload + ".s.x", "h." + array + ".s", std::string("h.!!.s"), std::string()})
    EXPECT_TRUE(N::_jwt_payload(t).empty()) << t;
  // A session token is three parts, which a match token never is.
  EXPECT_TRUE(N::verify_match_token("h." + payload + ".s", "secret").empty());
}

}  // namespace
}  // namespace flink
