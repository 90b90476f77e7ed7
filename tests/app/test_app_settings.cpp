/*
 * Checks AppSettings both as text, through apply_text and to_text, and as a file, through
 * load_settings and save_settings. The early tests compare against one full default text, so a
 * setting that changes by accident shows up even when no check names it. The later ones cover
 * number formatting, exact round trips, files that exist but cannot be read, and the temporaries a
 * save cleans up. Tests that touch the disk work on names under the user folder.
 */
#include "app/app_settings.h"
#include "core/platform.h"

#include "core/log.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

namespace flink {
namespace {

namespace fs = std::filesystem;

// The whole saved file, byte for byte: section order, key order, blank lines and number style all
// count. Whole-number settings have no point (stick_mode=2), reals keep at least one decimal
// (sens_climb=1.0). A new setting or a changed default has to be entered here too.
const char* DEFAULT_TEXT =
    "[input]\n\n"
    "stick_mode=2\nsens_yaw=1.5\nsens_climb=1.0\nsens_pitch=1.0\nsens_roll=1.0\ninvert_pitch=false\n"
    "dz_left_x=0.1\ndz_left_y=0.1\ndz_right_x=0.1\ndz_right_y=0.1\n"
    "\n[comfort]\n\n"
    "cam_follow_distance=0.9\ncam_yaw_speed=12.0\n"
    "\n[visuals]\n\n"
    "aura_halo=true\nchirp_rings=true\nhit_flash=true\nlow_energy=true\n"
    "\n[hud]\n\n"
    "bars=true\n"
    "\n[debug]\n\n"
    "coords=true\nperch_markers=false\n"
    "\n[desktop]\n\n"
    "mouse_sensitivity=1.0\nfov=75.0\nmaster_volume=1.0\nfullscreen=false\ncontrols_seen=false\n"
    "\n[headset]\n\n"
    "snap_turn_deg=0\ncomfort_vignette=false\n"
    "\n[keys]\n\n"
    "fly_forward=W\nfly_back=S\nfly_left=A\nfly_right=D\nyaw_left=Q\nyaw_right=E\nfly_up=R,Space\n"
    "fly_down=F,Left Shift,Right Shift\nbird_eat=X\nbird_grab=G\nbird_grab_latch=V\nmode_toggle=Tab\n"
    "bird_chirp=C\nscoreboard=B\ncontrols_help=F1\n";

TEST(AppSettings, DefaultsSaveAsTheExactText) {
  std::string path = user_path("defaults.cfg");
  AppSettings().save_settings(path);
  // A file that cannot be read becomes an empty text, so the test fails with a readable difference
  // instead of using an empty optional.
  EXPECT_EQ(read_file(path).value_or(""), DEFAULT_TEXT);
}

TEST(AppSettings, MissingOrGarbageFileKeepsDefaults) {
  AppSettings s;
  s.load_settings(user_path("does-not-exist.cfg"));
  EXPECT_EQ(s.to_text(), DEFAULT_TEXT);
  // Stray control bytes, an unclosed section header, lines with an empty key and a key with no '='
  // in one text; none of them may change a field or stop the parser.
  s.apply_text("\x01\x02 [[[ nonsense = = \n=\n[input\nstick_mode\n");
  EXPECT_EQ(s.to_text(), DEFAULT_TEXT);
}

TEST(AppSettings, LoadsSectionsKeysAndConvertsNumbers) {
  struct Case {
    const char* text;
    std::function<bool(const AppSettings&)> check;
  };
  // Each text is applied to fresh defaults, so a check can also name fields that must stay as they
  // were. Text that is no number keeps the default (sens_yaw=fast leaves 1.5), and "1" does not
  // count as true for a bool. A key counts only under its own section: hit_flash before any header
  // or under [hud] is ignored. For snap turning, 15 lies midway between 0 and 30 and goes up,
  // while 38 is 7 from 45 and 8 from 30, so it becomes 45.
  const Case cases[] = {
      {"[visuals]\nhit_flash=false\n", [](const AppSettings& s) { return !s.fx_hit_flash && s.fx_aura_halo && s.stick_mode == 2; }},
      {"[input]\nstick_mode=1.0\n", [](const AppSettings& s) { return s.stick_mode == 1; }},
      // Out of range: clamped to the field's range, never wrapped.
      {"[input]\nstick_mode=-1.7\n", [](const AppSettings& s) { return s.stick_mode == 1; }},
      {"[input]\nstick_mode=99999999999\n", [](const AppSettings& s) { return s.stick_mode == 2; }},
      {"[input]\nstick_mode=-99999999999999999999999\n", [](const AppSettings& s) { return s.stick_mode == 1; }},
      {"[input]\ndz_left_x=5\nsens_yaw=-3.0\n", [](const AppSettings& s) { return s.dz_left_x == 0.95 && s.sens_yaw == 0.0; }},
      {"[comfort]\ncam_yaw_speed=1e300\ncam_follow_distance=0\n",
       [](const AppSettings& s) { return s.cam_yaw_speed == 100.0 && s.cam_follow_distance == 0.1; }},
      {"[input]\nsens_yaw=3\n", [](const AppSettings& s) { return s.sens_yaw == 3.0; }},
      {"[input]\nsens_yaw=fast\n", [](const AppSettings& s) { return s.sens_yaw == 1.5; }},
      {"[input]\ninvert_pitch=1\n", [](const AppSettings& s) { return !s.invert_pitch; }},
      {"[debug]\nperch_markers = true\n", [](const AppSettings& s) { return s.debug_perch_markers; }},
      {"hit_flash=false\n[hud]\nhit_flash=false\n", [](const AppSettings& s) { return s.fx_hit_flash; }},
      {"[comfort]\r\ncam_yaw_speed=6.5\r\n; comment\r\n", [](const AppSettings& s) { return s.cam_yaw_speed == 6.5; }},
      {"[headset]\nsnap_turn_deg=45\ncomfort_vignette=true\n",
       [](const AppSettings& s) { return s.snap_turn_deg == 45 && s.comfort_vignette; }},
      // A file from before the headset section: the headset keeps smooth turning, no vignette.
      {"[desktop]\nfov=80.0\ncontrols_seen=true\n",
       [](const AppSettings& s) { return s.snap_turn_deg == 0 && !s.comfort_vignette && s.fov_deg == 80.0; }},
      // Snap steps other than 30 and 45 read as the nearest one offered (0: smooth).
      {"[headset]\nsnap_turn_deg=14\n", [](const AppSettings& s) { return s.snap_turn_deg == 0; }},
      {"[headset]\nsnap_turn_deg=15\n", [](const AppSettings& s) { return s.snap_turn_deg == 30; }},
      {"[headset]\nsnap_turn_deg=38\n", [](const AppSettings& s) { return s.snap_turn_deg == 45; }},
      {"[headset]\nsnap_turn_deg=90\n", [](const AppSettings& s) { return s.snap_turn_deg == 45; }},
      {"[headset]\nsnap_turn_deg=-30\n", [](const AppSettings& s) { return s.snap_turn_deg == 0; }},
      {"[keys]\nbird_eat = Z\nnot_an_action=K\n[desktop]\nfov=90\n",
       [](const AppSettings& s) {
         // An unknown action is dropped rather than added to the map, an action the text leaves
         // out keeps its default keys, and the section after [keys] is still read.
         return s.key_bindings.at("bird_eat") == "Z" && !s.key_bindings.count("not_an_action") &&
                s.key_bindings.at("fly_up") == "R,Space" && s.fov_deg == 90.0;
       }},
  };
  for (const Case& c : cases) {
    AppSettings s;
    s.apply_text(c.text);
    EXPECT_TRUE(c.check(s)) << c.text;
  }
}

TEST(AppSettings, RealsAreWrittenAsPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  // The values go straight into the field, past the clamping done on load, so 1e20 is written in
  // full although a loaded cam_yaw_speed stops at 100.
  const Case cases[] = {{12.0, "12.0"}, {20.0, "20.0"}, {100.0, "100.0"}, {0.1, "0.1"},
                        {1e-7, "0.0000001"}, {-2.5, "-2.5"}, {1e20, "100000000000000000000.0"}};
  for (const Case& c : cases) {
    AppSettings s;
    s.cam_yaw_speed = c.value;
    // The newlines on both sides make the entire line match; without the last one, "12.0" would
    // also be found in "12.05".
    EXPECT_NE(s.to_text().find(std::string("\ncam_yaw_speed=") + c.text + "\n"), std::string::npos) << c.text;
  }
}

TEST(AppSettings, SaveThenLoadRoundTrips) {
  AppSettings a;
  a.stick_mode = 1;
  // The sum is 0.30000000000000004 as a double, so writing it with too few digits would load back
  // as a different number.
  a.sens_roll = 0.1 + 0.2;  // not exactly 0.3
  a.cam_yaw_speed = 1e-7;
  a.debug_perch_markers = true;
  std::string path = user_path("round.cfg");
  a.save_settings(path);
  AppSettings b;
  b.load_settings(path);
  EXPECT_EQ(b.to_text(), a.to_text());
  // Equal texts could hide digits lost in writing, so the doubles themselves are compared exactly.
  EXPECT_EQ(b.sens_roll, a.sens_roll);
  EXPECT_EQ(b.cam_yaw_speed, a.cam_yaw_speed);
}

// Each way a settings file can exist and still not be read: the load says so and keeps the
// defaults, and no save writes over it.
TEST(AppSettings, UnreadableFileIsReportedAndNeverSavedOver) {
  // Permission bits do not stop root from reading, so the "no permission" case only means
  // something for an ordinary user.
  FLINK_RUN_UNPRIVILEGED();
  const fs::path dir = fs::path(user_dir()) / "unreadable-settings";
  fs::create_directories(dir);
  const std::string mine = "[input]\n\nstick_mode=1\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // Opening a FIFO that has no writer can block forever and /dev/zero never ends, so a loader that
  // simply opened and read these would hang. The last case is one byte over the cap.
  const Case cases[] = {
      {"no permission", [&](const fs::path& p) { std::ofstream(p) << mine; fs::permissions(p, fs::perms::none); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"over the cap", [](const fs::path& p) { std::ofstream(p) << std::string(SMALL_FILE_MAX_BYTES + 1, '#'); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path path = dir / ("case-" + std::to_string(n++) + ".cfg");
    c.make(path);
    // symlink_status looks at the link itself, so a save that replaced the link with a regular
    // file would show as a changed type.
    const auto before = fs::symlink_status(path);
    const auto size = fs::is_regular_file(before) ? fs::file_size(path) : 0;
    LogCapture log;
    AppSettings s;
    // Differs from the default of 2, so a failed load that reset the object would be noticed.
    s.stick_mode = 1;
    EXPECT_EQ(s.load_settings(path.string()), FileState::Unreadable) << c.what;
    EXPECT_EQ(s.stick_mode, 1) << c.what;
    EXPECT_FALSE(s.save_settings(path.string())) << c.what;
    // The failed load and the refused save together log exactly two warnings.
    EXPECT_EQ(log.warnings().size(), 2u) << c.what;
    EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << c.what;
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(fs::file_size(path), size) << c.what;
    }
  }
  // The plain cases for contrast.
  AppSettings s;
  // These three steps build on each other: a missing file does not block saving, the save creates
  // it, and the next load finds it.
  EXPECT_EQ(s.load_settings((dir / "none.cfg").string()), FileState::Missing);
  EXPECT_TRUE(s.save_settings((dir / "none.cfg").string()));
  EXPECT_EQ(s.load_settings((dir / "none.cfg").string()), FileState::Read);
}

// A write that a crash interrupted leaves a temporary beside the file; the next save removes it,
// and leaves the temporaries of writers still running alone.
TEST(AppSettings, SaveRemovesTemporariesOfDeadWriters) {
  const fs::path dir = fs::path(user_dir()) / "stale-temps";
  fs::create_directories(dir);
  // The child ends at once through _exit, which skips the exit handlers and buffered output copied
  // from the test process. Until waitpid collects it, its process id would still exist and could
  // pass for a running writer.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // Two leftover forms must go: one with no process id in its name, and one carrying the id of the
  // finished child.
  const std::string stale[] = {"settings.cfg.tmp", "settings.cfg." + std::to_string(dead) + ".3.tmp"};
  // The parent of this test process is still running, so a temporary with its id stays. The other
  // two are a backup, and a temporary of a different file.
  const std::string kept[] = {"settings.cfg." + std::to_string(getppid()) + ".0.tmp", "settings.cfg.bak", "other.cfg.tmp"};
  for (const auto& n : stale) std::ofstream(dir / n) << "half";
  for (const auto& n : kept) std::ofstream(dir / n) << "x";
  EXPECT_TRUE(AppSettings().save_settings((dir / "settings.cfg").string()));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  // settings.cfg plus the three kept files makes 4; a temporary left by the save itself would make
  // it 5.
  EXPECT_EQ(files, 1u + std::size(kept));
}

}  // namespace
}  // namespace flink
