// What the test runtime saw, for the tests to read: every frame submitted, every haptic pulse,
// the session states it sent and the refresh-rate requests, written as one JSON file.
#pragma once

#include <string>
#include <vector>

namespace xrt {

struct FrameRecord {
  long index = 0;
  double time_s = 0.0;  // display time since the session began
  int layers = 0;
  int views = 0;
  double lead_s = 0.0;  // display time minus the wake-up of the wait that gave the frame
};

struct PulseRecord {
  double time_s = 0.0;
  std::string hand;
  double amplitude = 0.0;
  double duration_s = 0.0;
  double frequency = 0.0;
};

struct RunLog {
  std::vector<FrameRecord> frames;
  std::vector<PulseRecord> haptics;
  std::vector<std::string> states;  // session states sent, in order
  std::vector<float> refresh_requests;
  float refresh_rate = 0.0f;
  std::string saved_eye;  // the PNG written, if any
  std::vector<std::string> errors;  // calls the runtime refused, with the reason

  // Writes the log to `path` (nothing when empty); false when it cannot be written.
  bool write(const std::string& path) const;
};

}  // namespace xrt
