// The test runtime held to OpenXR 1.0 on its own, without the loader in between: the library
// is opened as the loader would open it and every call goes to the runtime's own functions,
// so what is checked is the runtime and not the loader's checks in front of it.
#include "xr_test_support.h"

#include "xr/openxr_platform.h"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

// The loader's handshake records, as the OpenXR registry defines them.
extern "C" {
// Both records cross a dlsym boundary, so the compiler can't check them against the runtime: field
// order and widths must match what the library was built with, and structSize tells it how large
// the caller's record is.
struct NegotiateLoaderInfo {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};
// The caller fills in the first three fields. The runtime writes the last three, and
// getInstanceProcAddr is the one the tests live on.
struct NegotiateRuntimeRequest {
  int structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};
}

namespace flink {
namespace {

using namespace xrtest;

// Every function of the OpenXR 1.0 core.
const char* const CORE_FUNCTIONS[] = {
    "xrGetInstanceProcAddr", "xrEnumerateApiLayerProperties", "xrEnumerateInstanceExtensionProperties",
    "xrCreateInstance", "xrDestroyInstance", "xrGetInstanceProperties", "xrPollEvent", "xrResultToString",
    "xrStructureTypeToString", "xrGetSystem", "xrGetSystemProperties", "xrEnumerateEnvironmentBlendModes",
    "xrCreateSession", "xrDestroySession", "xrEnumerateReferenceSpaces", "xrCreateReferenceSpace",
    "xrGetReferenceSpaceBoundsRect", "xrCreateActionSpace", "xrLocateSpace", "xrDestroySpace",
    "xrEnumerateViewConfigurations", "xrGetViewConfigurationProperties", "xrEnumerateViewConfigurationViews",
    "xrEnumerateSwapchainFormats", "xrCreateSwapchain", "xrDestroySwapchain", "xrEnumerateSwapchainImages",
    "xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage", "xrBeginSession",
    "xrEndSession", "xrRequestExitSession", "xrWaitFrame", "xrBeginFrame", "xrEndFrame", "xrLocateViews",
    "xrStringToPath", "xrPathToString", "xrCreateActionSet", "xrDestroyActionSet", "xrCreateAction",
    "xrDestroyAction", "xrSuggestInteractionProfileBindings", "xrAttachSessionActionSets",
    "xrGetCurrentInteractionProfile", "xrGetActionStateBoolean", "xrGetActionStateFloat",
    "xrGetActionStateVector2f", "xrGetActionStatePose", "xrSyncActions", "xrEnumerateBoundSourcesForAction",
    "xrGetInputSourceLocalizedName", "xrApplyHapticFeedback", "xrStopHapticFeedback",
};

// Loads and negotiates once per process, on the first call, and keeps the outcome in a static. A
// failed dlopen, dlsym or negotiation gives null, and that null is kept as well, so SetUp fails in
// every later test too. The library is never closed, which keeps the function pointers valid.
PFN_xrGetInstanceProcAddr runtime_gipa() {
  static PFN_xrGetInstanceProcAddr gipa = [] () -> PFN_xrGetInstanceProcAddr {
    // RTLD_LOCAL keeps the runtime's symbols out of global lookup, so its functions are reached
    // only through pointers asked for here.
    void* lib = dlopen(FLINK_XR_RUNTIME_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    using Negotiate = XrResult (*)(const NegotiateLoaderInfo*, NegotiateRuntimeRequest*);
    auto negotiate = reinterpret_cast<Negotiate>(dlsym(lib, "xrNegotiateLoaderRuntimeInterface"));
    if (!negotiate) return nullptr;
    // Offers interface version 1 alone and an API range from 1.0.0 up to minor 0xffff, so a
    // runtime reporting 1.0 with any patch number still falls inside it.
    NegotiateLoaderInfo info{1, 1, sizeof(NegotiateLoaderInfo), 1, 1, XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(1, 0xffff, 0)};
    NegotiateRuntimeRequest req{3, 1, sizeof(NegotiateRuntimeRequest), 0, 0, nullptr};
    return negotiate(&info, &req) == XR_SUCCESS ? req.getInstanceProcAddr : nullptr;
  }();
  return gipa;
}

// The runtime's functions by name, and an instance (with a session on the shared window's
// context when asked) that is torn down at the end unless the test already did.
class RuntimeApi : public ::testing::Test {
 protected:
  // Looks the name up anew on each call with the current `instance`. While that is null only the
  // functions usable before an instance resolve, which is how xrCreateInstance is reached. The
  // lookup's result isn't checked, so the name must be one that resolves in the present state.
  template <class F>
  F fn(const char* name) {
    PFN_xrVoidFunction f = nullptr;
    runtime_gipa()(instance, name, &f);
    return reinterpret_cast<F>(f);
  }
// Takes the pointer type and the looked-up string from one token, so they can't disagree:
// XRT(xrGetSystem) becomes fn<PFN_xrGetSystem>("xrGetSystem").
#define XRT(name) fn<PFN_##name>(#name)

  // The assertion is fatal, so the test body is skipped when there is no runtime. TearDown still
  // runs, finds a null instance and destroys nothing.
  void SetUp() override {
    ASSERT_NE(runtime_gipa(), nullptr) << "cannot open " << FLINK_XR_RUNTIME_LIB;
    // The folder is named after the test and emptied first, so a log read later can't be left over
    // from an earlier run.
    dir = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A fresh instance with `extra` in its script.
  void make_instance(json extra = json::object()) {
    // The script file and the variable naming it must both be in place before xrCreateInstance is
    // called below.
    write_text(dir / "script.json", script(dir, extra).dump());
    setenv("FLINK_XR_TEST_SCRIPT", (dir / "script.json").c_str(), 1);
    XrInstanceCreateInfo ci{XR_TYPE_INSTANCE_CREATE_INFO};
    std::snprintf(ci.applicationInfo.applicationName, sizeof ci.applicationInfo.applicationName, "runtime-api");
    ci.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    // Without this extension enabled, xrGetOpenGLGraphicsRequirementsKHR would not resolve in
    // make_session.
    const char* ext[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    ci.enabledExtensionCount = 1;
    ci.enabledExtensionNames = ext;
    ASSERT_EQ(XRT(xrCreateInstance)(&ci, &instance), XR_SUCCESS);
    XrSystemGetInfo si{XR_TYPE_SYSTEM_GET_INFO};
    si.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    ASSERT_EQ(XRT(xrGetSystem)(instance, &si, &system), XR_SUCCESS);
  }

  // Leaves the session created but not begun. A test that wants frames must call pump() next,
  // which begins it on READY.
  void make_session(json extra = json::object()) {
    make_instance(extra);
    // More than a null check: shared_window() also makes its GLX context current, and the
    // glXGetCurrent calls below read the display, context and drawable from that state.
    ASSERT_NE(shared_window(), nullptr);
    XrGraphicsRequirementsOpenGLKHR req{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    // OpenXR demands this query before xrCreateSession and refuses the session without it, even
    // though the versions returned aren't used here.
    ASSERT_EQ(XRT(xrGetOpenGLGraphicsRequirementsKHR)(instance, system, &req), XR_SUCCESS);
    XrGraphicsBindingOpenGLXlibKHR glx{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    glx.xDisplay = glXGetCurrentDisplay();
    glx.glxContext = glXGetCurrentContext();
    glx.glxDrawable = glXGetCurrentDrawable();
    // The GLX binding travels in the `next` chain. The 0 is the create flags.
    XrSessionCreateInfo sci{XR_TYPE_SESSION_CREATE_INFO, &glx, 0, system};
    ASSERT_EQ(XRT(xrCreateSession)(instance, &sci, &session), XR_SUCCESS);
  }

  // Checks only that the text is well formed and can be interned. A path no device has, such as an
  // unknown profile, still succeeds here and is refused later by suggest(). On failure the null
  // path is returned and the test goes on.
  XrPath path(const char* text) {
    XrPath p = XR_NULL_PATH;
    EXPECT_EQ(XRT(xrStringToPath)(instance, text, &p), XR_SUCCESS) << text;
    return p;
  }

  // The one name serves as both the identifier and the localized name. OpenXR wants each unique
  // within an instance, so a test with two sets must name them differently.
  XrActionSet make_set(const char* name) {
    XrActionSetCreateInfo ci{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::snprintf(ci.actionSetName, sizeof ci.actionSetName, "%s", name);
    std::snprintf(ci.localizedActionSetName, sizeof ci.localizedActionSetName, "%s", name);
    XrActionSet set = XR_NULL_HANDLE;
    EXPECT_EQ(XRT(xrCreateActionSet)(instance, &ci, &set), XR_SUCCESS);
    return set;
  }

  // Every action is declared for both hands, whatever its type. That lets action_space() pick
  // either hand, since an action space may only name a subaction path its action was created with.
  XrAction make_action(XrActionSet set, const char* name, XrActionType type) {
    XrPath hands[] = {path("/user/hand/left"), path("/user/hand/right")};
    XrActionCreateInfo ci{XR_TYPE_ACTION_CREATE_INFO};
    std::snprintf(ci.actionName, sizeof ci.actionName, "%s", name);
    std::snprintf(ci.localizedActionName, sizeof ci.localizedActionName, "%s", name);
    ci.actionType = type;
    ci.countSubactionPaths = 2;
    ci.subactionPaths = hands;
    XrAction a = XR_NULL_HANDLE;
    EXPECT_EQ(XRT(xrCreateAction)(set, &ci, &a), XR_SUCCESS);
    return a;
  }

  // Hands the result back instead of asserting, because refusals are part of what the tests look
  // for. An empty component or unknown profile passes through unchanged.
  XrResult suggest(const char* profile, const std::vector<std::pair<XrAction, const char*>>& bindings) {
    std::vector<XrActionSuggestedBinding> b;
    for (const auto& [a, p] : bindings) b.push_back({a, path(p)});
    XrInteractionProfileSuggestedBinding info{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    info.interactionProfile = path(profile);
    info.countSuggestedBindings = static_cast<uint32_t>(b.size());
    info.suggestedBindings = b.data();
    return XRT(xrSuggestInteractionProfileBindings)(instance, &info);
  }

  // OpenXR allows one attachment per session and freezes bindings with it, so suggest() must come
  // first and all the wanted sets must go in at once. This helper passes exactly one.
  void attach(XrActionSet set) {
    XrSessionActionSetsAttachInfo info{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO, nullptr, 1, &set};
    ASSERT_EQ(XRT(xrAttachSessionActionSets)(session, &info), XR_SUCCESS);
  }

  // The pose is the identity: orientation is stored x, y, z, w, so the 1 is w. A zero-filled pose
  // would have no valid rotation.
  XrSpace reference_space(XrReferenceSpaceType type) {
    XrReferenceSpaceCreateInfo ci{XR_TYPE_REFERENCE_SPACE_CREATE_INFO, nullptr, type, {{0, 0, 0, 1}, {0, 0, 0}}};
    XrSpace s = XR_NULL_HANDLE;
    EXPECT_EQ(XRT(xrCreateReferenceSpace)(session, &ci, &s), XR_SUCCESS);
    return s;
  }

  // Returns the result and writes the handle through `out`, so that a caller can expect a refusal
  // as easily as a success.
  XrResult action_space(XrAction pose, const char* hand, XrSpace& out) {
    XrActionSpaceCreateInfo ci{XR_TYPE_ACTION_SPACE_CREATE_INFO, nullptr, pose, path(hand), {{0, 0, 0, 1}, {0, 0, 0}}};
    return XRT(xrCreateActionSpace)(session, &ci, &out);
  }

  // The 64 by 64 size has to cover the image rectangles that layers name; the end-frame test uses
  // the full {0, 0} to {64, 64}.
  XrSwapchain swapchain() {
    XrSwapchainCreateInfo ci{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    ci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
    ci.format = GL_RGBA8;
    ci.sampleCount = ci.faceCount = ci.arraySize = ci.mipCount = 1;
    ci.width = ci.height = 64;
    XrSwapchain sc = XR_NULL_HANDLE;
    EXPECT_EQ(XRT(xrCreateSwapchain)(session, &ci, &sc), XR_SUCCESS);
    return sc;
  }

  // Handles events as an application does: begins on READY, ends on STOPPING. The states seen.
  std::vector<XrSessionState> pump() {
    std::vector<XrSessionState> seen;
    for (;;) {
      // A new buffer each round, because the runtime overwrites `type` with the event's own and
      // the next poll needs it set back to the buffer type.
      XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
      // Anything but XR_SUCCESS ends the loop: normally XR_EVENT_UNAVAILABLE for an empty queue,
      // but also an error such as a lost instance. Other kinds of event are dropped, so a test
      // that needs one must poll for itself.
      if (XRT(xrPollEvent)(instance, &ev) != XR_SUCCESS) break;
      if (ev.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) continue;
      const XrSessionState s = reinterpret_cast<XrEventDataSessionStateChanged&>(ev).state;
      seen.push_back(s);
      // Beginning inside the loop lets the states that follow be collected in the same call: a
      // first pump can return IDLE, READY, SYNCHRONIZED, VISIBLE and FOCUSED together.
      if (s == XR_SESSION_STATE_READY) {
        XrSessionBeginInfo bi{XR_TYPE_SESSION_BEGIN_INFO, nullptr, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
        EXPECT_EQ(XRT(xrBeginSession)(session, &bi), XR_SUCCESS);
        running = true;
      }
      // Ending here lets the session move on to IDLE. Clearing `running` tells the test not to
      // call frame() until the next READY.
      if (s == XR_SESSION_STATE_STOPPING) {
        EXPECT_EQ(XRT(xrEndSession)(session), XR_SUCCESS);
        running = false;
      }
    }
    return seen;
  }

  // One frame: wait, begin, then `draw` may touch swapchains; ends with `layers`.
  XrResult frame(const std::function<void(XrFrameState&)>& draw, const XrCompositionLayerBaseHeader* layer) {
    XrFrameState fs{XR_TYPE_FRAME_STATE};
    // The first result other than XR_SUCCESS is returned at once. That includes the success code
    // XR_FRAME_DISCARDED from xrBeginFrame, so a frame left open earlier shows up as a failure.
    if (XrResult r = XRT(xrWaitFrame)(session, nullptr, &fs); r != XR_SUCCESS) return r;
    if (XrResult r = XRT(xrBeginFrame)(session, nullptr); r != XR_SUCCESS) return r;
    // Runs between begin and end, before the layer is handed over, so it can change what the layer
    // points to as well as the swapchains.
    if (draw) draw(fs);
    // The address of the parameter itself serves as a one-element layer array. With no layer the
    // count is 0 and the array null.
    XrFrameEndInfo ei{XR_TYPE_FRAME_END_INFO, nullptr, fs.predictedDisplayTime, XR_ENVIRONMENT_BLEND_MODE_OPAQUE,
                      layer ? 1u : 0u, layer ? &layer : nullptr};
    return XRT(xrEndFrame)(session, &ei);
  }

  // Takes an image through acquire, wait and release without drawing, so the index goes unused.
  // With `release` false the image stays held and the caller must release it before calling this
  // again for the same swapchain.
  void render(XrSwapchain sc, bool release = true) {
    uint32_t index = 0;
    ASSERT_EQ(XRT(xrAcquireSwapchainImage)(sc, nullptr, &index), XR_SUCCESS);
    XrSwapchainImageWaitInfo wi{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO, nullptr, XR_INFINITE_DURATION};
    ASSERT_EQ(XRT(xrWaitSwapchainImage)(sc, &wi), XR_SUCCESS);
    if (release) {
      ASSERT_EQ(XRT(xrReleaseSwapchainImage)(sc, nullptr), XR_SUCCESS);
    }
  }

  // Destroying the instance takes its session, spaces, swapchains and action sets along, so tests
  // needn't destroy them. A test that destroys the instance itself must set the handle to null, or
  // it would be destroyed twice.
  void TearDown() override {
    if (instance != XR_NULL_HANDLE) XRT(xrDestroyInstance)(instance);
    // The environment belongs to the whole process, so the script's path would otherwise carry
    // over into the next test.
    unsetenv("FLINK_XR_TEST_SCRIPT");
  }

  fs::path dir;
  // Also the key for fn(): null means that only the functions available before an instance can be
  // looked up.
  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  // Kept by pump() alone: true from xrBeginSession to xrEndSession, the span in which frame() may
  // be called.
  bool running = false;
};

TEST_F(RuntimeApi, ResolvesEveryCoreFunction) {
  // Before an instance only the functions that make one resolve.
  for (const char* name : CORE_FUNCTIONS) {
    // Declared inside the loop so that each name starts from null.
    PFN_xrVoidFunction f = nullptr;
    const bool pre_instance = !std::strcmp(name, "xrGetInstanceProcAddr") || !std::strcmp(name, "xrCreateInstance") ||
                              !std::strcmp(name, "xrEnumerateApiLayerProperties") ||
                              !std::strcmp(name, "xrEnumerateInstanceExtensionProperties");
    EXPECT_EQ(runtime_gipa()(XR_NULL_HANDLE, name, &f), pre_instance ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID) << name;
  }
  make_instance();
  for (const char* name : CORE_FUNCTIONS) {
    // Starting from null for each name keeps the pointer found for one function from passing the
    // check for the next.
    PFN_xrVoidFunction f = nullptr;
    EXPECT_EQ(runtime_gipa()(instance, name, &f), XR_SUCCESS) << name;
    EXPECT_NE(f, nullptr) << name;
  }
  // Begins as null, so the check after the lookup shows that a refused name hands out no pointer.
  PFN_xrVoidFunction f = nullptr;
  EXPECT_EQ(runtime_gipa()(instance, "xrNoSuchFunction", &f), XR_ERROR_FUNCTION_UNSUPPORTED);
  EXPECT_EQ(f, nullptr);
  // Extension functions resolve only when the extension is enabled.
  EXPECT_EQ(runtime_gipa()(instance, "xrGetDisplayRefreshRateFB", &f), XR_ERROR_FUNCTION_UNSUPPORTED);
}

TEST_F(RuntimeApi, AcceptsBindingsForEveryCoreProfileAndRefusesPathsTheyLack) {
  make_instance();
  XrActionSet set = make_set("profiles");
  XrAction click = make_action(set, "click", XR_ACTION_TYPE_BOOLEAN_INPUT);
  XrAction value = make_action(set, "value", XR_ACTION_TYPE_FLOAT_INPUT);
  XrAction stick = make_action(set, "stick", XR_ACTION_TYPE_VECTOR2F_INPUT);
  XrAction pose = make_action(set, "pose", XR_ACTION_TYPE_POSE_INPUT);
  XrAction haptic = make_action(set, "haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT);
  // One suggestion and the result it must give. The action's type matters as much as the path: the
  // stick action on select/click is refused although the profile has that path.
  struct Case {
    const char* profile;
    XrAction action;
    const char* binding;
    XrResult want;
  };
  const std::vector<Case> cases = {
      {"/interaction_profiles/khr/simple_controller", click, "/user/hand/left/input/select/click", XR_SUCCESS},
      {"/interaction_profiles/google/daydream_controller", stick, "/user/hand/right/input/trackpad", XR_SUCCESS},
      {"/interaction_profiles/htc/vive_controller", value, "/user/hand/left/input/trigger/value", XR_SUCCESS},
      {"/interaction_profiles/htc/vive_pro", click, "/user/head/input/volume_up/click", XR_SUCCESS},
      {"/interaction_profiles/microsoft/motion_controller", stick, "/user/hand/left/input/thumbstick", XR_SUCCESS},
      {"/interaction_profiles/microsoft/xbox_controller", value, "/user/gamepad/input/trigger_left/value", XR_SUCCESS},
      {"/interaction_profiles/microsoft/xbox_controller", haptic, "/user/gamepad/output/haptic_left", XR_SUCCESS},
      {"/interaction_profiles/oculus/go_controller", click, "/user/hand/right/input/back/click", XR_SUCCESS},
      {"/interaction_profiles/oculus/touch_controller", pose, "/user/hand/left/input/grip/pose", XR_SUCCESS},
      {"/interaction_profiles/valve/index_controller", value, "/user/hand/right/input/squeeze/force", XR_SUCCESS},
      // A path without its component stands for the one the profile has.
      {"/interaction_profiles/htc/vive_controller", value, "/user/hand/left/input/trigger", XR_SUCCESS},
      {"/interaction_profiles/oculus/go_controller", pose, "/user/hand/left/input/aim", XR_SUCCESS},
      // Paths a device lacks, on a hand it lacks, of the wrong kind, and an unknown profile.
      {"/interaction_profiles/google/daydream_controller", haptic, "/user/hand/left/output/haptic", XR_ERROR_PATH_UNSUPPORTED},
      {"/interaction_profiles/oculus/touch_controller", click, "/user/hand/left/input/a/click", XR_ERROR_PATH_UNSUPPORTED},
      {"/interaction_profiles/htc/vive_pro", click, "/user/hand/left/input/system/click", XR_ERROR_PATH_UNSUPPORTED},
      {"/interaction_profiles/khr/simple_controller", stick, "/user/hand/left/input/select/click", XR_ERROR_PATH_UNSUPPORTED},
      {"/interaction_profiles/acme/no_controller", click, "/user/hand/left/input/select/click", XR_ERROR_PATH_UNSUPPORTED},
  };
  // Each case is a separate suggestion with one binding, and a later one for the same profile
  // replaces the earlier. No set is attached in this test, so suggestions stay open throughout.
  for (const Case& c : cases) EXPECT_EQ(suggest(c.profile, {{c.action, c.binding}}), c.want) << c.profile << " " << c.binding;
}

TEST_F(RuntimeApi, BoundSourcesAndTheirNamesFollowTheCurrentProfile) {
  make_session();
  XrActionSet set = make_set("names");
  XrAction trigger = make_action(set, "trigger", XR_ACTION_TYPE_FLOAT_INPUT);
  // The right hand's path leaves out its component and must still count as the trigger's value,
  // which is why two sources are expected below.
  ASSERT_EQ(suggest("/interaction_profiles/oculus/touch_controller",
                    {{trigger, "/user/hand/left/input/trigger/value"}, {trigger, "/user/hand/right/input/trigger"}}),
            XR_SUCCESS);
  XrBoundSourcesForActionEnumerateInfo bi{XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO, nullptr, trigger};
  uint32_t n = 0;
  // The bindings are suggested but not yet attached, and that alone must be refused.
  EXPECT_EQ(XRT(xrEnumerateBoundSourcesForAction)(session, &bi, 0, &n, nullptr), XR_ERROR_ACTIONSET_NOT_ATTACHED);
  attach(set);
  // Capacity 0 asks for the count only; the second call fills a buffer of that size.
  ASSERT_EQ(XRT(xrEnumerateBoundSourcesForAction)(session, &bi, 0, &n, nullptr), XR_SUCCESS);
  ASSERT_EQ(n, 2u);
  std::vector<XrPath> sources(n);
  ASSERT_EQ(XRT(xrEnumerateBoundSourcesForAction)(session, &bi, n, &n, sources.data()), XR_SUCCESS);

  // Asks for the length, then the text. Any failure in either call comes back as "?", so the
  // caller can tell a refusal from a name but not which error it was.
  auto name_of = [&](XrPath p, XrInputSourceLocalizedNameFlags which) {
    XrInputSourceLocalizedNameGetInfo gi{XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO, nullptr, p, which};
    uint32_t len = 0;
    if (XRT(xrGetInputSourceLocalizedName)(session, &gi, 0, &len, nullptr) != XR_SUCCESS) return std::string("?");
    std::string s(len, '\0');
    if (XRT(xrGetInputSourceLocalizedName)(session, &gi, len, &len, s.data()) != XR_SUCCESS) return std::string("?");
    // The reported length includes the closing null: "Right Hand" gives 11 and is cut to 10. A
    // length of 0 is handled apart because 0 - 1 would wrap to a huge unsigned size.
    s.resize(len ? len - 1 : 0);
    return s;
  };
  const XrInputSourceLocalizedNameFlags all = XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT |
                                              XR_INPUT_SOURCE_LOCALIZED_NAME_INTERACTION_PROFILE_BIT |
                                              XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT;
  // The left hand is expected first, in the order of the suggestion above.
  EXPECT_EQ(name_of(sources[0], all), "Left Hand Touch Controller Trigger");
  EXPECT_EQ(name_of(sources[1], XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT), "Right Hand");
  EXPECT_EQ(name_of(sources[1], 0), "?") << "no component asked for";
}

TEST_F(RuntimeApi, ActionSpacesAreRefusedOnlyForSetsLeftOutOfTheAttachment) {
  make_session();
  XrActionSet set = make_set("kept"), other = make_set("left_out");
  XrAction pose = make_action(set, "pose", XR_ACTION_TYPE_POSE_INPUT);
  // The name "pose" may be used twice because action names need only be unique within their set.
  XrAction other_pose = make_action(other, "pose", XR_ACTION_TYPE_POSE_INPUT);
  XrSpace before = XR_NULL_HANDLE, after = XR_NULL_HANDLE, refused = XR_NULL_HANDLE;
  // Made before attach() on purpose: the same call for the same set is refused afterwards.
  EXPECT_EQ(action_space(other_pose, "/user/hand/left", before), XR_SUCCESS) << "nothing is attached yet";
  attach(set);
  EXPECT_EQ(action_space(pose, "/user/hand/left", after), XR_SUCCESS);
  EXPECT_EQ(action_space(other_pose, "/user/hand/right", refused), XR_ERROR_ACTIONSET_NOT_ATTACHED);
}

// Each order destroys a full tree: the instance, a session with reference and action spaces and
// swapchains, and an action set. Run under AddressSanitizer a freed object touched shows.
TEST_F(RuntimeApi, TheHandleTreeGoesInAnyLegalOrder) {
  enum Order { SESSION_FIRST, ACTIONS_BEFORE_THEIR_SPACE, INSTANCE_ALONE, CHILDREN_FIRST };
  // Each round builds everything anew, instance included, and must end with no instance left. The
  // trace prints the order as a number, so 1 is ACTIONS_BEFORE_THEIR_SPACE.
  for (Order order : {SESSION_FIRST, ACTIONS_BEFORE_THEIR_SPACE, INSTANCE_ALONE, CHILDREN_FIRST}) {
    SCOPED_TRACE(order);
    make_session();
    XrActionSet set = make_set("tree");
    XrAction pose = make_action(set, "pose", XR_ACTION_TYPE_POSE_INPUT);
    ASSERT_EQ(suggest("/interaction_profiles/oculus/touch_controller", {{pose, "/user/hand/left/input/aim/pose"}}),
              XR_SUCCESS);
    attach(set);
    XrSpace local = reference_space(XR_REFERENCE_SPACE_TYPE_LOCAL), view = reference_space(XR_REFERENCE_SPACE_TYPE_VIEW);
    XrSpace hand = XR_NULL_HANDLE;
    ASSERT_EQ(action_space(pose, "/user/hand/left", hand), XR_SUCCESS);
    XrSwapchain sc = swapchain();
    (void)view;
    switch (order) {
      case SESSION_FIRST:
        EXPECT_EQ(XRT(xrDestroySession)(session), XR_SUCCESS);
        // A handle that has died with its parent must be recognised as invalid, not followed.
        EXPECT_EQ(XRT(xrDestroySpace)(hand), XR_ERROR_HANDLE_INVALID) << "went with its session";
        EXPECT_EQ(XRT(xrDestroySwapchain)(sc), XR_ERROR_HANDLE_INVALID);
        break;
      case ACTIONS_BEFORE_THEIR_SPACE: {
        EXPECT_EQ(XRT(xrDestroyAction)(pose), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroyActionSet)(set), XR_SUCCESS);
        XrSpaceLocation loc{XR_TYPE_SPACE_LOCATION};
        // The time is 1 because OpenXR takes only positive times. Just the result is checked;
        // whether the location is valid is left open.
        EXPECT_EQ(XRT(xrLocateSpace)(hand, local, 1, &loc), XR_SUCCESS) << "the space outlives its action";
        EXPECT_EQ(XRT(xrDestroySpace)(hand), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroySession)(session), XR_SUCCESS);
        break;
      }
      // Nothing is destroyed by hand, so the call after the switch has to take down the whole live
      // tree.
      case INSTANCE_ALONE:
        break;
      // Even here the view space is left alone and goes with its session, so the session still has
      // one child to clean up.
      case CHILDREN_FIRST:
        EXPECT_EQ(XRT(xrDestroySwapchain)(sc), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroySpace)(hand), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroySpace)(local), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroySession)(session), XR_SUCCESS);
        EXPECT_EQ(XRT(xrDestroyActionSet)(set), XR_SUCCESS);
        break;
    }
    EXPECT_EQ(XRT(xrDestroyInstance)(instance), XR_SUCCESS);
    // The next round looks up xrCreateInstance through this handle, so it must be null again by
    // then; TearDown relies on it too.
    instance = XR_NULL_HANDLE;
  }
}

TEST_F(RuntimeApi, EndFrameChecksPosesHeldImagesAndThisFramesRelease) {
  make_session();
  XrSpace local = reference_space(XR_REFERENCE_SPACE_TYPE_LOCAL);
  // Begins the session; without it the frames below would be refused for that reason instead of
  // the ones under test.
  pump();
  ASSERT_TRUE(running);
  // One swapchain for each eye, so a fault can be put on the second while the first stays correct.
  XrSwapchain sc[2] = {swapchain(), swapchain()};
  std::array<XrCompositionLayerProjectionView, 2> views{};
  for (int i = 0; i < 2; ++i) {
    views[i] = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    views[i].pose = {{0, 0, 0, 1}, {0, 1.6f, 0}};
    views[i].fov = {-0.8f, 0.8f, 0.8f, -0.8f};
    views[i].subImage = {sc[i], {{0, 0}, {64, 64}}, 0};
  }
  // Holds a pointer to `views`, not a copy, so a change made in a draw callback reaches xrEndFrame
  // through the same layer.
  XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION, nullptr, 0, local, 2, views.data()};
  auto* base = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer);
  auto both = [&](XrFrameState&) {
    render(sc[0]);
    render(sc[1]);
  };
  EXPECT_EQ(frame(both, base), XR_SUCCESS);
  EXPECT_EQ(frame(nullptr, nullptr), XR_SUCCESS) << "a frame without layers";

  // `draw` brings about the fault within an open frame, and `want` is what xrEndFrame must then
  // answer.
  struct Fault {
    const char* what;
    std::function<void(XrFrameState&)> draw;
    XrResult want;
  };
  // Each case breaks one thing only. In the last, sc[1] still has an image released by the good
  // frame before, but none from this frame, and that must not be enough.
  const std::vector<Fault> faults = {
      {"zero quaternion",
       [&](XrFrameState& f) {
         // Both images are rendered properly first, so that the pose is the only thing wrong.
         both(f);
         views[1].pose.orientation = {0, 0, 0, 0};
       },
       XR_ERROR_POSE_INVALID},
      {"image still held",
       [&](XrFrameState&) {
         render(sc[0]);
         render(sc[1], false);
       },
       XR_ERROR_LAYER_INVALID},
      {"released in an earlier frame only", [&](XrFrameState&) { render(sc[0]); }, XR_ERROR_LAYER_INVALID},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(frame(f.draw, base), f.want);
    // The views are shared by all cases, so the zeroed orientation has to be mended before the
    // next frame.
    views[1].pose.orientation = {0, 0, 0, 1};
    // The result is ignored because only the held-image case has anything to release; in the
    // others the call is out of order and fails.
    XRT(xrReleaseSwapchainImage)(sc[1], nullptr);  // whatever the fault left held
    // Also shows that the refused xrEndFrame closed its frame: had it stayed open, xrBeginFrame
    // would answer XR_FRAME_DISCARDED and frame() would return that.
    EXPECT_EQ(frame(both, base), XR_SUCCESS) << "the next good frame is taken";
  }
}

TEST_F(RuntimeApi, ThePredictedDisplayTimeLiesAheadOfTheWakeUp) {
  make_session({{"pace", "realtime"}});
  pump();
  // The first wait comes late, as after a slow scene load: its frame is still ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(frame(nullptr, nullptr), XR_SUCCESS);
  // The instance goes before the log is read, so the runtime is done with the file by then.
  XRT(xrDestroyInstance)(instance);
  instance = XR_NULL_HANDLE;
  const json log = read_log(dir);
  ASSERT_EQ(log["frames"].size(), 8u);
  // Strictly above zero: a display time equal to the wake-up would leave the application no time
  // to draw.
  for (const json& f : log["frames"]) EXPECT_GT(f["lead"].get<double>(), 0.0) << f.dump();
}

TEST_F(RuntimeApi, TakingTheHeadsetOffStopsTheSessionAndPuttingItOnMakesItReadyAgain) {
  make_session({{"keys", {{{"t", 0.1}, {"event", "off"}}, {{"t", 0.3}, {"event", "on"}}}}});
  using S = std::vector<XrSessionState>;
  EXPECT_EQ(pump(), (S{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY, XR_SESSION_STATE_SYNCHRONIZED,
                       XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
  S seen;
  int frames = 0, idle_polls = 0;
  // Ends once the eight expected changes have been seen, or after 200 rounds without a running
  // session, so a headset that never comes back fails the comparison below instead of hanging.
  while (seen.size() < 8 && idle_polls < 200) {
    if (running) {
      ASSERT_EQ(frame(nullptr, nullptr), XR_SUCCESS);
      ++frames;
    } else {
      ++idle_polls;
    }
    // pump() also ends and begins the session here, which flips `running` and so decides whether
    // the next round submits a frame or idles.
    for (XrSessionState s : pump()) seen.push_back(s);
  }
  // The session steps down from FOCUSED one state at a time, then climbs the same ladder as at the
  // start.
  EXPECT_EQ(seen, (S{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING,
                     XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY, XR_SESSION_STATE_SYNCHRONIZED,
                     XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
  EXPECT_TRUE(running) << "begun again";
  // Only rounds without a running session are counted, so more than five shows that READY did not
  // follow straight after IDLE.
  EXPECT_GT(idle_polls, 5) << "idled while off";
  EXPECT_EQ(frame(nullptr, nullptr), XR_SUCCESS);
}

TEST_F(RuntimeApi, ALostInstanceSaysSoAndStillGoesCleanly) {
  make_session({{"keys", {{{"t", 0.05}, {"event", "lose_instance"}}}}});
  pump();
  bool loss_event = false;
  XrResult r = XR_SUCCESS;
  // Stops at the first frame that fails, with 20 as the limit should the loss never come. Events
  // are drained after every frame, the failing one included.
  for (int i = 0; i < 20 && r == XR_SUCCESS; ++i) {
    r = frame(nullptr, nullptr);
    XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
    // Polls directly because pump() would discard the loss event. Once the instance is lost the
    // poll itself fails, which ends this loop.
    while (XRT(xrPollEvent)(instance, &ev) == XR_SUCCESS) {
      loss_event = loss_event || ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
      ev = {XR_TYPE_EVENT_DATA_BUFFER};
    }
  }
  EXPECT_TRUE(loss_event);
  EXPECT_EQ(r, XR_ERROR_INSTANCE_LOST);
  XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
  EXPECT_EQ(XRT(xrPollEvent)(instance, &ev), XR_ERROR_INSTANCE_LOST);
  // Destroying is the one call that must still succeed after the loss.
  EXPECT_EQ(XRT(xrDestroyInstance)(instance), XR_SUCCESS);
  instance = XR_NULL_HANDLE;
}

}  // namespace
}  // namespace flink
