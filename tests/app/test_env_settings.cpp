/*
 * Checks which settings file is read, how its text becomes keys and values, and how the game
 * server, the Nakama backend and the web domain are derived from them. The file tests write into
 * temporary user and app folders and go through read_env; the text tests skip the disk and feed
 * parse_env_text or ready-made records. A server.cfg file in the user folder replaces the app
 * folder's .env completely, even when reading it fails. A successful read also records the chosen
 * path under "_source".
 */
#include "app/env_settings.h"

#include "core/log.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace flink {
namespace {

namespace fs = std::filesystem;

// A per-user folder and an application folder of the test's own.
class EnvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's folders.
    root = fs::temp_directory_path() / ("flink-env-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "user");
    fs::create_directories(root / "app");
  }
  void TearDown() override { fs::remove_all(root); }

  // The temporary stream closes at the end of the statement, so the text is on disk before read()
  // runs. The folder must exist already, or nothing is written.
  void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }
  std::string user() const { return (root / "user").string(); }
  std::string app() const { return (root / "app").string(); }
  EnvSettings read() const { return read_env(user(), app()); }

  fs::path root;
};

TEST_F(EnvFiles, NeitherFileGivesAnEmptyRecord) { EXPECT_TRUE(read().empty()); }

TEST_F(EnvFiles, DotEnvWhenNoServerCfg) {
  write("app/.env", "SERVER_HOST=play.example\nSERVER_PORT=4000\n");
  const EnvSettings env = read();
  EXPECT_EQ(env.at("_source"), app() + "/.env");
  EXPECT_EQ(configured_server(env), "play.example:4000");
}

TEST_F(EnvFiles, ServerCfgHidesDotEnvEntirely) {
  write("user/server.cfg", "NAKAMA_SERVER_KEY=k\n");
  write("app/.env", "NAKAMA_URL=http://x\nNAKAMA_SERVER_KEY=other\nSERVER_HOST=h\n");
  const EnvSettings env = read();
  // Comparing the whole record catches any key leaking in from .env. With the URL left behind
  // there, the key alone configures no backend.
  EXPECT_EQ(env, (EnvSettings{{"NAKAMA_SERVER_KEY", "k"}, {"_source", user() + "/server.cfg"}}));
  EXPECT_FALSE(configured_nakama(env));
  EXPECT_EQ(configured_server(env), "");
}

// Existence is not enough: a directory of that name is passed over and .env is read.
TEST_F(EnvFiles, FolderNamedServerCfgIsNoFile) {
  fs::create_directories(root / "user/server.cfg");
  write("app/.env", "SERVER_HOST=h\n");
  EXPECT_EQ(configured_server(read()), "h");
}

TEST_F(EnvFiles, UnreadableFileWarnsAndGivesNothing) {
  // Root can read a file whatever its permission bits, so the failure needs an unprivileged
  // process.
  FLINK_RUN_UNPRIVILEGED();
  write("user/server.cfg", "SERVER_HOST=h\n");
  write("app/.env", "SERVER_HOST=other\n");
  fs::permissions(root / "user/server.cfg", fs::perms::none);
  LogCapture log;
  // The readable .env must not step in: its host would make the record non-empty.
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST_F(EnvFiles, FileOverTheCapWarnsAndGivesNothing) {
  // The filler alone fills the cap and the first line takes it 14 bytes over. As a comment line it
  // would parse without trouble, so only the size can cause the refusal.
  write("user/server.cfg", "SERVER_HOST=h\n" + std::string(SMALL_FILE_MAX_BYTES, '#'));
  LogCapture log;
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(log.warnings().size(), 1u);
}

// The expected records hold no "_source": parsing text does not add it, reading a file does.
TEST(EnvText, LineRules) {
  const struct { const char* what; const char* text; EnvSettings expected; } cases[] = {
      {"plain", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"trimmed, CRLF", "  A = 1 \r\n\tB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"comment even with a key", "  # A=1\nB=2", {{"B", "2"}}},
      {"no equals sign", "JUSTTEXT\nB=2", {{"B", "2"}}},
      {"key ends at the first =", "URL=http://h/?a=b", {{"URL", "http://h/?a=b"}}},
      {"quotes and # stay", "K=\"v\" # note", {{"K", "\"v\" # note"}}},
      {"later line wins", "K=1\nK=2", {{"K", "2"}}},
      {"empty value", "K=", {{"K", ""}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_env_text(c.text), c.expected) << c.what;
  }
}

// An empty value counts as missing: without a host there is no target whatever the port, and an
// empty port leaves the bare host.
TEST(EnvText, ConfiguredServer) {
  const struct { EnvSettings env; const char* target; } cases[] = {
      {{}, ""},
      {{{"SERVER_HOST", ""}, {"SERVER_PORT", "1"}}, ""},
      {{{"SERVER_PORT", "1"}}, ""},
      {{{"SERVER_HOST", "h"}}, "h"},
      {{{"SERVER_HOST", "h"}, {"SERVER_PORT", ""}}, "h"},
      {{{"SERVER_HOST", "h"}, {"SERVER_PORT", "31001"}}, "h:31001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configured_server(c.env), c.target);
  }
}

TEST(EnvText, ConfiguredNakama) {
  const struct { EnvSettings env; std::optional<NakamaConfig> expected; } cases[] = {
      {{{"NAKAMA_URL", "http://n:7350"}, {"NAKAMA_SERVER_KEY", "k"}}, NakamaConfig{"http://n:7350", "k"}},
      {{{"NAKAMA_URL", "http://n:7350"}}, std::nullopt},
      {{{"NAKAMA_URL", ""}, {"NAKAMA_SERVER_KEY", "k"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configured_nakama(c.env), c.expected);
  }
}

TEST(EnvText, WebDomainDefaultsToTheBackendsHost) {
  const struct { EnvSettings env; std::string domain; } cases[] = {
      {{{"NAKAMA_URL", "http://127.0.0.1:7360"}}, "127.0.0.1:7360"},
      {{{"NAKAMA_URL", "https://api.flink.example/base/"}}, "api.flink.example"},
      {{{"NAKAMA_URL", "http://user:pw@play.example:80?x=1"}}, "play.example:80"},
      {{{"NAKAMA_URL", "lobby.example:7360"}}, "lobby.example:7360"},
      {{{"NAKAMA_URL", "http://127.0.0.1:7360"}, {"WEB_DOMAIN", "flink.example"}}, "flink.example"},
      {{{"NAKAMA_URL", "http://n:1"}, {"WEB_DOMAIN", ""}}, "n:1"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(configured_web_domain(c.env), c.domain) << c.domain;
}

}  // namespace
}  // namespace flink
