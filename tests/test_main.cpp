// Every test binary runs with its own temporary per-user folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "flink-test-XXXXXX").string();
  if (char* dir = mkdtemp(tmpl.data())) setenv("FLINK_USER_DIR", dir, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
