#include "app/app_settings.h"
#include "core/platform.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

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
    "\n[keys]\n\n"
    "fly_forward=W\nfly_back=S\nfly_left=A\nfly_right=D\nyaw_left=Q\nyaw_right=E\nfly_up=R,Space\n"
    "fly_down=F,Left Shift,Right Shift\nbird_eat=X\nbird_grab=G\nbird_grab_latch=V\nmode_toggle=Tab\n"
    "bird_chirp=C\nscoreboard=B\ncontrols_help=F1\n";

TEST(AppSettings, DefaultsSaveAsTheExactText) {
  std::string path = user_path("defaults.cfg");
  AppSettings().save_settings(path);
  EXPECT_EQ(read_file(path).value_or(""), DEFAULT_TEXT);
}

TEST(AppSettings, MissingOrGarbageFileKeepsDefaults) {
  AppSettings s;
  s.load_settings(user_path("does-not-exist.cfg"));
  EXPECT_EQ(s.to_text(), DEFAULT_TEXT);
  s.apply_text("\x01\x02 [[[ nonsense = = \n=\n[input\nstick_mode\n");
  EXPECT_EQ(s.to_text(), DEFAULT_TEXT);
}

TEST(AppSettings, LoadsSectionsKeysAndConvertsNumbers) {
  struct Case {
    const char* text;
    std::function<bool(const AppSettings&)> check;
  };
  const Case cases[] = {
      {"[visuals]\nhit_flash=false\n", [](const AppSettings& s) { return !s.fx_hit_flash && s.fx_aura_halo && s.stick_mode == 2; }},
      {"[input]\nstick_mode=1.0\n", [](const AppSettings& s) { return s.stick_mode == 1; }},
      {"[input]\nstick_mode=-1.7\n", [](const AppSettings& s) { return s.stick_mode == -1; }},
      {"[input]\nsens_yaw=3\n", [](const AppSettings& s) { return s.sens_yaw == 3.0; }},
      {"[input]\nsens_yaw=fast\n", [](const AppSettings& s) { return s.sens_yaw == 1.5; }},
      {"[input]\ninvert_pitch=1\n", [](const AppSettings& s) { return !s.invert_pitch; }},
      {"[debug]\nperch_markers = true\n", [](const AppSettings& s) { return s.debug_perch_markers; }},
      {"hit_flash=false\n[hud]\nhit_flash=false\n", [](const AppSettings& s) { return s.fx_hit_flash; }},
      {"[comfort]\r\ncam_yaw_speed=6.5\r\n; comment\r\n", [](const AppSettings& s) { return s.cam_yaw_speed == 6.5; }},
      {"[keys]\nbird_eat = Z\nnot_an_action=K\n[desktop]\nfov=90\n",
       [](const AppSettings& s) {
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
  const Case cases[] = {{12.0, "12.0"}, {20.0, "20.0"}, {100.0, "100.0"}, {0.1, "0.1"},
                        {1e-7, "0.0000001"}, {-2.5, "-2.5"}, {1e20, "100000000000000000000.0"}};
  for (const Case& c : cases) {
    AppSettings s;
    s.cam_yaw_speed = c.value;
    EXPECT_NE(s.to_text().find(std::string("\ncam_yaw_speed=") + c.text + "\n"), std::string::npos) << c.text;
  }
}

TEST(AppSettings, SaveThenLoadRoundTrips) {
  AppSettings a;
  a.stick_mode = 1;
  a.sens_roll = 0.1 + 0.2;  // not exactly 0.3
  a.cam_follow_distance = 1e-7;
  a.debug_perch_markers = true;
  std::string path = user_path("round.cfg");
  a.save_settings(path);
  AppSettings b;
  b.load_settings(path);
  EXPECT_EQ(b.to_text(), a.to_text());
  EXPECT_EQ(b.sens_roll, a.sens_roll);
  EXPECT_EQ(b.cam_follow_distance, a.cam_follow_distance);
}

}  // namespace
}  // namespace flink
