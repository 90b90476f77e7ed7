// The service through HTTP: its start and stop, sign-in and session tokens, which credential
// may call which procedure, error objects, and the limits.
#include "backend_fixture.h"
#include "core/token_codec.h"
#include "session_token.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "child_process.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace flink::testing {
namespace {

namespace tokens = flink::tokens;

// Whole seconds since the epoch, because std::time drops the fraction. Comparisons with token
// times therefore need slack, such as the 5 seconds allowed for iat and the 2 seconds taken off
// exp in the tests below.
double now() { return static_cast<double>(std::time(nullptr)); }

TEST(Service, StartLineNamesAddressAndStorageAndStopsCleanly) {
  BackendProcess p;
  ASSERT_TRUE(p.start());
  const auto lines = p.lines();
  ASSERT_FALSE(lines.empty());
  // The line is compared in full and must be the first one printed, so new output ahead of it
  // breaks this test as much as a change of wording does. The store's file name inside the data
  // folder is part of what is checked.
  EXPECT_EQ(lines[0], "[backend] listening on http://127.0.0.1:" + std::to_string(p.port) + " — storage " +
                          p.data_dir + "/backend.sqlite");
  EXPECT_EQ(p.stop(SIGINT), 0);
  EXPECT_TRUE(p.has_line_containing("[backend] stopping (SIGINT)"));
  EXPECT_EQ(p.lines().back(), "[backend] stopped");
}

TEST(Service, HelpAndBadSettings) {
  auto [help_rc, help] = BackendProcess::run_to_end({"--help"});
  EXPECT_EQ(help_rc, 0);
  EXPECT_NE(help.find("Usage: flink-backend"), std::string::npos);
  EXPECT_NE(help.find("--quick-config FILE"), std::string::npos);

  const std::string dir = BackendProcess::fresh_data_dir();
  std::ofstream(dir + "/negative.json") << R"({"end_on_timer_minutes": 0.1, "match_countdown_s": -1})";
  std::ofstream(dir + "/crowd.json") << R"({"max_players": 24})";
  // One run of the program: its arguments, its extra environment, and a piece of text that its
  // single line of output must contain.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* says;
  };
  // Apart from its one mistake, a row mostly passes the other checks, so that the expected message
  // is the one that comes up. "fifteen-chars!!" has 15 characters, one below the minimum of 16. In
  // the "a:b" row the HTTP key "k" is too short as well, so that row also fixes the order: the
  // colon is reported before the length. A colon cannot be allowed in the server key because it
  // travels as the user name of Basic credentials, which ends at the first colon.
  const Case cases[] = {
      {{"--data", dir}, {}, "FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY"},
      {{"--data", dir, "--server-key", "same-key-of-16-chars", "--http-key", "same-key-of-16-chars"}, {}, "must differ"},
      {{"--data", dir, "--server-key", "s", "--http-key", "fifteen-chars!!"}, {}, "HTTP key needs at least 16 characters"},
      {{"--server-key", "s", "--http-key", "test-http-key-0123", "--trusted-proxy", "10.0.0.1,lb"}, {}, "IP addresses, not lb"},
      {{"--data", dir}, {{"FLINK_BACKEND_SERVER_KEY", "a:b"}, {"FLINK_BACKEND_HTTP_KEY", "k"}}, "without \":\""},
      {{"--data", dir, "--server-key", "s", "--http-key", "test-http-key-0123", "--listen", "nowhere"}, {}, "HOST:PORT"},
      {{"--data", dir, "--server-key", "s", "--http-key", "test-http-key-0123", "--quick-config", dir + "/none.json"}, {}, "cannot read"},
      {{"--data", dir, "--server-key", "s", "--http-key", "test-http-key-0123", "--tls-cert", "x.pem"}, {}, "go together"},
      {{"--frobnicate", "1"}, {}, "unknown option --frobnicate"},
      {{"--server-key", "s", "--http-key", "test-http-key-0123", "--quick-config", dir + "/negative.json"}, {},
       "quick-play setting match_countdown_s must be a number from 0 to 86400"},
      {{"--server-key", "s", "--http-key", "test-http-key-0123", "--quick-config", dir + "/crowd.json"}, {},
       "quick-play setting max_players must be a number from 1 to 16"},
      {{"--server-key", "s", "--http-key", "test-http-key-0123", "--database", "mysql://db/flink"}, {}, "needs a postgresql:// URL"},
      {{"--server-key", "s", "--http-key", "test-http-key-0123", "--database-pool", "0"}, {}, "from 1 to 256"},
  };
  for (const Case& c : cases) {
    auto [rc, out] = BackendProcess::run_to_end(c.args, c.env);
    // Status 2 stands for settings that cannot be used. Failures met while starting with usable
    // settings, such as a busy port or an unreachable database, give 1 in the tests below.
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // Exactly one newline means exactly one line: the message comes without a usage text or a
    // second complaint after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST(Service, BusyPortExitsWithStatusOne) {
  BackendProcess first;
  ASSERT_TRUE(first.start());
  // The second process gets a data folder of its own and keys that pass the checks, so the port
  // held by the first is all that can stop it.
  auto [rc, out] = BackendProcess::run_to_end(
      {"--listen", "127.0.0.1:" + std::to_string(first.port), "--data", BackendProcess::fresh_data_dir()},
      {{"FLINK_BACKEND_SERVER_KEY", "s"}, {"FLINK_BACKEND_HTTP_KEY", "test-http-key-0123"}});
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("[backend] cannot listen on 127.0.0.1:" + std::to_string(first.port) + ": Address already in use"),
            std::string::npos)
      << out;
}

// A data folder that takes no writes, made in a mount namespace of the test's own: the cause is
// named, and a store that needs no migration is still served (changes fail, reads go on).
TEST(Service, AFolderThatTakesNoWritesIsNamedAndAStoreNeedingNoMigrationServed) {
  // Runs a harmless command in new namespaces to see whether the system permits them. With -r the
  // user counts as root inside, which mount needs, and with -m the mounts stay private to that
  // process and vanish with it.
  if (std::system("/usr/bin/unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  const std::string made = BackendProcess::fresh_data_dir();
  {
    BackendProcess first({}, made);
    ASSERT_TRUE(first.start());
    httplib::Client http("127.0.0.1", first.port);
    const httplib::Headers basic{{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")}};
    ASSERT_EQ(http.Post("/v2/account/authenticate/device?create=true", basic, R"({"id":"device-kept-0001"})", "application/json")->status,
              200);
    // The first run leaves a store of the current schema with one account in it. It has to end
    // before the cases copy the file, so that no process is still writing to it.
    EXPECT_EQ(first.stop(), 0);
  }
  const std::string store = made + "/backend.sqlite";
  // Binding the folder onto itself makes it a mount of its own, which can then be remounted
  // read-only without touching the file system around it.
  const std::string read_only = "mount --bind \"$D\" \"$D\" && mount -o remount,bind,ro \"$D\"";
  // The store is copied into a 1 MiB tmpfs first, and dd then writes zeros until no space is left.
  // dd ends with an error at that point, so the closing true keeps the && chain going to the start
  // of the backend.
  const std::string full = "mount -t tmpfs -o size=1m none \"$D\" && cp \"$S\" \"$D/\" && { dd if=/dev/zero of=\"$D/fill\" bs=4k 2>/dev/null; true; }";
  // copy_first puts the store into the folder before it is mounted over, old_schema marks that
  // store as version 1, and served tells whether the backend should start all the same. The last
  // row spells out the versions 1 and 2, so it has to follow when the schema version goes up.
  const struct {
    const char* name;
    std::string setup;
    bool copy_first, old_schema, served;
    const char* line;
  } cases[] = {
      {"read-only folder", read_only, true, false, true, "takes no new files (Read-only file system); serving what it holds"},
      {"full disk", full, false, false, true, "takes no writes (No space left on device); serving what it holds"},
      {"read-only, no store yet", read_only, false, false, false, "cannot create DIR/backend.sqlite: DIR takes no new files (Read-only file system)"},
      {"full disk, migration due", full, false, true, false, "takes no writes (No space left on device) (schema 1 needs migrating to 2, which writes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = BackendProcess::fresh_data_dir();
    std::string source = store;
    if (c.copy_first || c.old_schema) {
      ASSERT_EQ(std::system(("cp " + store + " " + dir + "/").c_str()), 0);
      if (c.old_schema) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir + "/backend.sqlite").c_str(), &db), SQLITE_OK);
        // Only the version number is lowered; the tables keep their current form. That is enough
        // here, because the start must end at the point where a migration is due and cannot be
        // written.
        sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        source = dir + "/backend.sqlite";
        // The tmpfs will hide whatever the folder holds, so the marked store moves to another
        // folder, from where the setup script can still copy it through $S.
        const std::string moved = BackendProcess::fresh_data_dir();
        ASSERT_EQ(std::system(("mv " + source + " " + moved + "/").c_str()), 0);
        source = moved + "/backend.sqlite";
      }
    }
    // For sh -c the first argument after the script becomes $0, here the path of the backend. exec
    // replaces the shell with it, so the signal sent by stop and the exit status checked below are
    // the backend's own. If a mount fails, the chain ends before exec and the backend never
    // starts.
    ChildProcess backend({"/usr/bin/unshare", "-rm", "sh", "-c", c.setup + " && exec \"$0\" --listen 127.0.0.1:0 --data \"$D\"",
                          FLINK_BACKEND_BIN},
                         {"D=" + dir, "S=" + source, std::string("FLINK_BACKEND_SERVER_KEY=") + BackendProcess::SERVER_KEY,
                          std::string("FLINK_BACKEND_HTTP_KEY=") + BackendProcess::HTTP_KEY});
    std::string line = c.line;
    if (const size_t at = line.find("DIR"); at != std::string::npos) {
      line.replace(at, 3, dir);
      // A row names DIR twice or not at all. With a single DIR this second find would return npos,
      // and replace would throw std::out_of_range.
      line.replace(line.find("DIR"), 3, dir);
    }
    if (!c.served) {
      EXPECT_EQ(backend.wait_exit(20000), 1) << backend.output();
      EXPECT_NE(backend.output().find(line), std::string::npos) << backend.output();
      continue;
    }
    const auto listening = backend.wait_for_text("[backend] listening on http://127.0.0.1:", 20000);
    ASSERT_TRUE(listening) << backend.output();
    EXPECT_NE(backend.output().find(line), std::string::npos) << backend.output();
    // Port 0 lets the system choose a free port, so the real one is read from the output. atoi
    // starts after the last colon and stops at the first character that is no digit, so text
    // behind the port does no harm as long as it holds no colon.
    httplib::Client http("127.0.0.1", std::atoi(listening->c_str() + listening->rfind(':') + 1));
    auto page = http.Get("/yards");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const httplib::Headers basic{{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")}};
    // This device got its account in the first run, so even with create=true there is nothing to
    // add, and signing in works on a store that takes no writes.
    auto known = http.Post("/v2/account/authenticate/device?create=true", basic, R"({"id":"device-kept-0001"})", "application/json");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 200) << known->body;
    // A change fails with a storage error and a line, and nothing is acknowledged.
    auto fresh = http.Post("/v2/account/authenticate/device?create=true", basic, R"({"id":"device-new-00001"})", "application/json");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 500) << fresh->body;
    EXPECT_TRUE(backend.wait_for_text("[store] adding a user failed: ", 5000)) << backend.output();
    EXPECT_EQ(backend.stop(), 0) << backend.output();
  }
}

TEST(Service, UnreachableDatabaseExitsWithStatusOne) {
  // No server listens in that folder; the password stays out of the line.
  auto [rc, out] = BackendProcess::run_to_end(
      {"--listen", "127.0.0.1:0"},
      {{"FLINK_BACKEND_SERVER_KEY", "s"},
       {"FLINK_BACKEND_HTTP_KEY", "test-http-key-0123"},
       {"FLINK_BACKEND_DATABASE", "postgresql://flink:pw-not-shown@/flink?host=" + BackendProcess::fresh_data_dir()}});
  EXPECT_EQ(rc, 1);
  // rfind with position 0 matches only at the very start, so nothing may be printed before this
  // line. libpq's own connection errors can span several lines, which is why the newline count
  // below matters too.
  EXPECT_EQ(out.rfind("[backend] storage: cannot connect to the database: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.find("pw-not-shown"), std::string::npos) << out;
}

// A self-signed certificate and its key for 127.0.0.1, as PEM files in `dir`.
bool write_test_certificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the certificate's own subject, which makes it self-signed. Signing comes last
    // because the signature covers the fields set before it; X509_sign returns the signature's
    // size, or 0 on failure.
    X509_set_issuer_name(cert, name);
    ok = X509_sign(cert, key, EVP_sha256()) > 0;
  }
  // After a failure both files stay null and the code runs on to the same clean-up, where the
  // OpenSSL free functions accept null. The key is written without a cipher, so loading it needs
  // no passphrase.
  FILE* k = ok ? std::fopen((dir + "/key.pem").c_str(), "w") : nullptr;
  FILE* c = ok ? std::fopen((dir + "/cert.pem").c_str(), "w") : nullptr;
  ok = k && c && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) && PEM_write_X509(c, cert);
  if (k) std::fclose(k);
  if (c) std::fclose(c);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Service, ServesHttpsWithTheOperatorsCertificate) {
  const std::string dir = BackendProcess::fresh_data_dir();
  ASSERT_TRUE(write_test_certificate(dir));
  BackendProcess p({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.lines()[0].rfind("[backend] listening on https://127.0.0.1:", 0), 0u) << p.lines()[0];

  httplib::SSLClient tls("127.0.0.1", p.port);
  // The certificate is self-signed and in no trust store, so the client would refuse the
  // connection if it verified it.
  tls.enable_server_certificate_verification(false);
  auto r = tls.Post("/v2/account/authenticate/device?create=true",
                    {{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")}},
                    R"({"id":"tls-device-0001"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Plain HTTP on the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", p.port);
  // Bounds the wait to two seconds in case the server keeps the connection open without answering.
  plain.set_read_timeout(2, 0);
  EXPECT_FALSE(plain.Get("/yards"));
  EXPECT_EQ(p.stop(), 0);

  // The two files are swapped: both exist and can be read, so what fails is their content. The
  // options themselves are in order, hence status 1 and not 2.
  auto [rc, out] = BackendProcess::run_to_end(
      {"--data", dir, "--tls-cert", dir + "/key.pem", "--tls-key", dir + "/cert.pem"},
      {{"FLINK_BACKEND_SERVER_KEY", "s"}, {"FLINK_BACKEND_HTTP_KEY", "test-http-key-0123"}});
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("cannot load the TLS certificate or key"), std::string::npos) << out;
}

class SignInTest : public BackendTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(SignInTest, MakesAnAccountOnceAndAnHs256Session) {
  Reply first = sign_in_reply("device-aaaa-0001");
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string token = first.body["token"];
  remember(token);
  EXPECT_TRUE(first.body["created"].get<bool>());

  const auto parts = tokens::split_dots(token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(tokens::parse_object(tokens::base64url_decode(parts[0]))["alg"], "HS256");
  // Checking the token here with the known secret shows that the service signs with exactly that
  // secret. Claims that come back empty mean that the check failed.
  const Json claims = backend::verify_session_token(token, SESSION_SECRET, now());
  ASSERT_FALSE(claims.empty());
  EXPECT_FALSE(claims["uid"].get<std::string>().empty());
  EXPECT_FALSE(claims["usn"].get<std::string>().empty());
  EXPECT_TRUE(claims["exp"].is_number_integer());
  // A session lasts 24 * 3600 = 86400 seconds from its issue. Both times are read as integers, so
  // the difference is exact.
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 24 * 3600);
  EXPECT_NEAR(claims["iat"].get<double>(), now(), 5.0);
  // The console names a user by the first 8 characters of the id, not by the whole id or the
  // device.
  EXPECT_TRUE(backend->wait_for_line("[signin] user " + claims["uid"].get<std::string>().substr(0, 8) +
                                     " signed in (new account)"));

  // The same device again: the same account.
  Reply again = sign_in_reply("device-aaaa-0001");
  ASSERT_EQ(again.status, 200);
  remember(again.body["token"]);
  EXPECT_FALSE(again.body["created"].get<bool>());
  EXPECT_EQ(tokens::jwt_payload(again.body["token"].get<std::string>())["uid"], claims["uid"]);

  // Without create, an unknown device has no account.
  Reply unknown = sign_in_reply("device-never-seen", BackendProcess::SERVER_KEY, "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.is_error_object());
}

TEST_F(SignInTest, WrongKeysAndBadBodiesAreRefused) {
  EXPECT_EQ(sign_in_reply("device-aaaa-0002", "wrong-key").status, 401);
  EXPECT_TRUE(sign_in_reply("device-aaaa-0002", "wrong-key").is_error_object());
  // No credentials, another scheme, a user name that only starts like the key.
  for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer x"}},
                                    httplib::Headers{{"Authorization", "Basic " + tokens::base64_encode(
                                                          std::string(BackendProcess::SERVER_KEY) + "x:")}},
                                    httplib::Headers{{"Authorization", "Basic !!!"}}}) {
    Reply r = request("POST", "/v2/account/authenticate/device?create=true", R"({"id":"device-aaaa-0003"})", h);
    EXPECT_EQ(r.status, 401) << r.text;
    EXPECT_TRUE(r.is_error_object());
  }

  const std::string auth = "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":");
  const std::pair<std::string, int> bodies[] = {
      {"not json", 400},
      {"[]", 400},
      {"{}", 400},
      {R"({"id": 1234567890123})", 400},
      {R"({"id": "short-id9"})", 400},                         // 9 characters
      {Json{{"id", std::string(129, 'x')}}.dump(), 400},
      {R"({"id": "device\nwith-break"})", 400},
      {R"({"id": "device\u00e9-accented"})", 400},
      {R"({"id": "ten-chars!"})", 200},
      {Json{{"id", std::string(128, 'y')}}.dump(), 200},
  };
  for (const auto& [body, status] : bodies) {
    Reply r = request("POST", "/v2/account/authenticate/device?create=true", body, {{"Authorization", auth}});
    EXPECT_EQ(r.status, status) << body << " -> " << r.text;
    if (status != 200) {
      EXPECT_TRUE(r.is_error_object()) << r.text;
    } else {
      remember(r.body.value("token", ""));
    }
  }
  remember("ten-chars!");
  remember(std::string(128, 'y'));
}

TEST_F(SignInTest, BadOrExpiredSessionsAreRefused) {
  const std::string good = sign_in("device-aaaa-0004");
  // The untouched token works first, so each 401 below comes from the one thing changed in it.
  ASSERT_EQ(user(good, "profile_get").status, 200);
  const Json claims = tokens::jwt_payload(good);

  Json expired = claims;
  expired["exp"] = static_cast<int64_t>(now()) - 2;
  // This token will be signed correctly and is still in date, so its refusal shows that the user
  // is looked up as well as the signature checked.
  Json stranger = claims;
  stranger["uid"] = "no-such-user";
  std::string tampered = good;
  // The third character from the end is changed, not the last. A 32-byte signature takes 43
  // Base64url characters, and the last one carries only 4 bits that count, so changing it might
  // decode to the same bytes. Choosing between A and B guarantees a real change.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // Keeps the last dot, so the token still has three parts, the signature being empty.
  const std::string unsigned_body = good.substr(0, good.rfind('.') + 1);

  for (const std::string& token : {backend::make_session_token(expired, SESSION_SECRET),
                                   backend::make_session_token(stranger, SESSION_SECRET),
                                   backend::make_session_token(claims, "another-secret-of-enough-length"), tampered,
                                   unsigned_body, std::string("garbage"), std::string("a.b.c")}) {
    Reply r = user(token, "profile_get");
    EXPECT_EQ(r.status, 401) << token;
    EXPECT_TRUE(r.is_error_object());
  }
}

TEST_F(SignInTest, UserAndServerCredentialsAreKeptApart) {
  const std::string token = sign_in("device-aaaa-0005");
  struct Case {
    const char* what;
    Reply reply;
    int status;
  };
  // The requests are sent while this array is built, from top to bottom; the loop below only looks
  // at the replies. A missing or wrong credential gives 401, a valid one of the wrong kind 403,
  // and a name that no procedure has 404 with either kind.
  const Case cases[] = {
      {"session calls a server procedure", user(token, "fleet_register", {{"instance", "gs-1"}}), 403},
      {"HTTP key calls a user procedure", server("profile_get"), 403},
      {"wrong HTTP key", server("fleet_register", {{"instance", "gs-1"}}, "nope"), 401},
      {"empty HTTP key", server("fleet_register", {{"instance", "gs-1"}}, ""), 401},
      {"no credential", request("POST", "/v2/rpc/profile_get?unwrap", "{}"), 401},
      {"unknown procedure, session", user(token, "make_me_admin"), 404},
      {"unknown procedure, HTTP key", server("make_me_admin"), 404},
      {"payload is an array", user(token, "profile_get", Json::array({1})), 400},
      {"payload is not JSON", request("POST", "/v2/rpc/profile_get?unwrap", "{oops",
                                      {{"Authorization", "Bearer " + token}}), 400},
      {"the key in a form body", request("POST", "/v2/rpc/fleet_register?unwrap",
                                         std::string("http_key=") + percent_encode(BackendProcess::HTTP_KEY), {},
                                         "application/x-www-form-urlencoded"), 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.text;
    EXPECT_TRUE(c.reply.is_error_object()) << c.what << ": " << c.reply.text;
    // The error object carries its text twice, under "error" and "message", and the two must stay
    // equal.
    EXPECT_EQ(c.reply.body["error"], c.reply.body["message"]);
  }
  // The same procedure succeeds with the right key and a full payload, so the refusals above were
  // not caused by the procedure itself.
  EXPECT_EQ(server("fleet_register", {{"instance", "gs-1"}, {"host", "h"}, {"port", 1}}).status, 200);

  // Without "unwrap" the payload travels as a JSON text and comes back in an envelope.
  Reply wrapped = request("POST", "/v2/rpc/profile_get", Json("{}").dump(), {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(wrapped.status, 200) << wrapped.text;
  EXPECT_EQ(wrapped.body["id"], "profile_get");
  EXPECT_EQ(Json::parse(wrapped.body["payload"].get<std::string>())["user_id"], tokens::jwt_payload(token)["uid"]);
}

TEST_F(SignInTest, BodiesOver64KiBAreRefused) {
  const std::string token = sign_in("device-aaaa-0006");
  // The name alone has 65 * 1024 = 66560 bytes, more than the limit of 65536. The second one has
  // 61440, which leaves room for the JSON around it, so that request gets as far as the check of
  // the name.
  Reply big = user(token, "profile_set", {{"display_name", std::string(65 * 1024, 'x')}});
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(big.is_error_object()) << big.text;
  Reply fits = user(token, "profile_set", {{"display_name", std::string(60 * 1024, 'x')}});
  EXPECT_EQ(fits.status, 400);  // read, then refused as a name
}

class SignInRateTest : public BackendTest {
 protected:
  void SetUp() override { start({"--signin-rate", "0.5"}); }
};

TEST_F(SignInRateTest, AFewSignInsPerSecondPerAddress) {
  // A burst of one (twice the rate) passes, then the address waits.
  EXPECT_EQ(sign_in_reply("device-rate-0001").status, 200);
  // The refusals in this test have to follow the first sign-in quickly: at 0.5 per second, one
  // sign-in is allowed again after two seconds.
  Reply refused = sign_in_reply("device-rate-0001");
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.is_error_object());
  EXPECT_EQ(refused.header("Retry-After"), "1");
  // A forwarded address is not believed from a peer that is no trusted proxy.
  EXPECT_EQ(request("POST", "/v2/account/authenticate/device?create=true", Json{{"id", "device-rate-0001"}}.dump(),
                    {{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")},
                     {"X-Forwarded-For", "203.0.113.7"}})
                .status,
            429);
  // The web sign-in shares the allowance.
  Reply page = request("POST", "/link", "email=a%40b.cd&password=12345678&code=ABCDEF", {},
                       "application/x-www-form-urlencoded");
  // The form is refused for the rate alone, before its made-up email, password and code could lead
  // to another answer.
  EXPECT_EQ(page.status, 429);
  // Everything else goes on.
  EXPECT_EQ(request("GET", "/yards").status, 200);
}

}  // namespace
}  // namespace flink::testing
