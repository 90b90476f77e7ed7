/*
 * Translates OpenXR actions into plain controller values and aim poses. Setup runs once: the hands
 * are named, the actions made, bindings suggested, the set attached to the session and the aim
 * spaces created, each step needing the ones before it. After that each sync overwrites the stored
 * controls and poses, which the accessors hand out until the next sync or clear. Index 0 is the
 * left hand and index 1 the right in all the per-hand arrays.
 */
#include "xr/headset_input.h"

#include "core/log.h"

#include <cstdio>
#include <cstring>

namespace flink {

namespace {

// An empty path means that hand has no such input, and no binding is made for it.
std::vector<SuggestedBinding> per_hand(const std::string& action, const std::string& left, const std::string& right) {
  std::vector<SuggestedBinding> out;
  if (!left.empty()) out.push_back({action, "/user/hand/left/" + left});
  if (!right.empty()) out.push_back({action, "/user/hand/right/" + right});
  return out;
}

// Joins the groups into one list and appends the aim pose, grip pose and haptic output, which
// every profile here shares, so the callers list only buttons and sticks.
ProfileBindings profile(const std::string& name, const std::vector<std::vector<SuggestedBinding>>& groups) {
  ProfileBindings p{"/interaction_profiles/" + name, {}};
  for (const auto& g : groups) p.bindings.insert(p.bindings.end(), g.begin(), g.end());
  for (const auto& g : {per_hand("aim_pose", "input/aim/pose", "input/aim/pose"),
                        per_hand("grip_pose", "input/grip/pose", "input/grip/pose"),
                        per_hand("haptic", "output/haptic", "output/haptic")})
    p.bindings.insert(p.bindings.end(), g.begin(), g.end());
  return p;
}

std::vector<SuggestedBinding> both(const std::string& action, const std::string& path) { return per_hand(action, path, path); }

}  // namespace

// The table is built on the first call and then reused. Its action names must match those passed
// to _make, because create finds the handles by name. The simple controller binds nothing to
// "primary", which is the case check_sticks reports.
const std::vector<ProfileBindings>& suggested_bindings() {
  static const std::vector<ProfileBindings> all = {
      profile("oculus/touch_controller",
              {both("primary", "input/thumbstick"), both("primary_click", "input/thumbstick/click"),
               both("trigger_click", "input/trigger/value"), both("grip_click", "input/squeeze/value"),
               per_hand("ax_button", "input/x/click", "input/a/click"),
               per_hand("by_button", "input/y/click", "input/b/click")}),
      profile("valve/index_controller",
              {both("primary", "input/thumbstick"), both("primary_click", "input/thumbstick/click"),
               both("trigger_click", "input/trigger/click"), both("grip_click", "input/squeeze/value"),
               both("ax_button", "input/a/click"), both("by_button", "input/b/click")}),
      profile("htc/vive_controller",
              {both("primary", "input/trackpad"), both("primary_click", "input/trackpad/click"),
               both("trigger_click", "input/trigger/click"), both("grip_click", "input/squeeze/click"),
               both("by_button", "input/menu/click")}),
      profile("microsoft/motion_controller",
              {both("primary", "input/thumbstick"), both("primary_click", "input/thumbstick/click"),
               both("trigger_click", "input/trigger/value"), both("grip_click", "input/squeeze/click"),
               both("ax_button", "input/trackpad/click"), both("by_button", "input/menu/click")}),
      profile("khr/simple_controller", {both("trigger_click", "input/select/click"), both("by_button", "input/menu/click")}),
  };
  return all;
}

// The spaces were made from an action of the set, so they go first. Null handles are skipped,
// which lets this run after a create that stopped halfway.
HeadsetInput::~HeadsetInput() {
  for (XrSpace s : _aim_space)
    if (s != XR_NULL_HANDLE) xrDestroySpace(s);
  // Destroying the set destroys its actions.
  if (_set != XR_NULL_HANDLE) xrDestroyActionSet(_set);
}

// Makes one action and records it under its name for _action to find. On failure it writes `error`
// and returns a null handle; on success it leaves `error` alone, so an earlier failure is still
// visible after later calls.
XrAction HeadsetInput::_make(const char* name, const char* localized, XrActionType type, std::string& error) {
  XrActionCreateInfo info{};
  info.type = XR_TYPE_ACTION_CREATE_INFO;
  info.actionType = type;
  // Naming both hands here is what later allows one action to be read, located or pulsed for each
  // hand separately.
  info.countSubactionPaths = 2;
  info.subactionPaths = _hands.data();
  std::snprintf(info.actionName, sizeof info.actionName, "%s", name);
  std::snprintf(info.localizedActionName, sizeof info.localizedActionName, "%s", localized);
  XrAction a = XR_NULL_HANDLE;
  if (XR_FAILED(xrCreateAction(_set, &info, &a))) {
    error = std::string("cannot create the action ") + name;
    return XR_NULL_HANDLE;
  }
  _actions.emplace_back(name, a);
  return a;
}

// A linear search over the few recorded actions; an unknown name gives a null handle.
XrAction HeadsetInput::_action(const std::string& name) const {
  for (const auto& [n, a] : _actions)
    if (n == name) return a;
  return XR_NULL_HANDLE;
}

// Expects `error` to be empty on entry, since its content is what tells whether an action failed.
bool HeadsetInput::create(XrInstance instance, XrSession session, std::string& error) {
  _instance = instance;
  _session = session;
  // The hand paths come first because _make passes them to every action it creates.
  if (XR_FAILED(xrStringToPath(instance, "/user/hand/left", &_hands[0])) ||
      XR_FAILED(xrStringToPath(instance, "/user/hand/right", &_hands[1]))) {
    error = "cannot name the hands";
    return false;
  }
  XrActionSetCreateInfo set_info{};
  set_info.type = XR_TYPE_ACTION_SET_CREATE_INFO;
  std::snprintf(set_info.actionSetName, sizeof set_info.actionSetName, "flight");
  std::snprintf(set_info.localizedActionSetName, sizeof set_info.localizedActionSetName, "Flight");
  if (XR_FAILED(xrCreateActionSet(instance, &set_info, &_set))) {
    error = "cannot create the action set";
    return false;
  }
  _primary = _make("primary", "Stick", XR_ACTION_TYPE_VECTOR2F_INPUT, error);
  _primary_click = _make("primary_click", "Stick press", XR_ACTION_TYPE_BOOLEAN_INPUT, error);
  // The trigger and grip are boolean actions even where a profile binds them to an analogue value;
  // the runtime then applies its own threshold to decide pressed or not.
  _trigger = _make("trigger_click", "Trigger", XR_ACTION_TYPE_BOOLEAN_INPUT, error);
  _grip = _make("grip_click", "Grip", XR_ACTION_TYPE_BOOLEAN_INPUT, error);
  _ax = _make("ax_button", "A or X", XR_ACTION_TYPE_BOOLEAN_INPUT, error);
  _by = _make("by_button", "B or Y", XR_ACTION_TYPE_BOOLEAN_INPUT, error);
  _aim_pose = _make("aim_pose", "Aim", XR_ACTION_TYPE_POSE_INPUT, error);
  _grip_pose = _make("grip_pose", "Hand", XR_ACTION_TYPE_POSE_INPUT, error);
  _haptic = _make("haptic", "Rumble", XR_ACTION_TYPE_VIBRATION_OUTPUT, error);
  // One test covers all the actions made above.
  if (!error.empty()) return false;

  // Suggestions must precede the attachment below: OpenXR refuses new ones once a set is attached
  // to the session.
  for (const ProfileBindings& p : suggested_bindings()) {
    XrPath profile_path = XR_NULL_PATH;
    if (XR_FAILED(xrStringToPath(instance, p.profile.c_str(), &profile_path))) continue;
    std::vector<XrActionSuggestedBinding> b;
    for (const SuggestedBinding& s : p.bindings) {
      XrPath path = XR_NULL_PATH;
      // A path the runtime cannot turn into a handle costs only that one binding.
      if (XR_FAILED(xrStringToPath(instance, s.path.c_str(), &path))) continue;
      b.push_back({_action(s.action), path});
    }
    XrInteractionProfileSuggestedBinding info{};
    info.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
    info.interactionProfile = profile_path;
    info.countSuggestedBindings = static_cast<uint32_t>(b.size());
    info.suggestedBindings = b.data();
    // A runtime that does not know a profile refuses it; the others still apply.
    xrSuggestInteractionProfileBindings(instance, &info);
  }

  // Attaching freezes the set, so any new action has to be created above this point.
  XrSessionActionSetsAttachInfo attach{};
  attach.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
  attach.countActionSets = 1;
  attach.actionSets = &_set;
  if (XR_FAILED(xrAttachSessionActionSets(session, &attach))) {
    error = "cannot attach the action set";
    return false;
  }
  for (int h = 0; h < 2; ++h) {
    XrActionSpaceCreateInfo si{};
    si.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
    si.action = _aim_pose;
    si.subactionPath = _hands[h];
    // The zeroed pose has no valid rotation; w = 1 makes it the identity, so the space sits
    // exactly on the aim pose.
    si.poseInActionSpace.orientation.w = 1.0f;
    if (XR_FAILED(xrCreateActionSpace(session, &si, &_aim_space[h]))) {
      error = "cannot create the aim spaces";
      return false;
    }
  }
  return true;
}

// Asks how many sources feed "primary", with a capacity of 0 so that only the count comes back,
// and whether either hand has a profile at all.
void HeadsetInput::check_sticks() {
  XrBoundSourcesForActionEnumerateInfo info{};
  info.type = XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO;
  info.action = _primary;
  uint32_t n = 0;
  if (XR_FAILED(xrEnumerateBoundSourcesForAction(_session, &info, 0, &n, nullptr))) return;
  XrInteractionProfileState state{};
  state.type = XR_TYPE_INTERACTION_PROFILE_STATE;
  bool any_profile = false;
  for (XrPath hand : _hands)
    if (XR_SUCCEEDED(xrGetCurrentInteractionProfile(_session, hand, &state)))
      any_profile = any_profile || state.interactionProfile != XR_NULL_PATH;
  // With no profile known yet, a count of 0 says nothing about the sticks. Clearing the flag lets
  // the message appear again if a controller without sticks is picked up later.
  if (n > 0 || !any_profile) {
    _told_no_sticks = false;
    return;
  }
  if (_told_no_sticks) return;
  _told_no_sticks = true;
  log_line("[xr] the controllers have no sticks: flying needs controllers with thumbsticks or trackpads");
}

void HeadsetInput::clear() {
  _controls = ControllerState{};
  _aim = {};
}

// Updates the set, then reads each hand's stick, buttons and aim pose. A failed sync leaves no old
// input behind, so a button held when focus was lost does not stay pressed.
void HeadsetInput::sync(XrSpace base, XrTime time) {
  XrActiveActionSet active{_set, XR_NULL_PATH};
  XrActionsSyncInfo info{};
  info.type = XR_TYPE_ACTIONS_SYNC_INFO;
  info.countActiveActionSets = 1;
  info.activeActionSets = &active;
  // Out of focus the runtime answers XR_SESSION_NOT_FOCUSED and every input reads inactive.
  if (xrSyncActions(_session, &info) != XR_SUCCESS) {
    clear();
    return;
  }
  // Returns the button state and raises `active_out` when the input is live. It never lowers the
  // flag, so a hand counts as active if its stick or any one of its buttons is bound.
  auto get_bool = [&](XrAction a, int h, bool& active_out) {
    XrActionStateGetInfo gi{};
    gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
    gi.action = a;
    gi.subactionPath = _hands[h];
    XrActionStateBoolean st{};
    st.type = XR_TYPE_ACTION_STATE_BOOLEAN;
    if (XR_FAILED(xrGetActionStateBoolean(_session, &gi, &st)) || !st.isActive) return false;
    active_out = true;
    return st.currentState == XR_TRUE;
  };
  for (int h = 0; h < 2; ++h) {
    HandControls& c = h == 0 ? _controls.left : _controls.right;
    // Starting from defaults makes inputs that are inactive this time read as released and
    // centred.
    c = HandControls{};
    XrActionStateGetInfo gi{};
    gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
    gi.action = _primary;
    gi.subactionPath = _hands[h];
    XrActionStateVector2f v{};
    v.type = XR_TYPE_ACTION_STATE_VECTOR2F;
    if (XR_SUCCEEDED(xrGetActionStateVector2f(_session, &gi, &v)) && v.isActive) {
      c.active = true;
      c.stick = Vec2(clampd(v.currentState.x, -1.0, 1.0), clampd(v.currentState.y, -1.0, 1.0));
    }
    c.stick_click = get_bool(_primary_click, h, c.active);
    c.trigger_click = get_bool(_trigger, h, c.active);
    c.grip_click = get_bool(_grip, h, c.active);
    c.ax_button = get_bool(_ax, h, c.active);
    c.by_button = get_bool(_by, h, c.active);

    // Emptied first, so a hand that loses tracking has no pose rather than its last one.
    _aim[h].reset();
    XrSpaceLocation loc{};
    loc.type = XR_TYPE_SPACE_LOCATION;
    // Both bits are required: a rotation without a position, or the reverse, gives no pose.
    const XrSpaceLocationFlags need = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    if (XR_SUCCEEDED(xrLocateSpace(_aim_space[h], base, time, &loc)) && (loc.locationFlags & need) == need)
      _aim[h] = transform_from_xr(loc.pose);
  }
}

void HeadsetInput::pulse(Hand hand, double amplitude, double duration_s) {
  if (_haptic == XR_NULL_HANDLE) return;
  XrHapticVibration v{};
  v.type = XR_TYPE_HAPTIC_VIBRATION;
  v.amplitude = static_cast<float>(clampd(amplitude, 0.0, 1.0));
  // OpenXR counts durations in nanoseconds: 0.25 s becomes 250000000. Negative durations become 0.
  v.duration = static_cast<XrDuration>(std::max(duration_s, 0.0) * 1e9);
  v.frequency = XR_FREQUENCY_UNSPECIFIED;
  XrHapticActionInfo info{};
  info.type = XR_TYPE_HAPTIC_ACTION_INFO;
  info.action = _haptic;
  info.subactionPath = _hands[hand == Hand::LEFT ? 0 : 1];
  xrApplyHapticFeedback(_session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&v));
}

}  // namespace flink
