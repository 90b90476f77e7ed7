// Permission cases mean nothing to root, which reads every file, and the tests run as root in
// CI. A test that starts with FLINK_RUN_UNPRIVILEGED() runs its body directly when the process
// is not root; as root it runs this same test again as the user "nobody" through setpriv and
// passes or fails with that run.
#pragma once

#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace flink::testing {

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// True when the caller should return: the test already ran (or was skipped) as nobody.
inline bool rerun_unprivileged() {
  if (geteuid() != 0) return false;
  if (access(SETPRIV, X_OK) != 0) {
    ADD_FAILURE() << "root reads every file and setpriv is missing (util-linux): cannot run as another user";
    return true;
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // The inner run makes its own per-user folder under the world-writable temp folder.
  ChildProcess run({SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--", exe, "--gtest_filter=" + filter,
                    "--gtest_brief=1"},
                   {"FLINK_USER_DIR="});
  const int code = run.wait_exit(120000);
  EXPECT_EQ(code, 0) << "as nobody:\n" << run.output();
  return true;
}

}  // namespace flink::testing

#define FLINK_RUN_UNPRIVILEGED()                       \
  do {                                                 \
    if (::flink::testing::rerun_unprivileged()) return; \
  } while (0)
