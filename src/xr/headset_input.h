// The headset's controllers as the rig reads them: one action set with the actions for both
// hands ("primary" sticks and their clicks, "trigger_click", "grip_click", "ax_button",
// "by_button", the aim and grip poses and the "haptic" outputs), bindings suggested for the
// standard controller profiles as far as each one's buttons allow, and haptic pulses.
#pragma once

#include "xr/controller_state.h"
#include "xr/openxr_platform.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace flink {

// One suggested binding: an action's name and the full input or output path.
struct SuggestedBinding {
  std::string action;
  std::string path;
};
struct ProfileBindings {
  std::string profile;
  std::vector<SuggestedBinding> bindings;
};

// The profiles and bindings suggested to the runtime: Oculus Touch, Valve Index, HTC Vive,
// Microsoft's motion controller and the Khronos simple controller.
const std::vector<ProfileBindings>& suggested_bindings();

class HeadsetInput {
 public:
  HeadsetInput() = default;
  ~HeadsetInput();
  HeadsetInput(const HeadsetInput&) = delete;
  HeadsetInput& operator=(const HeadsetInput&) = delete;

  // Actions, bindings, attachment to `session` and the pose spaces. A profile the runtime
  // refuses is skipped; false with `error` only when the actions themselves cannot be made.
  bool create(XrInstance instance, XrSession session, std::string& error);
  // Reads every action for the frame shown at `time`, poses in `base`.
  void sync(XrSpace base, XrTime time);
  // Inputs read nothing while the session is out of focus.
  void clear();
  // After the runtime changed the controllers' profile: one console line when the sticks are
  // bound to nothing (a select-and-menu controller cannot fly the bird).
  void check_sticks();

  const ControllerState& controls() const { return _controls; }
  // Aim poses in the base space of the last sync, when tracked.
  const std::optional<Transform>& aim(Hand h) const { return _aim[h == Hand::LEFT ? 0 : 1]; }
  // A pulse on one controller: amplitude 0..1, the runtime's default frequency.
  void pulse(Hand h, double amplitude, double duration_s);

 private:
  XrAction _make(const char* name, const char* localized, XrActionType type, std::string& error);
  XrAction _action(const std::string& name) const;

  XrInstance _instance = XR_NULL_HANDLE;
  XrSession _session = XR_NULL_HANDLE;
  XrActionSet _set = XR_NULL_HANDLE;
  std::vector<std::pair<std::string, XrAction>> _actions;
  XrAction _primary = XR_NULL_HANDLE, _primary_click = XR_NULL_HANDLE, _trigger = XR_NULL_HANDLE,
           _grip = XR_NULL_HANDLE, _ax = XR_NULL_HANDLE, _by = XR_NULL_HANDLE, _aim_pose = XR_NULL_HANDLE,
           _grip_pose = XR_NULL_HANDLE, _haptic = XR_NULL_HANDLE;
  std::array<XrPath, 2> _hands{XR_NULL_PATH, XR_NULL_PATH};
  std::array<XrSpace, 2> _aim_space{XR_NULL_HANDLE, XR_NULL_HANDLE};
  bool _told_no_sticks = false;
  ControllerState _controls;
  std::array<std::optional<Transform>, 2> _aim;
};

}  // namespace flink
