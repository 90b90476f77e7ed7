// settings.cfg as the game reads it at start-up: any bytes load without a crash, every number
// lands within its field's range (the file written back holds no NaN, infinity or wrapped
// value), the file read from disk gives the same settings as its text, and the text the game
// writes back reads as itself.
#include "app/app_settings.h"
#include "core/log.h"
#include "core/platform.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using namespace flink;

namespace {

bool finite_fields(const AppSettings& s) {
  for (double v : {s.sens_yaw, s.sens_climb, s.sens_pitch, s.sens_roll, s.dz_left_x, s.dz_left_y, s.dz_right_x,
                   s.dz_right_y, s.cam_follow_distance, s.cam_yaw_speed, s.mouse_sensitivity, s.fov_deg, s.master_volume})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogCapture quiet;  // per run: lines kept across runs would look like leaks and slow every run
  static const std::string path = (std::filesystem::path(user_dir()) / "fuzz-settings.cfg").string();
  const std::string text(reinterpret_cast<const char*>(data), size);

  AppSettings s;
  s.apply_text(text);
  FUZZ_CHECK(finite_fields(s));
  FUZZ_CHECK(s.stick_mode >= 1 && s.stick_mode <= 2);
  FUZZ_CHECK(s.master_volume >= 0.0 && s.master_volume <= 1.0);
  FUZZ_CHECK(s.key_bindings.size() == AppSettings::bindable_actions().size());

  const std::string written = s.to_text();
  AppSettings again;
  again.apply_text(written);
  FUZZ_CHECK(again.to_text() == written);

  // The same bytes as a file: what load_settings finds must be what the text gives.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  AppSettings loaded;
  FUZZ_CHECK(loaded.load_settings(path) == FileState::Read);
  FUZZ_CHECK(loaded.to_text() == written);
  return 0;
}
