// The validation layer the headset tests rely on is really in the loader's chain: a misuse
// of the API is reported, so a silent run means the game used OpenXR correctly.
#include "xr_test_support.h"

#include <openxr/openxr.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace flink {
namespace {

using namespace xrtest;

TEST(ValidationLayer, ReportsAMisuseOfTheApi) {
  const fs::path dir = scratch("validation");
  write_text(dir / "script.json", script(dir).dump());
  setenv("FLINK_XR_TEST_SCRIPT", (dir / "script.json").c_str(), 1);
  setenv("XR_RUNTIME_JSON", FLINK_XR_RUNTIME_JSON, 1);
  ASSERT_NE(std::getenv("XR_ENABLE_API_LAYERS"), nullptr) << "the test runs with the layer enabled";

  // The layer writes to standard output: catch it in a file while the misuse happens.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  std::FILE* sink = std::fopen((dir / "layer.txt").c_str(), "w");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), STDOUT_FILENO);

  XrInstanceCreateInfo ci{};
  ci.type = XR_TYPE_INSTANCE_CREATE_INFO;
  std::snprintf(ci.applicationInfo.applicationName, sizeof ci.applicationInfo.applicationName, "validation");
  ci.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  XrInstance instance = XR_NULL_HANDLE;
  const XrResult created = xrCreateInstance(&ci, &instance);
  XrResult misuse = XR_SUCCESS;
  if (XR_SUCCEEDED(created)) {
    XrSystemGetInfo wrong{};
    wrong.type = XR_TYPE_SESSION_CREATE_INFO;  // not the structure this call takes
    wrong.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    misuse = xrGetSystem(instance, &wrong, &system);
    xrDestroyInstance(instance);
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(sink);
  unsetenv("FLINK_XR_TEST_SCRIPT");

  ASSERT_TRUE(XR_SUCCEEDED(created));
  EXPECT_TRUE(XR_FAILED(misuse));
  EXPECT_NE(validation_messages(read_text(dir / "layer.txt")), "") << read_text(dir / "layer.txt");
}

}  // namespace
}  // namespace flink
