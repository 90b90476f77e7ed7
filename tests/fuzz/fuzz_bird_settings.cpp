// Birds under random match settings and random pilots stay finite, keep their meters in range
// and let go of every flag in time (see bird_settings_check.h).
#include "bird_settings_check.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = flink::settings_check::run(data, size);
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  FUZZ_CHECK(failure.empty());
  return 0;
}
