// Profiles, lobbies and the fleet through HTTP, once over each storage: a whole yard's life,
// quick play, lobby settings, hostile names, and what survives a restart.
#include "backend_fixture.h"
#include "core/token_codec.h"
#include "storage_fixture.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>

namespace flink::testing {
namespace {

namespace tokens = flink::tokens;

// Whole seconds since the epoch, as a double so it compares directly with a match token's "e"
// claim.
double now() { return static_cast<double>(std::time(nullptr)); }

// The fixture for every test below. SetUp has the service running before a test body starts, and
// each body runs against one storage per instantiation. Checks go through HTTP; stored() is the
// one helper that reads the storage behind the service's back.
class LobbyTest : public BackendTest, public ::testing::WithParamInterface<Storage> {
 protected:
  void SetUp() override {
    if (GetParam() == Storage::POSTGRES) {
      // GTEST_SKIP returns from SetUp itself, so without a cluster no schema is made, the service
      // is not started, and GoogleTest leaves the test body out.
      FLINK_SKIP_WITHOUT_POSTGRES();
      schema = std::make_unique<PgTestSchema>();
      // Filled in before start(). stored() and the restart test read the same URL later; in SQLite
      // runs it stays empty, which the restart test uses to tell the two apart.
      database = schema->url();
    }
    start();
  }

  // The first column of a query's rows, straight from the storage.
  std::vector<std::string> stored(const std::string& sql, const std::string& data_dir) {
    // PostgreSQL ignores data_dir: the URL's search_path already leads unqualified table names to
    // this test's schema. The SQLite file is opened without the create flag, so a wrong directory
    // fails the test instead of querying a new, empty database.
    return GetParam() == Storage::POSTGRES ? pg_column(database, sql) : sqlite_column(data_dir + "/backend.sqlite", sql);
  }

  // A signed-in player with a display name; answers the session token.
  std::string player(const std::string& device, const std::string& name) {
    const std::string token = sign_in(device);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(user(token, "profile_set", {{"display_name", name}}).status, 200);
    return token;
  }
  // Read out of the session token's own payload, so finding a player's id costs no request.
  std::string uid(const std::string& token) { return tokens::jwt_payload(token)["uid"]; }
  Json lobbies(const std::string& token) { return user(token, "lobby_list").body["lobbies"]; }

  // Null in SQLite runs. The schema is dropped when this is destroyed, so it lasts through the
  // whole test body, including a restart of the service within it.
  std::unique_ptr<PgTestSchema> schema;
};

TEST_P(LobbyTest, DisplayNameRules) {
  const std::string token = sign_in("device-name-0001");
  // A new account has an id and a generated username, both also in the token as "uid" and "usn",
  // and empty strings, not nulls, for what the player has not set.
  EXPECT_EQ(user(token, "profile_get").body,
            (Json{{"user_id", uid(token)}, {"username", tokens::jwt_payload(token)["usn"]}, {"display_name", ""},
                  {"email", ""}}));
  // White space at the ends is trimmed before the rules apply: "\t Wren\n" is stored as "Wren",
  // while the same tab inside "Wr\ten" is refused, and four spaces end up as an empty name. DEL is
  // not trimmed, even at the end. The limit of 24 counts characters, not bytes. The two escapes
  // are a right-to-left override and a zero-width space, neither of which a reader would see.
  // Values that are not strings are refused, not converted.
  const std::pair<Json, Json> cases[] = {
      // sent, stored (null: refused with 400)
      {"  Wren  ", "Wren"},
      {"\t Wren\n", "Wren"},
      {std::string(24, 'w'), std::string(24, 'w')},
      {"éééééééééééééééééééééééé", "éééééééééééééééééééééééé"},  // 24 characters, 48 bytes
      {std::string(25, 'w'), nullptr},
      {"", nullptr},
      {"    ", nullptr},
      {"Wr\ten", nullptr},
      {"Wren\x7f", nullptr},
      {"\u202Eevil", nullptr},
      {"Wr\u200Ben", nullptr},
      {42, nullptr},
      {Json::array({"Wren"}), nullptr},
  };
  for (const auto& [sent, stored] : cases) {
    Reply r = user(token, "profile_set", {{"display_name", sent}});
    if (stored.is_null()) {
      EXPECT_EQ(r.status, 400) << sent.dump();
      EXPECT_TRUE(r.is_error_object());
    } else {
      EXPECT_EQ(r.status, 200) << sent.dump() << r.text;
      // Read back with a second call, so what is compared is the name that was kept, not an echo
      // of the request.
      EXPECT_EQ(user(token, "profile_get").body["display_name"], stored) << sent.dump();
    }
  }
  EXPECT_EQ(user(token, "profile_set", Json::object()).status, 400);
}

TEST_P(LobbyTest, AYardsWholeLife) {
  add_instance("gs-31000", 31000);
  // An instance without a yard gets a bare "ok" and no "assignment" member. The same answer after
  // the release below shows that the yard is really off it.
  EXPECT_EQ(heartbeat("gs-31000", Json::array(), "IDLE"), (Json{{"ok", true}}));

  const std::string robin = player("device-life-0001", "Robin");
  // No name is sent, so the yard is named after its maker's display name.
  Reply made = user(robin, "lobby_create", {{"config", {{"end_on_timer_minutes", 10}, {"bots", 3}}}});
  ASSERT_EQ(made.status, 200) << made.text;
  const Json& join = made.body;
  remember(join["token"]);
  EXPECT_EQ(join["host"], "127.0.0.1");
  EXPECT_EQ(join["port"], 31000);
  EXPECT_EQ(join["name"], "Robin");
  EXPECT_EQ(join["lobby"]["name"], "Robin's yard");
  const std::string lobby_id = join["lobby"]["id"];

  // The instance learns of its lobby at the next heartbeat, and the player's token verifies
  // with that lobby's secret.
  const Json beat = heartbeat("gs-31000", Json::array(), "WARMUP");
  // An ASSERT, because beat is const and reading a missing key of a const Json object is undefined
  // behaviour.
  ASSERT_TRUE(beat.contains("assignment")) << beat.dump();
  const Json& a = beat["assignment"];
  EXPECT_EQ(a["id"], lobby_id);
  EXPECT_EQ(a["name"], "Robin's yard");
  EXPECT_EQ(a["config"], (Json{{"end_on_timer_minutes", 10}, {"bots", 3}}));
  ASSERT_EQ(a["secret"].get<std::string>().size(), 64u);
  // Checked here as the holder of the lobby's secret can do it, with no call to the service. A
  // token that does not verify gives an empty object, as the wrong secret shows below.
  const Json claims = tokens::verify_match_token(join["token"].get<std::string>(), a["secret"].get<std::string>(), now());
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(claims["u"], uid(robin));
  EXPECT_EQ(claims["n"], "Robin");
  // The token must be good for more than one minute and at most ten: made at second 1000, its
  // expiry has to lie above 1060 and not beyond 1600.
  EXPECT_GT(claims["e"].get<double>(), now() + 60);
  EXPECT_LE(claims["e"].get<double>(), now() + 600);
  EXPECT_TRUE(tokens::verify_match_token(join["token"].get<std::string>(), "another secret", now()).empty());

  // Another player sees the yard and joins it.
  const std::string wren = player("device-life-0002", "Wren");
  Json rows = lobbies(wren);
  ASSERT_EQ(rows.size(), 1u);
  // Robin already holds a join token, yet the count is 0: players are counted from the roster the
  // instance sends with its heartbeat, not from joins. It becomes 2 after the next one. The 16
  // seats are the default, as the config names none.
  EXPECT_EQ(rows[0], (Json{{"id", lobby_id}, {"name", "Robin's yard"}, {"players", 0}, {"max_players", 16},
                           {"match_state", "WARMUP"}}));
  Reply joined = user(wren, "lobby_join", {{"lobby_id", lobby_id}});
  ASSERT_EQ(joined.status, 200) << joined.text;
  remember(joined.body["token"]);
  EXPECT_EQ(tokens::verify_match_token(joined.body["token"].get<std::string>(), a["secret"].get<std::string>(), now())["u"],
            uid(wren));

  const Json roster = {{{"user_id", uid(robin)}, {"name", "Robin"}}, {{"user_id", uid(wren)}, {"name", "Wren"}}};
  EXPECT_EQ(heartbeat("gs-31000", roster, "LIVE")["assignment"]["id"], lobby_id);
  rows = lobbies(robin);
  EXPECT_EQ(rows[0]["players"], 2);
  EXPECT_EQ(rows[0]["match_state"], "LIVE");

  // The finished match is reported and listed on /yards.
  const Json report = {{"match", 1},
                       {"duration_s", 601.5},
                       {"ended_at", "2031-05-04T12:00:00"},
                       {"config", {{"end_on_timer_minutes", 10}}},
                       {"players",
                        {{{"user_id", uid(wren)}, {"name", "Wren"}, {"score", 30.0}, {"stats", Json::object()}, {"bot", false}},
                         {{"user_id", ""}, {"name", "bot 1"}, {"score", 12.0}, {"stats", Json::object()}, {"bot", true}}}},
                       {"instance", "gs-31000"},
                       {"lobby_id", lobby_id}};
  Reply reported = server("fleet_report", report);
  ASSERT_EQ(reported.status, 200) << reported.text;
  EXPECT_FALSE(reported.body["match_id"].get<std::string>().empty());
  const std::string page = request("GET", "/yards").text;
  EXPECT_NE(page.find("Robin&#39;s yard"), std::string::npos);
  // 601.5 seconds are 10 minutes and 1.5 seconds, shown as 10:01 with the fraction dropped. Scores
  // lose their ".0" in the same way, and the bot mark comes from the player's "bot" flag, not from
  // the empty user id.
  EXPECT_NE(page.find("2031-05-04T12:00:00 UTC · 10:01"), std::string::npos);
  EXPECT_NE(page.find("<li>Wren — 30</li><li>bot 1 — 12 (bot)</li>"), std::string::npos) << page;

  // A report for the yard from another instance is refused.
  add_instance("gs-31001", 31001);
  Json foreign = report;
  // Only the instance differs from the accepted report, and gs-31001 is registered, so the 403 is
  // about who holds the yard. An unknown instance would get 404.
  foreign["instance"] = "gs-31001";
  EXPECT_EQ(server("fleet_report", foreign).status, 403);

  // The instance releases the yard: it is idle again and the yard is gone.
  Reply released = server("fleet_release", {{"instance", "gs-31000"}});
  ASSERT_EQ(released.status, 200);
  EXPECT_EQ(released.body["released"], lobby_id);
  EXPECT_EQ(heartbeat("gs-31000", Json::array(), "IDLE"), (Json{{"ok", true}}));
  EXPECT_TRUE(lobbies(robin).empty());
  EXPECT_EQ(user(wren, "lobby_join", {{"lobby_id", lobby_id}}).status, 404);
  // A second release is not an error: with no yard left to give up, the answer names null.
  EXPECT_EQ(server("fleet_release", {{"instance", "gs-31000"}}).body["released"], nullptr);

  // Log lines reach the test a moment after the HTTP answers. The release is the last of these
  // events, so once its line is here the two earlier ones can be looked up without waiting.
  EXPECT_TRUE(backend->wait_for_line("[fleet] gs-31000 released yard " + lobby_id.substr(0, 8)));
  EXPECT_TRUE(backend->has_line_containing("[lobby] user " + uid(robin).substr(0, 8) + " creates yard"));
  EXPECT_TRUE(backend->has_line_containing("[fleet] match "));
}

TEST_P(LobbyTest, UnknownInstancesAndBadFleetBodies) {
  Reply r = server("fleet_heartbeat", {{"instance", "gs-ghost"}, {"players", Json::array()}, {"match_state", "IDLE"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body["message"].get<std::string>().find("unknown instance"), std::string::npos);
  EXPECT_EQ(server("fleet_release", {{"instance", "gs-ghost"}}).status, 404);

  // Each body breaks one rule: instance missing, empty or with a space in it; port zero, above
  // 65535, fractional or sent as a string; host missing.
  const Json bad_bodies[] = {
      {{"host", "h"}, {"port", 1}},
      {{"instance", ""}, {"host", "h"}, {"port", 1}},
      {{"instance", "gs 1"}, {"host", "h"}, {"port", 1}},
      {{"instance", "gs-1"}, {"host", "h"}, {"port", 0}},
      {{"instance", "gs-1"}, {"host", "h"}, {"port", 70000}},
      {{"instance", "gs-1"}, {"host", "h"}, {"port", 1.5}},
      {{"instance", "gs-1"}, {"host", "h"}, {"port", "31000"}},
      {{"instance", "gs-1"}, {"port", 31000}},
  };
  for (const Json& b : bad_bodies) EXPECT_EQ(server("fleet_register", b).status, 400) << b.dump();
  // Registered first, so that the answers below are about the malformed roster and the unknown
  // lobby, not about an unknown instance.
  add_instance("gs-1", 31000);
  EXPECT_EQ(server("fleet_heartbeat", {{"instance", "gs-1"}, {"players", "many"}}).status, 400);
  EXPECT_EQ(server("fleet_report", {{"instance", "gs-1"}, {"lobby_id", "nope"}, {"players", Json::array()}}).status, 404);
}

TEST_P(LobbyTest, QuickPlayJoinsAnOpenYardElseMakesOne) {
  add_instance("gs-a", 31000);
  add_instance("gs-b", 31001);
  const std::string a = player("device-quick-0001", "Ann");
  const std::string b = player("device-quick-0002", "Bo");
  const std::string c = player("device-quick-0003", "Cy");
  const std::string d = player("device-quick-0004", "Di");

  Reply first = user(a, "lobby_quick");
  ASSERT_EQ(first.status, 200) << first.text;
  remember(first.body["token"]);
  const std::string yard = first.body["lobby"]["id"];
  // The heartbeat that brings the claim still says "IDLE": the yard waits for players all the same.
  const std::string host_of_yard = first.body["port"] == 31000 ? "gs-a" : "gs-b";
  // The test does not rely on which free instance is picked; it finds the name back from the port
  // in the answer.
  heartbeat(host_of_yard, Json::array(), "IDLE");
  Reply second = user(b, "lobby_quick");
  ASSERT_EQ(second.status, 200);
  remember(second.body["token"]);
  EXPECT_EQ(second.body["lobby"]["id"], yard);

  // The yard's instance takes the quick-play settings; a yard showing results is not joined.
  const Json beat = heartbeat(host_of_yard, Json::array(), "ENDED");
  // This one heartbeat does two things: its answer carries the settings, and its "ENDED" state
  // closes the yard to the quick play that follows.
  EXPECT_EQ(beat["assignment"]["config"], (Json{{"end_on_timer_minutes", 10}, {"bots", 3}}));
  Reply third = user(c, "lobby_quick");
  ASSERT_EQ(third.status, 200);
  remember(third.body["token"]);
  EXPECT_NE(third.body["lobby"]["id"], yard);

  // Every instance holds a yard now.
  heartbeat(host_of_yard, Json::array(), "ENDED");
  Reply none = user(d, "lobby_create", {{"config", Json::object()}});
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body["message"], "no free server, try again soon");
}

TEST_P(LobbyTest, LobbySettingsKeepOnlyMatchSettings) {
  // Three instances for a player who gets two yards: one stays free, so the refusal at the end
  // comes from the player's own limit (429) and not from a lack of servers (503).
  add_instance("gs-1", 31000);
  add_instance("gs-2", 31001);
  add_instance("gs-3", 31002);
  const std::string token = player("device-conf-0001", "Ann");
  Reply made = user(token, "lobby_create",
                    {{"config",
                      {{"end_on_timer_minutes", 3}, {"bots", 12}, {"males_only", "yes"}, {"max_players", 4},
                       {"evil", "<script>"}, {"attack_damage", true}, {"monogamy", true}}},
                     {"name", "  Ann's  <tiny> yard "}});
  ASSERT_EQ(made.status, 200) << made.text;
  remember(made.body["token"]);
  // Only the ends of the name are trimmed. The double space and the angle brackets stay as typed;
  // escaping is left to the pages.
  EXPECT_EQ(made.body["lobby"]["name"], "Ann's  <tiny> yard");
  const Json beat = heartbeat(made.body["port"] == 31000 ? "gs-1" : made.body["port"] == 31001 ? "gs-2" : "gs-3");
  // Out of range is corrected, as 12 bots become 8. A value of the wrong type, such as "yes" for
  // males_only, is dropped, and so is the unknown key; neither fails the request.
  EXPECT_EQ(beat["assignment"]["config"],
            (Json{{"end_on_timer_minutes", 3}, {"bots", 8}, {"max_players", 4}, {"monogamy", true}}));
  EXPECT_EQ(lobbies(token)[0]["max_players"], 4);

  // Wrong types at the top level are refused, unlike odd values inside the config. The refusals
  // leave no yard behind, or the player's second yard below would already be over the limit.
  EXPECT_EQ(user(token, "lobby_create", {{"config", "fast"}}).status, 400);
  EXPECT_EQ(user(token, "lobby_create", {{"name", std::string(30, 'n')}}).status, 400);
  EXPECT_EQ(user(token, "lobby_join", {{"lobby_id", 5}}).status, 400);
  // One player may hold only a couple of open yards.
  Reply another = user(token, "lobby_create");
  ASSERT_EQ(another.status, 200);
  remember(another.body["token"]);
  EXPECT_EQ(user(token, "lobby_create").status, 429);
}

TEST_P(LobbyTest, PlayersSettingsAreHeldToSaneRanges) {
  add_instance("gs-1", 31000);
  add_instance("gs-2", 31001);
  const std::string token = player("device-range-001", "Ann");
  struct Case {
    Json sent, applied;
  };
  // Values out of range move to the nearest bound instead of being refused. Zero is special for
  // the timer and the score: 0 minutes means no timer and stays 0, while 0.001 is raised to 1.0;
  // likewise a score of 0 stays and 1 becomes 10.
  const Case cases[] = {
      // A match a moment long, a score of 1, more seats and bugs than a server has.
      {{{"match_countdown_s", 1e-300}, {"match_results_s", 0}, {"end_on_timer_minutes", 0.001}, {"end_on_score", 1},
        {"bug_count", 1000}, {"max_players", 24}, {"match_min_players", 0}, {"bots", -3}},
       {{"match_countdown_s", 3.0}, {"match_results_s", 5}, {"end_on_timer_minutes", 1.0}, {"end_on_score", 10},
        {"bug_count", 32}, {"max_players", 16}, {"match_min_players", 1}, {"bots", 0}}},
      // No timer and no score are choices, and values in range stay as they are.
      {{{"end_on_timer_minutes", 0}, {"end_on_score", 0}, {"match_countdown_s", 7.5}, {"max_players", 6}},
       {{"end_on_timer_minutes", 0}, {"end_on_score", 0}, {"match_countdown_s", 7.5}, {"max_players", 6}}},
  };
  // Each case opens a yard that is never released. The two cases use up both instances and the two
  // yards a player may hold, so a third case needs another instance and another player.
  for (const Case& c : cases) {
    Reply made = user(token, "lobby_create", {{"config", c.sent}});
    ASSERT_EQ(made.status, 200) << made.text;
    remember(made.body["token"]);
    const Json beat = heartbeat(made.body["port"] == 31000 ? "gs-1" : "gs-2");
    EXPECT_EQ(beat["assignment"]["config"], c.applied) << c.sent.dump();
  }
  for (const Json& row : lobbies(token)) EXPECT_LE(row["max_players"].get<int>(), 16);
}

TEST_P(LobbyTest, HostileNamesAreStoredAsTextAndEscapedOnPages) {
  add_instance("gs-1", 31000);
  const std::string sql = "x'); DROP TABLE users;--";
  const std::string html = "<b onclick=\"x\">&amp;</b>";
  const std::string t1 = player("device-evil-0001", sql);
  const std::string t2 = player("device-evil-0002", html);
  EXPECT_EQ(user(t1, "profile_get").body["display_name"], sql);
  EXPECT_EQ(user(t2, "profile_get").body["display_name"], html);
  // Every table is still there and still answers.
  EXPECT_EQ(sign_in_reply("device-evil-0003").status, 200);
  EXPECT_EQ(user(t1, "profile_get").status, 200);

  Reply made = user(t2, "lobby_create", {{"name", html}});
  ASSERT_EQ(made.status, 200);
  remember(made.body["token"]);
  const std::string page = request("GET", "/yards").text;
  EXPECT_EQ(page.find("<b onclick"), std::string::npos);
  // The name already contained an escaped ampersand, and that ampersand is escaped again, so the
  // page shows exactly what was typed.
  EXPECT_NE(page.find("&lt;b onclick=&quot;x&quot;&gt;&amp;amp;&lt;/b&gt;"), std::string::npos) << page;
  // The instance name with SQL in it is a plain name too.
  add_instance("gs-2';DELETE", 31001);
  // A bare "ok" means that the service found this exact name among its instances; a mangled one
  // would be unknown and get 404.
  EXPECT_EQ(heartbeat("gs-2';DELETE"), (Json{{"ok", true}}));
  EXPECT_EQ(lobbies(t1).size(), 1u);
}

TEST_P(LobbyTest, EverythingSurvivesARestart) {
  // This run keeps its session secret in the store, as a service does by default.
  backend->stop();
  // SetUp has already started a service, which has to be gone before another takes its place. In
  // PostgreSQL runs the new one gets the same schema.
  backend.reset();
  const std::string dir = BackendProcess::fresh_data_dir();
  start({}, /*keep_secret_in_store=*/true, dir);

  add_instance("gs-1", 31000);
  const std::string token = player("device-keep-0001", "Keeper");
  Reply made = user(token, "lobby_create");
  ASSERT_EQ(made.status, 200);
  remember(made.body["token"]);
  // Waits for the yard's log line before copying the output, so that the search for the secret at
  // the end covers what was logged up to then.
  ASSERT_TRUE(backend->wait_for_line("[lobby] user"));
  const std::string first_output = backend->output();
  EXPECT_EQ(backend->stop(), 0);

  // Started by hand on the same directory, with the database passed again for PostgreSQL. The
  // arguments name no session secret, so the old token is accepted only if the service finds the
  // first run's secret in its store.
  std::vector<std::string> args = {"--signin-rate", "1000"};
  if (!database.empty()) args.insert(args.end(), {"--database", database});
  backend = std::make_unique<BackendProcess>(args, dir);
  ASSERT_TRUE(backend->start());
  // The old session still works, and the account, its name and the yard are there.
  Reply profile = user(token, "profile_get");
  ASSERT_EQ(profile.status, 200) << profile.text;
  EXPECT_EQ(profile.body["display_name"], "Keeper");
  // The same device leads to the same account, not to a new one; the count of one row in users
  // below confirms it.
  EXPECT_EQ(tokens::jwt_payload(sign_in("device-keep-0001"))["uid"], uid(token));
  const Json rows = lobbies(token);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], made.body["lobby"]["id"]);
  // gs-1 did not register again: its registration outlived the restart along with its yard, or
  // this heartbeat would get 404.
  EXPECT_EQ(heartbeat("gs-1")["assignment"]["id"], made.body["lobby"]["id"]);

  // The storage keeps the secret, which is not in any log line (a SQLite file in WAL mode).
  const std::vector<std::string> kept = stored("SELECT value FROM settings WHERE key = 'session_secret'", dir);
  ASSERT_EQ(kept.size(), 1u);
  const std::string secret = kept[0];
  if (GetParam() == Storage::SQLITE) {
    // WAL mode is recorded in the database file itself, so this separate connection sees what the
    // service chose.
    EXPECT_EQ(stored("PRAGMA journal_mode", dir), std::vector<std::string>{"wal"});
  }
  // Device ids are kept only as digests.
  EXPECT_EQ(stored("SELECT count(*) FROM users WHERE device_key = 'device-keep-0001'", dir),
            std::vector<std::string>{"0"});
  EXPECT_EQ(stored("SELECT count(*) FROM users", dir), std::vector<std::string>{"1"});
  EXPECT_EQ(secret.size(), 64u);
  remember(secret);
  EXPECT_EQ(first_output.find(secret), std::string::npos);
}

// Each test appears twice, for example as Storages/LobbyTest.DisplayNameRules/SQLite and the same
// with /PostgreSQL, which is what a filter has to match.
INSTANTIATE_TEST_SUITE_P(Storages, LobbyTest, ::testing::Values(Storage::SQLITE, Storage::POSTGRES), storage_name);

}  // namespace
}  // namespace flink::testing
