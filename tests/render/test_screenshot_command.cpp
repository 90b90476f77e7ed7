// The screenshot command end to end: build/flink-dev writes a PNG of the yard whose top is sky
// and whose bottom is lawn.
#include "core/platform.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>

namespace flink {
namespace {

std::string dev_tool() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (self.parent_path().parent_path() / "flink-dev").string();
}

TEST(ScreenshotCommand, WritesAPictureOfTheYard) {
  std::string tool = dev_tool();
  if (tool.empty() || !file_exists(tool)) GTEST_SKIP() << "flink-dev is not built";
  std::string out = user_path("yard.png");
  // The GL driver's own leaks at exit are not the tool's: do not let a sanitizer build fail on them.
  std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=offscreen '" + tool + "' screenshot '" + out +
                    "' --size 160x90 --frames 2 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(out.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 90);
  auto row_mean = [&](int y0, int y1, int c) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) sum += px[(y * w + x) * 3 + c];
    return sum / ((y1 - y0) * w);
  };
  EXPECT_GT(row_mean(0, 3, 2), row_mean(0, 3, 0) + 40);          // blue sky
  EXPECT_GT(row_mean(h - 3, h, 1), row_mean(h - 3, h, 0) + 20);  // green lawn
  EXPECT_GT(row_mean(h - 3, h, 1), row_mean(h - 3, h, 2) + 20);
  stbi_image_free(px);
  // Bad arguments are refused with the usage line, not a crash.
  std::string bad = "'" + tool + "' screenshot --frames zero >/dev/null 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
}  // namespace flink
