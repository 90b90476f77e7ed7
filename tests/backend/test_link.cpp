// Linking a game account to a web account through the /link form, as a browser posts it.
#include "backend_fixture.h"
#include "text_rules.h"

namespace flink::testing {
namespace {

class LinkTest : public BackendTest {
 protected:
  void SetUp() override { start(); }

  std::string code_for(const std::string& token) {
    Reply r = user(token, "link_code_request");
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["expires_in"], 900);
    return r.body.value("code", "");
  }

  Reply submit(const std::string& email, const std::string& password, const std::string& code, const char* action) {
    remember(password);
    const std::string body = "email=" + percent_encode(email) + "&password=" + percent_encode(password) +
                             "&code=" + percent_encode(code) + "&action=" + action;
    return request("POST", "/link", body, {}, "application/x-www-form-urlencoded");
  }

  Json profile(const std::string& token) { return user(token, "profile_get").body; }
};

TEST_F(LinkTest, ACodeLinksTheGameAccountOnce) {
  const std::string token = sign_in("device-link-0001");
  ASSERT_EQ(user(token, "profile_set", {{"display_name", "Robin <3"}}).status, 200);
  const std::string code = code_for(token);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(backend::normalise_link_code(code), code);
  EXPECT_EQ(code.find_first_of("0O1IL"), std::string::npos);

  // The page offers the form, prefilled with a code from its address.
  Reply form = request("GET", "/link?code=" + code);
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.text.find("value=\"" + code + "\""), std::string::npos);
  EXPECT_NE(form.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);

  // A mistyped code makes no account.
  Reply wrong = submit("Robin@Example.org", "correct horse", "ZZZZZZ", "create");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.text.find("unknown or has expired"), std::string::npos);
  EXPECT_EQ(submit("robin@example.org", "correct horse", code, "signin").status, 401);

  // Typed in lower case with a dash, it links; the e-mail is stored normalised.
  const std::string typed = code.substr(0, 3) + "-" + code.substr(3);
  Reply linked = submit(" Robin@Example.org ", "correct horse", std::string(typed.begin(), typed.end()), "create");
  ASSERT_EQ(linked.status, 200) << linked.text;
  EXPECT_NE(linked.text.find("Linked. The game account “Robin &lt;3” now belongs to robin@example.org."),
            std::string::npos)
      << linked.text;
  EXPECT_EQ(profile(token)["email"], "robin@example.org");
  EXPECT_TRUE(backend->wait_for_line("[link] user " + tokens::jwt_payload(token)["uid"].get<std::string>().substr(0, 8) +
                                     " linked to a web account"));

  // The code is used up, and a linked account asks for no more codes.
  EXPECT_EQ(submit("robin@example.org", "correct horse", code, "signin").status, 400);
  EXPECT_EQ(user(token, "link_code_request").status, 409);

  // A second headset signs in to the same web account; a wrong password does not link it.
  const std::string other = sign_in("device-link-0002");
  const std::string code2 = code_for(other);
  EXPECT_EQ(submit("robin@example.org", "Correct horse", code2, "signin").status, 401);
  EXPECT_EQ(submit("nobody@example.org", "correct horse", code2, "signin").status, 401);
  EXPECT_EQ(submit("robin@example.org", "another password", code2, "create").status, 409);
  EXPECT_EQ(profile(other)["email"], "");
  ASSERT_EQ(submit("ROBIN@example.org", "correct horse", code2, "signin").status, 200);
  EXPECT_EQ(profile(other)["email"], "robin@example.org");
}

TEST_F(LinkTest, BadFormsAreRefusedWithTheFormAgain) {
  const std::string token = sign_in("device-link-0003");
  const std::string code = code_for(token);
  // A new code replaces the old one.
  const std::string newer = code_for(token);
  EXPECT_EQ(submit("a@b.cd", "long enough", code, "create").status, code == newer ? 200 : 400);

  const struct {
    std::string email, password, code;
    int status;
    const char* says;
  } cases[] = {
      {"not-an-email", "long enough", newer, 400, "does not look like an e-mail"},
      {"a@b", "long enough", newer, 400, "does not look like an e-mail"},
      {"<script>@x.org", "long enough", newer, 400, "does not look like an e-mail"},
      {"short@pass.org", "seven77", newer, 400, "at least 8 characters"},
      {"long@pass.org", std::string(129, 'p'), newer, 400, "at most 128"},
      {"code@bad.org", "long enough", "", 400, "unknown or has expired"},
      {"code@bad.org", "long enough", "ABC", 400, "unknown or has expired"},
  };
  for (const auto& c : cases) {
    Reply r = submit(c.email, c.password, c.code, "create");
    EXPECT_EQ(r.status, c.status) << c.email;
    EXPECT_NE(r.text.find(c.says), std::string::npos) << c.email << ": " << r.text;
    EXPECT_NE(r.text.find("<form method=\"post\" action=\"/link\">"), std::string::npos);
  }
  // What was typed comes back escaped, the password never.
  Reply echoed = submit("\"><b>x@y.org", "my secret pw", "<i>", "create");
  EXPECT_EQ(echoed.text.find("<b>"), std::string::npos);
  EXPECT_NE(echoed.text.find("value=\"&quot;&gt;&lt;b&gt;x@y.org\""), std::string::npos) << echoed.text;
  EXPECT_EQ(echoed.text.find("my secret pw"), std::string::npos);
  // Only a form body is read.
  EXPECT_EQ(request("POST", "/link", R"({"email":"a@b.cd"})").status, 400);
}

}  // namespace
}  // namespace flink::testing
