// Every test binary runs with its own temporary per-user folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Mesa's software rasterizer keeps a few buffers past context teardown; they are the
// driver's, not ours, and the leak checker of the sanitizer runs would otherwise fail on them.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\nleak:libgallium\n"; }

int main(int argc, char** argv) {
  // Pictures render without a display; no XR runtime is expected.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("XR_LOADER_DEBUG", "none", 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "flink-test-XXXXXX").string();
  if (char* dir = mkdtemp(tmpl.data())) setenv("FLINK_USER_DIR", dir, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
