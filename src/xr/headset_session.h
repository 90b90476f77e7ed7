// Headset play through the system's OpenXR loader: the instance and the head-mounted system,
// a session on the GL context that is current when it starts (Xlib/GLX), the play space,
// one swapchain per eye, the frame loop, the controllers and the session's life. Quitting
// from the headset or a lost runtime shows up as the status, for start-up to leave headset
// play. Main thread only; no OpenXR types in this header.
#pragma once

#include "xr/controller_state.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace flink {

struct HeadsetEye {
  Transform pose;  // in the play space
  double angle_left = 0, angle_right = 0, angle_up = 0, angle_down = 0;  // radians
};

// One frame as the runtime predicts it.
struct HeadsetFrame {
  double delta_s = 0.0;  // display time since the previous frame
  bool should_render = false;
  bool head_valid = false;
  Transform head;  // the headset in the play space
  bool eyes_valid = false;
  std::array<HeadsetEye, 2> eyes;  // left, right
};

enum class HeadsetStatus {
  WAITING,  // the session is not running (not ready yet, or paused by the runtime)
  RUNNING,  // frames flow
  EXITING,  // the runtime asks the program to quit
  LOST,     // the runtime or the headset is gone
};

class HeadsetSession {
 public:
  static constexpr float WANTED_REFRESH_HZ = 90.0f;

  // Starts headset play on the current GLX context; null with `error` when there is no
  // runtime, no headset, or any step fails (everything made so far is undone).
  static std::unique_ptr<HeadsetSession> start(std::string& error);
  ~HeadsetSession();
  HeadsetSession(const HeadsetSession&) = delete;
  HeadsetSession& operator=(const HeadsetSession&) = delete;

  // The refresh rate the runtime reports, 0 when it cannot tell. 90 Hz is asked for when the
  // headset offers exactly that rate.
  float refresh_rate() const;

  // Handles the runtime's events (the session's states, refresh changes).
  HeadsetStatus poll_events();
  HeadsetStatus status() const;

  // Waits for the next frame and begins it; empty when no frame can be had now.
  std::optional<HeadsetFrame> begin_frame();
  // The swapchain image size of each eye.
  int eye_width() const;
  int eye_height() const;
  // The GL texture to draw `eye` (0 left, 1 right) into this frame, or 0.
  unsigned acquire_eye(int eye);
  void release_eye(int eye);
  // Ends the frame begun last: the projection layer of both eyes when both were drawn.
  void end_frame();

  const ControllerState& controls() const;
  // The aim pose of a controller in the play space, when tracked.
  std::optional<Transform> hand_pose(Hand hand) const;
  void pulse(Hand hand, double amplitude, double duration_s);

  // Ends a running session the polite way (asks the runtime, waits briefly for it).
  void shutdown();

 private:
  HeadsetSession();
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// A refresh rate as text: "90", "72.5"; "unknown" for 0.
std::string refresh_rate_text(float hz);

}  // namespace flink
