// The lobby menu against a scripted backend: its screens, its exact texts and its timing, driven
// through the rig's keyboard (and controllers) one 60 Hz frame at a time.
#include "app/desktop_input.h"
#include "app/lobby_menu.h"
#include "app/player_rig.h"
#include "app/yard_sounds.h"
#include "audio/audio_mixer.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/screen_overlay.h"
#include "engine/visual_nodes.h"
#include "fake_lobby_backend.h"
#include "unprivileged.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace flink {
namespace {

namespace fs = std::filesystem;
using testing::FakeLobbyBackend;
using Json = LobbyBackend::Json;

// A keyboard the tests set by hand: `held` is the state during a frame, while `tapped` and `taps`
// describe keys that went down since the last one. The sets are independent, so a tap can be given
// without the key being held.
struct Keys : KeyboardMouse {
  std::set<int> held;
  std::set<int> tapped;  // went down and up again within the last pump
  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int k) const override { return tapped.count(k) > 0 || taps.count(k) > 0; }
  std::map<int, int> taps;  // how often a key went down within the last pump
  int key_press_count(int k) const override {
    // An explicit count in `taps` wins; a key that is only in `tapped` counts as one press.
    auto it = taps.find(k);
    return it != taps.end() ? it->second : key_pressed(k) ? 1 : 0;
  }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

// Whatever an earlier run left is deleted first, so a stored device id cannot leak into a new run.
// Two tests that may run at once therefore need different names.
fs::path scratch_folder(const std::string& name) {
  fs::path p = fs::path(user_dir()) / ("menu-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Blank lines inside the text are kept, which the expected screens rely on, while a newline at the
// very end adds no extra line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const std::string DESKTOP_HINT = "  ↑↓ · Enter · Esc";
// The order matters: tests address the link item as GUEST_MAIN[4] and expect the cursor to wrap to
// index 5.
const std::vector<std::string> GUEST_MAIN = {"Quick play",
                                             "Create yard  (10 min)",
                                             "Create yard  (10 min, 3 bots)",
                                             "Join a yard  ›",
                                             "Link this game to my 127.0.0.1:7360 account",
                                             "Play offline (close menu)"};

// Puts a rig, a scripted backend and a menu into one scene tree. A test feeds keys and backend
// answers, steps frames, and reads back the menu's text, the calls made and the recorded signals.
// The session belongs to the fixture and not to the menu, so it survives close() and a second
// open() can reuse it.
class LobbyMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A known id makes the guest name predictable: its first four characters give "flink-abcd".
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // menu reads it.
    std::ofstream(folder / "device_id.txt") << "abcd123456789\n";
    rig = tree.root()->emplace_child<PlayerRig>();
    rig->setup(nullptr, use_xr);
    auto k = std::make_unique<Keys>();
    // The plain pointer is taken before ownership moves to the rig, and tests use it to change the
    // keys later.
    keys = k.get();
    rig->set_desktop_source(std::make_unique<DesktopInput>(std::move(k)));
  }

  // A menu on the rig, not opened yet.
  void create(bool auto_quick = false) {
    auto b = std::make_unique<FakeLobbyBackend>();
    fake = b.get();
    menu = tree.root()->add(std::make_unique<LobbyMenu>(session, std::move(b)));
    // These are set before open(), because opening already reads the device id and starts the
    // sign-in.
    menu->user_folder = folder.string();
    // The menu's clock is the fixture's `now`, so a test can let a link code expire without
    // stepping the matching number of frames.
    menu->unix_clock = [this] { return now; };
    menu->auto_quick = auto_quick;
    // The request is only recorded; no client connects. A test plays the client's part by calling
    // entered_yard() or yard_lost() itself.
    menu->join_requested.connect([this](std::string host, int port, std::string token, std::string name) {
      joins.emplace_back(host, port, token, name);
    });
    menu->leave_requested.connect([this] { ++leaves; });
  }
  // A menu opened on the backend's address.
  void open(bool auto_quick = false) {
    create(auto_quick);
    // The address ends in a slash on purpose of the check that the backend receives it without
    // one.
    menu->open(rig, "http://127.0.0.1:7360/", "server-key");
  }
  void close() {
    // Taking the menu out of the tree ends it and the backend it was given, so `fake` must not be
    // used until create() sets it again.
    tree.root()->remove_child(menu);
    menu = nullptr;
  }
  // Opens and signs in as a guest without a name (the profile is asked, then set).
  void open_signed_in(Json profile = Json{{"user_id", "user-1"}}) {
    open();
    // A failed ASSERT leaves only this helper and not the calling test. The answer is queued here
    // and takes effect in the frame that follows, so each answer is paired with frames(1).
    ASSERT_TRUE(fake->answer({{"token", "session-1"}, {"uid", "user-1"}}));
    frames(1);
    ASSERT_EQ(fake->next_call(), "profile_get");
    fake->answer(profile);
    frames(1);
    // A profile that already has a name is not written back, so this second request comes only for
    // a nameless one.
    if (fake->next_call() == "profile_set") {
      fake->answer(Json::object());
      frames(1);
    }
    ASSERT_FALSE(menu->busy());
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step();
  }
  // Holds a key for one frame, then lets go for one.
  void press(int key) {
    keys->held.insert(key);
    frames(1);
    // The frame with the key up is needed: without it a second press of the same key would look
    // like one long hold and wait for the repeat delay.
    keys->held.erase(key);
    frames(1);
  }
  void down() { press(SDL_SCANCODE_DOWN); }
  void select() { press(SDL_SCANCODE_RETURN); }
  void back() { press(SDL_SCANCODE_ESCAPE); }
  // The cursor onto the item with this text.
  void go_to(const std::string& item) {
    // The loop is limited to one round of the menu, so a missing item ends in a failed assertion
    // and not in an endless search.
    for (size_t i = 0; i < menu->item_texts().size() && menu->item_texts()[menu->cursor()] != item; ++i) down();
    ASSERT_EQ(menu->item_texts()[menu->cursor()], item);
  }
  std::vector<std::string> shown() const { return lines_of(menu->text()); }

  bool use_xr = false;
  fs::path folder;
  LogCapture log;
  SceneTree tree;
  OnlineSession session;
  PlayerRig* rig = nullptr;
  Keys* keys = nullptr;
  FakeLobbyBackend* fake = nullptr;
  LobbyMenu* menu = nullptr;
  double now = 1000.0;
  std::vector<std::tuple<std::string, int, std::string, std::string>> joins;
  int leaves = 0;
};

TEST_F(LobbyMenuTest, OpensOnTheCameraSigningInAndSignsInAsANamedGuest) {
  open();
  // The label: in front of the chase camera, over the HUD, never hidden by the world.
  Label3D* label = menu->label();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->parent(), rig->chase_camera());
  EXPECT_EQ(label->position(), Vec3(0.0, 0.02, -0.55));
  EXPECT_DOUBLE_EQ(label->pixel_size, 0.00045);
  EXPECT_EQ(label->font_size, 28);
  EXPECT_EQ(label->outline_size, 8);
  EXPECT_EQ(label->align, HAlign::Left);
  EXPECT_TRUE(label->no_depth_test);
  EXPECT_EQ(label->render_priority, 12);
  // On the desktop a screen panel shows the text instead, with the cursor's line marked.
  EXPECT_FALSE(label->visible());
  ASSERT_TRUE(menu->shown());
  ASSERT_EQ(menu->screen_panel()->items.size(), 1u);
  EXPECT_EQ(menu->screen_panel()->items[0].text, menu->text());
  EXPECT_TRUE(rig->menu_open);

  // Before the sign-in completes: "bird" as a guest, and nothing can be selected.
  const std::vector<std::string> signing_in = {"127.0.0.1:7360   —   bird  (guest)",
                                               "",
                                               "  › Retry sign-in",
                                               "    Play offline (close menu)",
                                               "",
                                               "  signing in…",
                                               "",
                                               DESKTOP_HINT};
  EXPECT_EQ(shown(), signing_in);
  EXPECT_EQ(label->text, menu->text());
  // The trailing slash given to open() is gone; otherwise joined paths and the cached session's
  // address would not match.
  EXPECT_EQ(fake->url, "http://127.0.0.1:7360");
  EXPECT_EQ(fake->key, "server-key");
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].id, "authenticate_device");
  // The newline in the stored file is not part of the id that is sent.
  EXPECT_EQ(fake->calls[0].payload["id"], "abcd123456789");
  // While the sign-in is pending all three presses are swallowed: no cursor move, no second
  // request, and no closing of the menu by Escape.
  down();
  select();
  back();
  EXPECT_EQ(menu->cursor(), 0);
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::MAIN);
  EXPECT_EQ(fake->calls.size(), 1u);

  // Signed in; the profile has no name: "flink-" and the device id's first four characters.
  fake->answer({{"token", "session-1"}, {"uid", "user-1"}});
  frames(1);
  EXPECT_EQ(session, (OnlineSession{"session-1", "user-1", "http://127.0.0.1:7360"}));
  ASSERT_EQ(fake->next_call(), "profile_get");
  fake->answer({{"user_id", "user-1"}, {"email", ""}});
  frames(1);
  ASSERT_EQ(fake->next_call(), "profile_set");
  EXPECT_EQ(fake->calls.back().payload, (Json{{"display_name", "flink-abcd"}}));
  EXPECT_TRUE(menu->busy()) << "its answer is awaited";
  // A failed profile write does not undo the sign-in. The chosen name stays in use for this
  // session, and the error text is not shown.
  fake->fail("ignored");
  frames(1);
  EXPECT_FALSE(menu->busy());
  EXPECT_TRUE(log.has_line("[lobby] signed in as flink-abcd (guest)"));
  std::vector<std::string> main = {"127.0.0.1:7360   —   flink-abcd  (guest)", ""};
  for (size_t i = 0; i < GUEST_MAIN.size(); ++i) main.push_back((i == 0 ? "  › " : "    ") + GUEST_MAIN[i]);
  // With an empty status two blank lines follow the items. A status takes the place of the second
  // one, at index 9 for a guest's six items, which is where later tests look for it.
  main.insert(main.end(), {"", "", DESKTOP_HINT});
  EXPECT_EQ(shown(), main);
}

TEST_F(LobbyMenuTest, ANamedOrLinkedProfile) {
  // A linked account (an e-mail) sees no link item; a named profile keeps its name.
  open_signed_in({{"email", "robin@example.com"}, {"display_name", "Robin"}});
  EXPECT_EQ(fake->count("profile_set"), 0u);
  EXPECT_TRUE(log.has_line("[lobby] signed in as Robin"));
  EXPECT_EQ(shown()[0], "127.0.0.1:7360   —   Robin");
  EXPECT_EQ(menu->item_texts(), (std::vector<std::string>{"Quick play", "Create yard  (10 min)",
                                                          "Create yard  (10 min, 3 bots)", "Join a yard  ›",
                                                          "Play offline (close menu)"}));
}

TEST_F(LobbyMenuTest, TheWebDomainIsASetting) {
  create();
  // The domain replaces the address in all texts: upper case in the header, as written in the
  // sentence about a failure. The connection itself still goes to the address passed to open().
  menu->web_domain = "flink.example";
  menu->open(rig, "http://10.1.2.3:7360", "k");
  EXPECT_EQ(shown()[0], "FLINK.EXAMPLE   —   bird  (guest)");
  fake->fail("server unreachable");
  frames(1);
  EXPECT_EQ(menu->status(), "Cannot reach the online service at flink.example right now: retry, or play offline.");
  EXPECT_TRUE(log.has_line("[lobby] sign-in failed: server unreachable"));
}

TEST_F(LobbyMenuTest, AFailedSignInOffersRetry) {
  open();
  fake->fail("server unreachable");
  frames(1);
  EXPECT_FALSE(menu->busy());
  EXPECT_EQ(shown(), (std::vector<std::string>{"127.0.0.1:7360   —   bird  (guest)", "", "  › Retry sign-in",
                                               "    Play offline (close menu)", "",
                                               "  Cannot reach the online service at 127.0.0.1:7360 right now: retry, or play offline.",
                                               "", DESKTOP_HINT}));
  EXPECT_TRUE(session.token.empty());
  select();
  // The cursor already stood on "Retry sign-in", so one Enter sends a second request.
  EXPECT_EQ(fake->count("authenticate_device"), 2u);
  EXPECT_EQ(menu->status(), "signing in…");
  EXPECT_TRUE(menu->busy());
  // The retry has to end before the cursor can move again, as presses are ignored while a request
  // is out.
  fake->fail("server unreachable");
  frames(1);
  go_to("Play offline (close menu)");
  select();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME);
  EXPECT_FALSE(rig->menu_open);
}

TEST_F(LobbyMenuTest, TheSessionCacheSkipsTheDeviceSignIn) {
  struct Case {
    const char* what;
    std::string url;
    bool expired;
    size_t device_sign_ins;
  };
  const Case cases[] = {
      {"same backend, valid", "http://127.0.0.1:7360", false, 0},
      {"same backend, expiring", "http://127.0.0.1:7360", true, 1},
      {"another backend", "http://10.0.0.9:7360", false, 1},
  };
  for (const Case& c : cases) {
    // The cached address has no trailing slash while the one opened below does; both must count as
    // the same backend for the token to be reused.
    session = {"cached-token", "user-7", c.url};
    create();
    // The expiry is arranged between create() and open(), because open() decides at once whether
    // the cached token will do.
    if (c.expired) fake->expired_tokens.insert("cached-token");
    menu->open(rig, "http://127.0.0.1:7360/", "server-key");
    EXPECT_EQ(fake->count("authenticate_device"), c.device_sign_ins) << c.what;
    EXPECT_EQ(fake->calls.at(0).id, c.device_sign_ins ? "authenticate_device" : "profile_get") << c.what;
    // Each case needs a fresh menu and backend, so that the call counts start at zero.
    close();
  }
}

TEST_F(LobbyMenuTest, NavigationWrapsAndAHeldPushRepeats) {
  AudioMixer mixer;
  auto* sounds = tree.root()->emplace_child<YardSounds>(mixer);
  open_signed_in();
  // Room for 256 frames of two interleaved channels.
  std::vector<float> buf(2 * 256);
  // Rendering once before counting gives the baseline: signing in made no sound, so the voice seen
  // after the key press below is the click.
  mixer.render(buf.data(), 256);
  EXPECT_EQ(mixer.active_voices(), 0);

  // Up from the first item wraps to the last, and back.
  press(SDL_SCANCODE_UP);
  EXPECT_EQ(menu->cursor(), 5);
  mixer.render(buf.data(), 256);
  EXPECT_EQ(mixer.active_voices(), 1) << "a click";
  down();
  EXPECT_EQ(menu->cursor(), 0);
  EXPECT_EQ(shown()[2], "  › Quick play");
  EXPECT_EQ(shown()[7], "    Play offline (close menu)");

  // Held: a step at once, then one every 0.28 s (17 frames at 60 Hz).
  keys->held = {SDL_SCANCODE_DOWN};
  // The cursor starts at 0 and the list has six items, so no move can wrap back to the same row
  // and go unnoticed.
  std::vector<int> moved_at;
  for (int f = 1; f <= 40; ++f) {
    const int before = menu->cursor();
    frames(1);
    if (menu->cursor() != before) moved_at.push_back(f);
  }
  EXPECT_EQ(moved_at, (std::vector<int>{1, 18, 35}));
  // Let go for one frame: the next push moves at once.
  keys->held.clear();
  frames(1);
  keys->held = {SDL_SCANCODE_DOWN};
  frames(1);
  // The hold made three steps, from 0 to 3, and the new push makes the fourth. Without the frame
  // in between it would have had to wait for the repeat time.
  EXPECT_EQ(menu->cursor(), 4);
  // Up and Down together move up.
  keys->held.clear();
  frames(1);
  keys->held = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN};
  frames(1);
  EXPECT_EQ(menu->cursor(), 3);
  keys->held.clear();
  frames(1);
  // A tap shorter than one (slow) frame still moves.
  keys->tapped = {SDL_SCANCODE_DOWN};
  // The key is never in `held`, so this move comes from the press count alone.
  frames(1);
  keys->tapped.clear();
  frames(1);
  EXPECT_EQ(menu->cursor(), 4);
  // The sounds use the mixer, which is local to this test, while the tree lives on in the fixture.
  // They are removed before the mixer goes.
  tree.root()->remove_child(sounds);
}

TEST_F(LobbyMenuTest, BackClosesAndTheLeaveDialog) {
  open_signed_in();
  go_to("Join a yard  ›");
  back();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME) << "back on MAIN closes the menu";
  EXPECT_FALSE(rig->menu_open);
  EXPECT_FALSE(menu->shown());

  // In the game a back press brings up the leave dialog, its status cleared, on "Resume".
  menu->yard_lost("shown at the next rendering");
  back();
  ASSERT_EQ(menu->screen(), LobbyMenu::Screen::LEAVE);
  EXPECT_TRUE(rig->menu_open);
  EXPECT_TRUE(menu->shown());
  // The cursor starts on the second row, so pressing Enter without looking resumes the game and
  // does not leave the yard.
  EXPECT_EQ(shown(), (std::vector<std::string>{"127.0.0.1:7360   —   in a yard", "", "    Leave this yard", "  › Resume", "",
                                               "", DESKTOP_HINT}));
  select();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME);
  // The first press opens the dialog and the second one closes it.
  back();
  back();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME) << "back on LEAVE resumes too";

  // "Leave this yard", held over several frames, asks once; M is back as well.
  press(SDL_SCANCODE_M);
  // The dialog opens on "Resume", so one step up reaches "Leave this yard".
  press(SDL_SCANCODE_UP);
  keys->held = {SDL_SCANCODE_KP_ENTER};
  // Unlike the arrows, a held select key does not repeat; it acts once, when it goes down, so
  // three frames ask to leave only once.
  frames(3);
  keys->held.clear();
  frames(1);
  EXPECT_EQ(leaves, 1);
  EXPECT_TRUE(joins.empty());
}

TEST_F(LobbyMenuTest, QuickPlayAndCreatingAYard) {
  open_signed_in();
  select();  // Quick play
  EXPECT_EQ(fake->calls.back().id, "lobby_quick");
  EXPECT_EQ(fake->calls.back().payload, Json::object());
  EXPECT_TRUE(menu->busy());
  EXPECT_EQ(shown()[9], "  finding a yard…");
  // Presses meanwhile are lost.
  down();
  select();
  EXPECT_EQ(menu->cursor(), 0);
  EXPECT_EQ(fake->count("lobby_quick"), 1u);

  // The port arrives as 31001.0 and is accepted, because a JSON number without a fraction is a
  // whole number however it is written.
  fake->answer({{"token", "tok"}, {"host", "10.0.0.5"}, {"port", 31001.0}, {"lobby", {{"id", "y1"}, {"name", "Robin's yard"}}}});
  frames(1);
  EXPECT_TRUE(log.has_line("[lobby] lobby_quick -> 10.0.0.5:31001"));
  EXPECT_EQ(menu->status(), "flying to Robin's yard…");
  EXPECT_EQ(shown()[9], "  flying to Robin's yard…");
  ASSERT_EQ(joins.size(), 1u);
  // The answer gives no "name" of its own, so the player joins under the signed-in name. "Robin's
  // yard" is the yard's name and is used only in the status.
  EXPECT_EQ(joins[0], std::make_tuple(std::string("10.0.0.5"), 31001, std::string("tok"), std::string("flink-abcd")));
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::MAIN) << "it stays until the client joins";
  menu->entered_yard();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME);
  EXPECT_FALSE(rig->menu_open);
  EXPECT_FALSE(menu->shown());

  // A menu of a reloaded scene: the cached session, a named profile. Creating: the item's
  // configuration; the yard's own name for the player; no lobby name.
  close();
  // The fixture's session still holds the token from the first sign-in, so the menu goes straight
  // to the profile.
  open();
  ASSERT_EQ(fake->next_call(), "profile_get");
  fake->answer({{"display_name", "Robin"}});
  frames(1);
  go_to("Create yard  (10 min, 3 bots)");
  select();
  EXPECT_EQ(fake->calls.back().payload, (Json{{"config", {{"end_on_timer_minutes", 10}, {"bots", 3}}}}));
  fake->answer({{"token", "tok2"}, {"host", "h"}, {"port", 4000}, {"name", "Robin 2"}});
  frames(1);
  EXPECT_EQ(menu->status(), "flying to the yard…");
  ASSERT_EQ(joins.size(), 2u);
  // A name in the answer replaces the player's own, here "Robin 2" instead of the profile's
  // "Robin".
  EXPECT_EQ(std::get<3>(joins[1]), "Robin 2");
  go_to("Create yard  (10 min)");
  select();
  EXPECT_EQ(fake->calls.back().payload, (Json{{"config", {{"end_on_timer_minutes", 10}}}}));

  // Failures: the backend's message, else "no yard available"; a console line either way.
  fake->fail("no free server, try again soon");
  frames(1);
  EXPECT_EQ(menu->status(), "no free server, try again soon");
  EXPECT_TRUE(log.has_line("[lobby] lobby_create failed: no free server, try again soon"));
  go_to("Quick play");
  select();
  // Host and port alone are not enough; without a token the answer counts as a failure. It carries
  // no message, so the fallback text is shown.
  fake->answer({{"host", "h"}, {"port", 1}});  // no token
  frames(1);
  EXPECT_EQ(menu->status(), "no yard available");
  EXPECT_TRUE(log.has_line("[lobby] lobby_quick failed: no yard available"));
  EXPECT_EQ(joins.size(), 2u);
}

// An answer with a token but no usable address keeps the player where they are.
TEST_F(LobbyMenuTest, AYardAnswerWithABadAddressIsRefused) {
  open_signed_in();
  // The port must be a whole number from 1 to 65535, so text, 0, 70000 and 7777.5 all fail. 1e300
  // does not fit an int and has to be caught before any conversion. The host must be non-empty
  // text without spaces.
  const Json bad[] = {
      {{"host", "h"}, {"port", "x"}}, {{"host", "h"}, {"port", 1e300}}, {{"host", "h"}, {"port", 0}},
      {{"host", "h"}, {"port", 70000}}, {{"host", "h"}, {"port", 7777.5}}, {{"host", "h"}},
      {{"host", ""}, {"port", 7777}}, {{"host", "a b"}, {"port", 7777}}, {{"host", 5}, {"port", 7777}},
  };
  // Each answer is copied because a token is added to it; with the token present, only the address
  // can be the cause of the refusal.
  for (Json answer : bad) {
    answer["token"] = "tok";
    // A refusal leaves the menu on its main screen and idle, so the next case can start from the
    // same item.
    go_to("Quick play");
    select();
    ASSERT_TRUE(fake->answer(answer));
    frames(1);
    EXPECT_EQ(menu->status(), "the yard's address is unusable") << answer.dump();
  }
  EXPECT_TRUE(joins.empty());
  EXPECT_TRUE(log.has_line("[lobby] lobby_quick failed: the answer names no usable host and port"));
}

// A device id file that cannot be read is never traded for a new id (and a new account).
TEST_F(LobbyMenuTest, AnUnreadableDeviceIdSignsNobodyIn) {
  fs::remove(folder / "device_id.txt");
  // A folder in the file's place makes reading fail whatever the user's rights are, so this test
  // needs no change of permissions.
  fs::create_directory(folder / "device_id.txt");
  open();
  frames(1);
  EXPECT_EQ(fake->count("authenticate_device"), 0u);
  EXPECT_EQ(menu->status(), "cannot read device_id.txt");
  EXPECT_FALSE(menu->busy());
  EXPECT_TRUE(fs::is_directory(folder / "device_id.txt"));
}

TEST_F(LobbyMenuTest, AutoQuickPlaysRightAfterTheSignIn) {
  open(true);
  // The automatic answers start only after opening, so the pending sign-in is still answered by
  // hand on the next line and everything after it runs unaided.
  fake->responder = FakeLobbyBackend::happy;
  fake->answer({{"token", "s"}, {"uid", "u"}});
  frames(4);
  EXPECT_EQ(fake->count("lobby_quick"), 1u);
  // The flag is used up by the first attempt; otherwise a return to the menu would start another
  // game by itself.
  EXPECT_FALSE(menu->auto_quick);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(std::get<2>(joins[0]), "match-token");
  EXPECT_TRUE(log.has_line("[lobby] lobby_quick -> 127.0.0.1:31000"));
}

TEST_F(LobbyMenuTest, AutoQuickWaitsWhenToldToBackOff) {
  create(true);
  // The delay is set before open(), so it is known when the sign-in completes and quick play would
  // otherwise begin.
  menu->auto_quick_after_s = 2.0;
  menu->open(rig, "http://127.0.0.1:7360/", "server-key");
  fake->responder = FakeLobbyBackend::happy;
  fake->answer({{"token", "s"}, {"uid", "u"}});
  frames(4);
  EXPECT_TRUE(log.has_line("[lobby] quick play again in 2 s"));
  // With the 4 frames before, this makes 104 frames, about 1.7 s, so the 2 s are not over. The
  // next 200 frames pass them.
  frames(100);  // well under 2 s of frames
  EXPECT_EQ(fake->count("lobby_quick"), 0u);
  frames(200);
  EXPECT_EQ(fake->count("lobby_quick"), 1u);
  EXPECT_EQ(joins.size(), 1u);
  // A further 3.3 s bring no second attempt, so the timer fires once and does not repeat.
  frames(200);
  EXPECT_EQ(fake->count("lobby_quick"), 1u);
}

TEST_F(LobbyMenuTest, TheJoinScreenListsAndRefreshes) {
  open_signed_in();
  go_to("Join a yard  ›");
  select();
  ASSERT_EQ(menu->screen(), LobbyMenu::Screen::JOIN);
  // The first refresh started on the frame after entering.
  ASSERT_EQ(fake->next_call(), "lobby_list");
  // An empty list still has two rows, the placeholder and "Back", so the cursor always has a row
  // to stand on.
  EXPECT_EQ(shown(), (std::vector<std::string>{"127.0.0.1:7360   —   open yards", "", "  › (no open yards — create one)",
                                               "    ‹ Back", "", "", DESKTOP_HINT}));
  // A row that is not an object is skipped, while an empty object is shown as "?" with 0 of 16
  // players. The first name is cut to 22 characters so the numbers stay in line.
  fake->answer({{"lobbies",
                 {{{"id", "a"}, {"name", "A yard named with thirty chars"}, {"players", 3}, {"max_players", 8}, {"match_state", "LIVE"}},
                  {{"id", "b"}, {"name", "Wren"}, {"players", 12.0}},
                  "not a row",
                  Json::object()}}});
  frames(1);
  EXPECT_EQ(menu->item_texts(), (std::vector<std::string>{"A yard named with thir  3/8   LIVE",
                                                          "Wren                   12/16  ",
                                                          "?                       0/16  ", "‹ Back"}));

  // Every 4 s while shown; an answer with fewer rows clamps the cursor.
  down();
  down();
  down();
  EXPECT_EQ(menu->cursor(), 3);
  // The interval is 240 frames. The three presses took 6, so with the answer's frame this reaches
  // about 237 and no refresh is due; six more frames cross the limit.
  frames(230);
  EXPECT_EQ(fake->count("lobby_list"), 1u);
  frames(6);
  EXPECT_EQ(fake->count("lobby_list"), 2u);
  fake->answer({{"lobbies", Json::array()}});
  frames(1);
  // The list shrank from four rows to two, so index 3 would point past the end and is pulled back
  // to the last row.
  EXPECT_EQ(menu->cursor(), 1);
  EXPECT_EQ(menu->item_texts(), (std::vector<std::string>{"(no open yards — create one)", "‹ Back"}));
  // The empty row does nothing.
  press(SDL_SCANCODE_UP);
  select();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::JOIN);
  EXPECT_EQ(fake->open_calls(), 0u);

  // A failed refresh shows why and keeps the rows.
  frames(240);
  fake->answer({{"lobbies", {{{"id", "c"}, {"name", "Finch"}}}}});
  frames(1);
  frames(240);
  fake->fail("invalid session");
  frames(1);
  EXPECT_EQ(menu->status(), "invalid session");
  // "Finch" and "Back" are still there. A failed refresh must not clear the list, or the row could
  // not be joined below.
  EXPECT_EQ(menu->item_texts().size(), 2u);
  // Joining a row.
  EXPECT_EQ(menu->cursor(), 0);
  select();
  EXPECT_EQ(fake->calls.back().id, "lobby_join");
  // The request carries the id from the list row and not the text shown.
  EXPECT_EQ(fake->calls.back().payload, (Json{{"lobby_id", "c"}}));
  fake->answer({{"token", "t"}, {"host", "h"}, {"port", 2}});
  frames(1);
  EXPECT_TRUE(log.has_line("[lobby] lobby_join -> h:2"));

  // A list answer that comes after the screen changed is dropped.
  frames(240);
  ASSERT_EQ(fake->next_call(), "lobby_list");
  // The list request is still open when the yard is entered, and its answer arrives afterwards.
  menu->entered_yard();
  fake->answer({{"lobbies", Json::array()}});
  frames(1);
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME);
  // The late answer held no yards. That the old row is still there shows it was dropped and not
  // applied to a screen that is gone.
  EXPECT_EQ(menu->item_texts()[0], "Finch                   0/16  ");
}

TEST_F(LobbyMenuTest, BackFromJoinReturnsToTheItemLeft) {
  open_signed_in();
  go_to("Join a yard  ›");
  select();
  fake->answer({{"lobbies", Json::array()}});
  frames(1);
  back();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::MAIN);
  // Going back restores the row the player left, not the first one, so the same item can be
  // entered again with one press.
  EXPECT_EQ(menu->item_texts()[menu->cursor()], "Join a yard  ›");
}

TEST_F(LobbyMenuTest, TheLinkCodeCountsDown) {
  open_signed_in();
  go_to(GUEST_MAIN[4]);
  select();
  ASSERT_EQ(menu->screen(), LobbyMenu::Screen::LINK);
  EXPECT_EQ(shown(), (std::vector<std::string>{"127.0.0.1:7360   —   link this game", "", "  › ‹ Back", "",
                                               "  fetching a code…", "", DESKTOP_HINT}));
  ASSERT_EQ(fake->next_call(), "link_code_request");
  fake->answer({{"code", "K7Q2"}, {"expires_in", 125}});
  frames(1);
  const std::vector<std::string> with_code = {"127.0.0.1:7360   —   link this game",
                                              "",
                                              "   1. sign in at  127.0.0.1:7360/link",
                                              "   2. enter code   K7Q2",
                                              "   (valid 2:05)",
                                              "",
                                              "  › ‹ Back",
                                              "",
                                              "",
                                              DESKTOP_HINT};
  EXPECT_EQ(shown(), with_code);
  // Of 125 s, 60.5 are left, rounded down to 1:00. Another 61 s put the time at -0.5, which is
  // shown as 0:00 and stays there.
  now += 64.5;
  frames(1);
  EXPECT_EQ(shown()[4], "   (valid 1:00)");
  now += 61.0;
  frames(1);
  EXPECT_EQ(shown()[4], "   (valid 0:00)");
  now += 600.0;
  frames(1);
  EXPECT_EQ(shown()[4], "   (valid 0:00)");
  back();
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::MAIN);

  // No "expires_in": 900 s; a failure shows why and keeps the old code.
  go_to(GUEST_MAIN[4]);
  select();
  fake->answer({{"code", "ZZ99"}});
  frames(1);
  EXPECT_EQ(shown()[4], "   (valid 15:00)");
  // Back returns to the link item, so the next select opens the link screen again without moving
  // the cursor.
  back();
  select();
  fake->fail("too many codes");
  frames(1);
  EXPECT_EQ(shown()[3], "   2. enter code   ZZ99");
  EXPECT_EQ(menu->status(), "too many codes");
}

TEST_F(LobbyMenuTest, TheLinkScreenNoticesTheLinkAndSaysLinked) {
  open_signed_in();
  go_to(GUEST_MAIN[4]);
  select();
  fake->answer({{"code", "K7Q2"}, {"expires_in", 900}});
  frames(1);
  // Still a guest at the first look; linked at the second.
  frames(240);
  ASSERT_EQ(fake->next_call(), "profile_get");
  fake->answer({{"user_id", "user-1"}});
  frames(1);
  EXPECT_TRUE(menu->is_guest());
  frames(240);
  ASSERT_EQ(fake->next_call(), "profile_get");
  // An e-mail in the profile is what marks an account as linked; with it the guest mark and the
  // link item go away.
  fake->answer({{"user_id", "user-1"}, {"email", "robin@example.org"}});
  frames(1);
  EXPECT_FALSE(menu->is_guest());
  EXPECT_EQ(menu->status(), "linked");
  // The code's lines have vanished as well: header, blank, "Back" and another blank put the status
  // at index 4.
  EXPECT_EQ(shown()[4], "  linked");
  back();
  EXPECT_EQ(shown()[0], "127.0.0.1:7360   —   flink-abcd");
  const std::vector<std::string> items = menu->item_texts();
  EXPECT_EQ(std::count(items.begin(), items.end(), GUEST_MAIN[4]), 0);
}

TEST_F(LobbyMenuTest, EveryKeyPressOfASlowFrameMovesTheCursor) {
  open_signed_in();
  ASSERT_EQ(menu->cursor(), 0);
  // Four presses within one frame have to count as four, otherwise a slow frame would swallow
  // input.
  keys->taps[SDL_SCANCODE_DOWN] = 4;
  frames(1);
  keys->taps.clear();
  EXPECT_EQ(menu->cursor(), 4);
  // Press counts are added with their signs, three down less one up, unlike held keys, where Up
  // simply wins. From row 4 that makes 6, which wraps to 0.
  keys->taps[SDL_SCANCODE_UP] = 1;
  keys->taps[SDL_SCANCODE_DOWN] = 3;
  frames(1);
  keys->taps.clear();
  EXPECT_EQ(menu->cursor(), 0) << "two net rows down wrap around six items";
}

TEST_F(LobbyMenuTest, YardLostShowsTheReason) {
  open_signed_in();
  menu->yard_lost("yard is full");
  EXPECT_EQ(shown()[9], "  yard is full");
  // The label is rewritten by the call itself; no frame was stepped in between.
  EXPECT_EQ(menu->label()->text, menu->text());
}

TEST_F(LobbyMenuTest, TheReasonALeftYardGivesOutlastsTheSignIn) {
  // A reloaded scene's menu is told why right after it opens, while it signs in again.
  open();
  menu->yard_lost("server shutting down");
  ASSERT_TRUE(fake->answer({{"token", "session-1"}, {"uid", "user-1"}}));
  frames(1);
  // This profile has a name, so no write follows and the sign-in is complete after this answer.
  fake->answer(Json{{"user_id", "user-1"}, {"display_name", "wren"}});
  frames(1);
  ASSERT_FALSE(menu->busy());
  // A finished sign-in clears only its own "signing in…" and must not wipe a reason set while it
  // was running.
  EXPECT_EQ(shown()[9], "  server shutting down");
}

class HeadsetLobbyMenuTest : public LobbyMenuTest {
 protected:
  void SetUp() override {
    // The flag must be set first, because the base SetUp passes it to the rig.
    use_xr = true;
    LobbyMenuTest::SetUp();
    // The rig asks for the controllers through this function, so a change to `pads` is seen at the
    // next frame.
    rig->controllers = [this] { return pads; };
  }
  ControllerState pads;
};

TEST_F(HeadsetLobbyMenuTest, ControllersDriveTheMenuOnTheHeadsetCamera) {
  open_signed_in();
  EXPECT_EQ(menu->label()->parent(), rig->xr_camera());
  EXPECT_EQ(shown().back(), "  stick ↕ · A select · B back");
  // The keyboard is not read in headset play.
  press(SDL_SCANCODE_DOWN);
  EXPECT_EQ(menu->cursor(), 0);
  // A right stick at 0.5 lets the left stick decide.
  pads.right.stick = Vec2(0.0, 0.5);
  // A stick at 0.5 is not pushed far enough to count, so the left one at -0.9 is used. Negative y
  // means down.
  pads.left.stick = Vec2(0.0, -0.9);
  frames(1);
  EXPECT_EQ(menu->cursor(), 1);
  // Everything is let go for a frame, so the trigger below is a new press.
  pads = {};
  frames(1);
  pads.right.trigger_click = true;  // the trigger selects like A
  frames(1);
  EXPECT_EQ(fake->calls.back().id, "lobby_create");
  pads = {};
  // The request must end first, since the Y button would be ignored while the menu waits for an
  // answer.
  fake->fail("x");
  frames(1);
  pads.left.by_button = true;  // Y goes back
  frames(1);
  EXPECT_EQ(menu->screen(), LobbyMenu::Screen::INGAME);

  // Headset play ends: the text moves to the chase camera with the view.
  pads = {};
  // The frame without buttons separates the two back presses; otherwise B would continue Y's press
  // and be ignored.
  frames(1);
  pads.right.by_button = true;
  frames(1);
  ASSERT_EQ(menu->screen(), LobbyMenu::Screen::LEAVE);
  rig->leave_headset();
  frames(1);
  // The label is fetched anew after the switch, because the one under the headset camera is gone
  // and an older pointer to it could dangle.
  ASSERT_NE(menu->label(), nullptr);
  EXPECT_EQ(menu->label()->parent(), rig->chase_camera());
  EXPECT_EQ(rig->xr_camera()->find_child("LobbyMenuText"), nullptr);
  EXPECT_EQ(shown().back(), DESKTOP_HINT);
}

TEST(LobbyMenuText, YardRows) {
  struct Case {
    Json row;
    std::string text;
  };
  // Names are cut and padded to 22 characters, not bytes, so umlauts and dashes keep the columns
  // straight. A line break becomes a space to keep the row on one line. A player count of the
  // wrong kind reads 0, and an enormous limit stops at the largest int.
  const Case cases[] = {
      {{{"name", "Robin"}, {"players", 3}, {"max_players", 8}, {"match_state", "LIVE"}}, "Robin                   3/8   LIVE"},
      {{{"name", "123456789012345678901234567890"}}, "1234567890123456789012  0/16  "},
      {Json::object(), "?                       0/16  "},
      {{{"name", "two\nlines"}, {"players", "many"}, {"max_players", 1e300}},
       "two lines               0/2147483647  "},
      {{{"name", "Größe—üü"}, {"players", 16}}, "Größe—üü               16/16  "},
  };
  for (const Case& c : cases) EXPECT_EQ(lobby_yard_row(c.row), c.text) << c.row.dump();
  // Three characters are four bytes here, as "ö" takes two; a cut by bytes would split it.
  EXPECT_EQ(utf8_prefix("Größe", 3), "Grö");
  EXPECT_EQ(link_validity_text(125.9), "(valid 2:05)");
  EXPECT_EQ(link_validity_text(-4.0), "(valid 0:00)");
  EXPECT_EQ(link_validity_text(std::nan("")), "(valid 0:00)");
}

TEST(DeviceId, FileRules) {
  const fs::path dir = scratch_folder("device-id");
  const fs::path file = dir / "device_id.txt";
  auto is_hex32 = [](const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  // None yet: 32 hexadecimal digits, kept.
  const std::string first = device_id(dir.string());
  EXPECT_TRUE(is_hex32(first)) << first;
  // The file holds exactly the returned text, and the second call reads it back instead of making
  // a new id.
  EXPECT_EQ(*read_file(file.string()), first);
  EXPECT_EQ(device_id(dir.string()), first);
  // It is the guest account's password: only its owner reads it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Twelve characters in spaces: used trimmed.
  std::ofstream(file) << "  headset-0123 \n";
  EXPECT_EQ(device_id(dir.string()), "headset-0123");
  // Ids the backend never takes are moved aside, not kept forever nor lost; an empty file is replaced.
  for (const std::string& stored : {std::string("short\n"), std::string("\xff\xfe-not-text-0123\n"), std::string(129, 'k'), std::string("\n")}) {
    // The file set aside by the previous pass is removed, so the blank case can show that it
    // creates none.
    fs::remove(dir / "device_id.txt.unusable");
    std::ofstream(file) << stored;
    LogCapture warned;
    const std::string replaced = device_id(dir.string());
    EXPECT_TRUE(is_hex32(replaced));
    EXPECT_EQ(*read_file(file.string()), replaced);
    const bool blank = trim(stored).empty();
    // The old content is kept byte for byte, newline included, so an account tied to it could
    // still be recovered. A blank file holds nothing worth keeping and is replaced without a
    // warning.
    EXPECT_EQ(read_file((dir / "device_id.txt.unusable").string()).value_or("(none)"), blank ? "(none)" : stored);
    EXPECT_EQ(warned.warnings().size(), blank ? 0u : 1u);
  }
  // A folder that cannot hold the file: a new id every time.
  std::ofstream(dir / "plain-file") << "x";
  // The parent of this path is a plain file, so the folder cannot be created, whatever the user's
  // rights.
  const std::string nowhere = (dir / "plain-file" / "sub").string();
  LogCapture log;
  const std::string a = device_id(nowhere), b = device_id(nowhere);
  EXPECT_TRUE(is_hex32(a) && is_hex32(b));
  // Nothing could be stored, so the second call has no id to find and draws another.
  EXPECT_NE(a, b);
}

TEST(DeviceId, UnreadableFileIsKept) {
  // File permissions do not stop a privileged user from reading, so the closed file below would
  // prove nothing for one.
  FLINK_RUN_UNPRIVILEGED();
  const fs::path dir = scratch_folder("device-id-closed");
  const fs::path file = dir / "device_id.txt";
  std::ofstream(file) << "the-guest-account-0123\n";
  fs::permissions(file, fs::perms::none);
  LogCapture log;
  // An empty string means that there is an id but it cannot be read. A new one here would give the
  // player a different guest account.
  EXPECT_EQ(device_id(dir.string()), "");
  EXPECT_EQ(log.warnings().size(), 1u);
  fs::permissions(file, fs::perms::owner_read);
  // The old id comes back once the file can be read, so the failed attempt did not touch it.
  EXPECT_EQ(device_id(dir.string()), "the-guest-account-0123");
}

}  // namespace
}  // namespace flink
