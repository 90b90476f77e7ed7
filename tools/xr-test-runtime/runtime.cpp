// The test runtime's instance, system, session, frame loop, swapchains and spaces, and its
// handshake with the OpenXR loader. Everything runs on the caller's thread; swapchain images
// are textures of the game's own GL context.
#include "runtime_state.h"

#include <openxr/openxr_reflection.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// The loader's handshake records, as the OpenXR registry defines them (Debian's headers lack
// the loader-negotiation header).
extern "C" {
// Tags that the loader and the runtime write into the first field of their records to tell them
// apart. The numbers are part of the binary interface and must keep their values.
enum XrLoaderInterfaceStructs {
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
};
// Filled in by the loader: the ranges of interface and API versions it can work with. Field order
// and types are shared with a separately built library, so changing them breaks the handshake.
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};
// Tagged and sized by the loader, then completed by the runtime with the versions it chose and the
// one entry point through which the loader fetches every other function.
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};
// Exported by name with C linkage, because the loader looks it up in the shared library; default
// visibility keeps it findable even in a build that hides symbols.
__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info,
                                                                                  XrNegotiateRuntimeRequest* request);
}

namespace xrt {

// The one state object behind every call. Its address also serves as the XrInstance handle, so it
// must not move between instances.
Runtime& rt() {
  static Runtime* r = new Runtime();  // never destroyed: the loader may call in during exit
  return *r;
}

// Records why a call was turned down, both in the run log and on stderr, and passes the code
// through so that a caller can return it directly. Plain error returns elsewhere leave no trace in
// the log.
XrResult refuse(XrResult r, const std::string& why) {
  rt().log.errors.push_back(why);
  std::fprintf(stderr, "[xr-test-runtime] %s\n", why.c_str());
  return r;
}

// Copies an event record into a zeroed, fixed-size buffer and queues it for poll_event. `size`
// must not exceed the size of XrEventDataBuffer, and the record must begin with its type, as
// OpenXR event structures do.
void push_event(const void* event, size_t size) {
  XrEventDataBuffer b{};
  std::memcpy(&b, event, size);
  rt().events.push_back(b);
}

namespace {

// Expands the registry's own list of states into cases, so the names follow the OpenXR headers in
// use.
const char* state_name(XrSessionState s) {
  switch (s) {
#define XRT_STATE_CASE(name, value) \
  case name:                        \
    return #name;
    XR_LIST_ENUM_XrSessionState(XRT_STATE_CASE)
#undef XRT_STATE_CASE
    default:
      return "?";
  }
}

}  // namespace

// The single way a session changes state: the field, the event for the program and the log entry
// move together. Setting `state` elsewhere would let the program's view and the log drift apart.
// It needs a state from the OpenXR list, since the log drops the common prefix by its length.
void push_state(Session& s, XrSessionState state) {
  s.state = state;
  XrEventDataSessionStateChanged e{};
  e.type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
  e.session = reinterpret_cast<XrSession>(&s);
  e.state = state;
  // Before the first frame the clock is still 0, which is no valid OpenXR time, so the base time
  // stands in.
  e.time = rt().now ? rt().now : TIME_BASE;
  push_event(&e, sizeof e);
  std::string name = state_name(state);
  rt().log.states.push_back(name.substr(std::strlen("XR_SESSION_STATE_")));
}

// Reached from session destruction, instance destruction and process exit, whichever comes first.
// The flag is set before the write, so a failed write is not tried again, and what is recorded
// after the first call stays out of the file.
void write_log_once() {
  Runtime& r = rt();
  if (r.log_written) return;
  r.log_written = true;
  r.log.refresh_rate = r.refresh_rate;
  if (!r.log.write(r.script.log_path))
    std::fprintf(stderr, "[xr-test-runtime] cannot write %s\n", r.script.log_path.c_str());
}

namespace {

bool offers_refresh_rates() { return !rt().script.refresh_rates.empty(); }
bool extension_on(const char* name) { return rt().extensions.count(name) != 0; }

// The OpenXR two-call pattern: a capacity of 0 asks just for the count, and a second call fetches
// the items. The count is stored before the capacity is checked, so a caller whose array is too
// small still learns the size it needs. With 3 items, a capacity of 2 gives SIZE_INSUFFICIENT and
// count 3, and nothing is copied.
template <class T>
XrResult two_call(uint32_t capacity, uint32_t* count, T* out, const std::vector<T>& items) {
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = static_cast<uint32_t>(items.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < items.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  if (!out) return XR_ERROR_VALIDATION_FAILURE;
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
  return XR_SUCCESS;
}

// ---- math of poses ----

Pose compose(const Pose& a, const Pose& b) { return {a.pos + a.orient * b.pos, glm::normalize(a.orient * b.orient)}; }
// The conjugate is the inverse rotation only for a unit quaternion, which from_xr and compose
// provide. Composing the result with `a` gives the identity pose.
Pose inverse(const Pose& a) {
  const glm::dquat qi = glm::conjugate(a.orient);
  return {qi * -a.pos, qi};
}
XrPosef to_xr(const Pose& p) {
  XrPosef o;
  o.orientation = {static_cast<float>(p.orient.x), static_cast<float>(p.orient.y), static_cast<float>(p.orient.z),
                   static_cast<float>(p.orient.w)};
  o.position = {static_cast<float>(p.pos.x), static_cast<float>(p.pos.y), static_cast<float>(p.pos.z)};
  return o;
}
// Accepts a quaternion whose length is within 0.01 of 1, then normalizes it. A zero quaternion has
// length 0 and is refused, and `out` is left unchanged then.
bool from_xr(const XrPosef& p, Pose& out) {
  // The glm constructor takes w first, while the OpenXR structure stores it last.
  const glm::dquat q(p.orientation.w, p.orientation.x, p.orientation.y, p.orientation.z);
  if (std::abs(glm::length(q) - 1.0) > 0.01) return false;
  out.orient = glm::normalize(q);
  out.pos = glm::dvec3(p.position.x, p.position.y, p.position.z);
  return true;
}

// Where a space is in the runtime's own world (the stage), and whether it is tracked.
bool space_in_world(const Space& sp, Pose& out) {
  // LOCAL and STAGE both keep this default anchor, so the two share one origin; a VIEW space
  // follows the scripted head.
  Pose anchor;
  if (sp.reference) {
    if (sp.ref == XR_REFERENCE_SPACE_TYPE_VIEW) anchor = rt().head;
  } else {
    const int hand = hand_of_path(sp.subaction);
    // A space without a hand of its own reads hand 1, the one the script's right-hand keys move.
    const int h = hand >= 0 ? hand : 1;
    // An untracked hand leaves `out` unset, so callers must look at the result before using the
    // pose.
    if (!pose_action_tracked(*sp.session, *sp.action, h)) return false;
    anchor = rt().hands[h].pose;
  }
  out = compose(anchor, sp.offset);
  return true;
}

// Distance between the eyes in metres; locate_views puts them at -0.032 and +0.032 on the head's x
// axis.
constexpr double IPD_M = 0.064;
// Angles in radians in the order left, right, up, down. The eyes mirror each other: the left one
// sees 0.90 outward and 0.75 towards the nose, the right one the reverse.
const XrFovf EYE_FOV[2] = {{-0.90f, 0.75f, 0.80f, -0.85f}, {-0.75f, 0.90f, 0.80f, -0.85f}};

// ---- instance ----

XrResult XRAPI_CALL enumerate_instance_extensions(const char* layer, uint32_t capacity, uint32_t* count,
                                                  XrExtensionProperties* props) {
  if (layer && *layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
  // The script decides whether the refresh-rate extension exists; read it early for that.
  Script s;
  std::string err;
  // Called before any instance exists, so the script is read into a local copy and the shared
  // state is left alone. A load error is ignored at this point; create_instance loads the script
  // again and reports it.
  if (const char* p = std::getenv("FLINK_XR_TEST_SCRIPT"); p && *p) load_script(p, s, err);
  std::vector<std::pair<const char*, uint32_t>> ext = {{XR_KHR_OPENGL_ENABLE_EXTENSION_NAME, XR_KHR_opengl_enable_SPEC_VERSION}};
  if (!s.refresh_rates.empty())
    ext.push_back({XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME, XR_FB_display_refresh_rate_SPEC_VERSION});
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = static_cast<uint32_t>(ext.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < ext.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  for (size_t i = 0; i < ext.size(); ++i) {
    // The caller must have set the type of each element; a wrong one stops the fill, with the
    // earlier elements already written.
    if (props[i].type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
    std::snprintf(props[i].extensionName, sizeof props[i].extensionName, "%s", ext[i].first);
    props[i].extensionVersion = ext[i].second;
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_api_layers(uint32_t capacity, uint32_t* count, XrApiLayerProperties* props) {
  (void)capacity, (void)props;
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = 0;  // a runtime has no layers of its own; the loader lists the installed ones
  return XR_SUCCESS;
}

// Everything that can fail is checked before the old state is replaced, so a refused call leaves
// the runtime as it was, apart from the logged reason. On success the handle is the address of the
// shared Runtime.
XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo* info, XrInstance* instance) {
  Runtime& r = rt();
  if (!info || !instance || info->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  // One state object serves as the instance, so a second one could not be told from the first.
  if (r.instance_alive) return refuse(XR_ERROR_LIMIT_REACHED, "one instance at a time");
  if (XR_VERSION_MAJOR(info->applicationInfo.apiVersion) != 1) return XR_ERROR_API_VERSION_UNSUPPORTED;
  Script script;
  std::string err;
  if (const char* p = std::getenv("FLINK_XR_TEST_SCRIPT"); p && *p) {
    // A script that cannot be loaded stops the program's start here, rather than letting a test
    // run on default behaviour.
    if (!load_script(p, script, err)) return refuse(XR_ERROR_RUNTIME_FAILURE, "script: " + err);
  }
  std::set<std::string> enabled;
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    const std::string e = info->enabledExtensionNames[i];
    const bool known = e == XR_KHR_OPENGL_ENABLE_EXTENSION_NAME ||
                       (e == XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME && !script.refresh_rates.empty());
    if (!known) return refuse(XR_ERROR_EXTENSION_NOT_PRESENT, "extension not offered: " + e);
    enabled.insert(e);
  }
  // A fresh world for every instance.
  r = Runtime{};
  // The assignment clears the old log, clock, script position and event queue but keeps the
  // address, so `r`, `fresh` and the handle all name the same object.
  Runtime& fresh = r;
  fresh.script = std::move(script);
  fresh.extensions = std::move(enabled);
  fresh.instance_alive = true;
  // The first rate in the script is the starting one, and 90 Hz applies when it names none.
  fresh.refresh_rate = fresh.script.refresh_rates.empty() ? 90.0f : fresh.script.refresh_rates.front();
  fresh.log.refresh_rate = fresh.refresh_rate;
  // An exit handler cannot be taken back, so this flag outlives instances and keeps a second one
  // from being registered. The handler writes the log for a program that quits without destroying
  // its instance.
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit([] {
      if (rt().instance_alive) write_log_once();
    });
  }
  *instance = reinterpret_cast<XrInstance>(&fresh);
  return XR_SUCCESS;
}

// Checks the alive flag as well as the address, because the object outlives its instance and a
// stale handle would still point at it.
bool instance_ok(XrInstance i) { return rt().instance_alive && reinterpret_cast<Runtime*>(i) == &rt(); }

// Removes the object from the live set before freeing it, so that the set holds no dangling
// pointer.
void destroy_obj(Obj* o) {
  rt().live.erase(o);
  delete o;
}

XrResult XRAPI_CALL destroy_session(XrSession session);

// The session goes first, since it takes its spaces and swapchains with it and its handling needs
// their data intact. The log write after it does nothing if the session's end has already written
// the file.
XrResult XRAPI_CALL destroy_instance(XrInstance instance) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  Runtime& r = rt();
  if (r.session) destroy_session(reinterpret_cast<XrSession>(r.session));
  write_log_once();
  // Walks a copy, because destroy_obj erases from the set and would invalidate the iterator of a
  // direct loop.
  for (Obj* o : std::vector<Obj*>(r.live.begin(), r.live.end())) destroy_obj(o);
  for (Obj* o : r.retired) delete o;
  r.retired.clear();
  r.instance_alive = false;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_instance_properties(XrInstance instance, XrInstanceProperties* p) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!p || p->type != XR_TYPE_INSTANCE_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
  p->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::snprintf(p->runtimeName, sizeof p->runtimeName, "Flink test runtime");
  return XR_SUCCESS;
}

void run_script_until(Session& s, double t);

// While the session idles (the headset is off) no frames pace the script: each poll moves its
// clock on by one display period instead, or to the wall clock when paced in real time.
void idle_clock() {
  Runtime& r = rt();
  Session* s = r.session;
  // A running session gets its time from wait_frame, and before the first wait there is no clock
  // to move. With no keys left nothing can change, so the clock rests.
  if (!s || s->running || r.waits == 0 || r.next_key >= r.script.keys.size()) return;
  const XrDuration period = static_cast<XrDuration>(1e9 / r.refresh_rate);
  if (r.script.realtime) {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - r.wall_start);
    // The larger value is kept so that the clock cannot run backwards when the wall clock is
    // behind the last display time.
    r.now = std::max(r.now, TIME_BASE + wall.count());
  } else {
    r.now += period;
  }
  run_script_until(*s, seconds_since_start(r.now));
}

XrResult XRAPI_CALL poll_event(XrInstance instance, XrEventDataBuffer* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!out || out->type != XR_TYPE_EVENT_DATA_BUFFER) return XR_ERROR_VALIDATION_FAILURE;
  // The script moves on only when the queue is empty, so events already queued reach the program
  // before idle time passes. Polling in a loop is thus what brings a later "on" key to an idle
  // session.
  if (rt().events.empty()) idle_clock();
  // The loss is reported only after the queue has been drained, so the program gets the
  // pending-loss event before the error.
  if (rt().events.empty()) return rt().instance_lost ? XR_ERROR_INSTANCE_LOST : XR_EVENT_UNAVAILABLE;
  *out = rt().events.front();
  rt().events.pop_front();
  return XR_SUCCESS;
}

XrResult XRAPI_CALL result_to_string(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  const char* name = nullptr;
  switch (value) {
#define XRT_RESULT_CASE(n, v) \
  case n:                     \
    name = #n;                \
    break;
    XR_LIST_ENUM_XrResult(XRT_RESULT_CASE)
#undef XRT_RESULT_CASE
    default:
      break;
  }
  if (name)
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
  else
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_%s_%d", value < 0 ? "UNKNOWN_FAILURE" : "UNKNOWN_SUCCESS",
                  static_cast<int>(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL structure_type_to_string(XrInstance instance, XrStructureType value,
                                             char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  const char* name = nullptr;
  switch (value) {
#define XRT_TYPE_CASE(n, v) \
  case n:                   \
    name = #n;              \
    break;
    XR_LIST_ENUM_XrStructureType(XRT_TYPE_CASE)
#undef XRT_TYPE_CASE
    default:
      break;
  }
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name ? name : "XR_UNKNOWN_STRUCTURE_TYPE");
  return XR_SUCCESS;
}

// ---- system ----

constexpr XrSystemId SYSTEM_ID = 1;

XrResult XRAPI_CALL get_system(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* id) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !id || info->type != XR_TYPE_SYSTEM_GET_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  // A supported form factor that is absent has its own code, different from an unsupported one, so
  // a script can act out a headset that is not plugged in.
  if (!rt().script.hmd) return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
  *id = SYSTEM_ID;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system_properties(XrInstance instance, XrSystemId id, XrSystemProperties* p) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (!p || p->type != XR_TYPE_SYSTEM_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
  p->systemId = SYSTEM_ID;
  p->vendorId = 0;
  std::snprintf(p->systemName, sizeof p->systemName, "Flink test headset");
  // The same 4096 limit is reported for the views and enforced by create_swapchain; the three
  // places have to agree.
  p->graphicsProperties.maxSwapchainImageWidth = 4096;
  p->graphicsProperties.maxSwapchainImageHeight = 4096;
  // end_frame refuses a frame with more layers than this.
  p->graphicsProperties.maxLayerCount = XR_MIN_COMPOSITION_LAYERS_SUPPORTED;
  p->trackingProperties.orientationTracking = XR_TRUE;
  p->trackingProperties.positionTracking = XR_TRUE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_view_configurations(XrInstance instance, XrSystemId id, uint32_t cap, uint32_t* count,
                                                  XrViewConfigurationType* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  return two_call(cap, count, out, std::vector<XrViewConfigurationType>{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO});
}

XrResult XRAPI_CALL get_view_configuration_properties(XrInstance instance, XrSystemId id, XrViewConfigurationType type,
                                                      XrViewConfigurationProperties* p) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  if (!p || p->type != XR_TYPE_VIEW_CONFIGURATION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
  p->viewConfigurationType = type;
  // The field of view is fixed, in keeping with the constant angles that locate_views returns.
  p->fovMutable = XR_FALSE;
  return XR_SUCCESS;
}

// Follows the two-call pattern by hand because each element's type must be checked before it is
// filled. The count is 2, one view per eye, and the recommended size comes from the script.
XrResult XRAPI_CALL enumerate_view_configuration_views(XrInstance instance, XrSystemId id, XrViewConfigurationType type,
                                                       uint32_t cap, uint32_t* count, XrViewConfigurationView* views) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  for (int i = 0; i < 2; ++i) {
    if (views[i].type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
    views[i].recommendedImageRectWidth = static_cast<uint32_t>(rt().script.eye_width);
    views[i].recommendedImageRectHeight = static_cast<uint32_t>(rt().script.eye_height);
    views[i].maxImageRectWidth = 4096;
    views[i].maxImageRectHeight = 4096;
    views[i].recommendedSwapchainSampleCount = 1;
    views[i].maxSwapchainSampleCount = 1;
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_blend_modes(XrInstance instance, XrSystemId id, XrViewConfigurationType type, uint32_t cap,
                                          uint32_t* count, XrEnvironmentBlendMode* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  return two_call(cap, count, out, std::vector<XrEnvironmentBlendMode>{XR_ENVIRONMENT_BLEND_MODE_OPAQUE});
}

XrResult XRAPI_CALL get_gl_requirements(XrInstance instance, XrSystemId id, XrGraphicsRequirementsOpenGLKHR* req) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (!req || req->type != XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
  req->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
  req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
  // create_session refuses to go on until this has been set, as OpenXR requires the program to ask
  // first. A new instance clears it.
  rt().gl_requirements_asked = true;
  return XR_SUCCESS;
}

// ---- session ----

Session* session_of(XrSession s) { return get<Session>(raw(s), Tag::SESSION); }

// Checks the system, the single-session limit and the graphics binding, then takes over the
// program's GLX handles without creating a context. The session is registered as live before its
// first events are queued, since those carry its handle.
XrResult XRAPI_CALL create_session(XrInstance instance, const XrSessionCreateInfo* info, XrSession* out) {
  Runtime& r = rt();
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_SESSION_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (info->systemId != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (r.session) return refuse(XR_ERROR_LIMIT_REACHED, "one session at a time");
  if (r.instance_lost) return XR_ERROR_INSTANCE_LOST;
  if (!r.gl_requirements_asked) return refuse(XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING, "GL requirements not asked");
  const XrGraphicsBindingOpenGLXlibKHR* glx = nullptr;
  // The graphics binding arrives somewhere in the `next` chain, so the whole chain is searched by
  // type; unknown structures are passed over.
  for (auto* n = static_cast<const XrBaseInStructure*>(info->next); n; n = n->next)
    if (n->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) glx = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(n);
  if (!glx) return refuse(XR_ERROR_GRAPHICS_DEVICE_INVALID, "no Xlib OpenGL binding");
  if (!glx->xDisplay || !glx->glxContext || !glx->glxDrawable)
    return refuse(XR_ERROR_GRAPHICS_DEVICE_INVALID, "incomplete Xlib OpenGL binding");
  auto* s = new Session();
  s->display = glx->xDisplay;
  s->drawable = glx->glxDrawable;
  s->context = glx->glxContext;
  r.live.insert(s);
  r.session = s;
  push_state(*s, XR_SESSION_STATE_IDLE);
  // IDLE is followed by READY at once, so the program may begin the session as soon as it has
  // polled these events.
  push_state(*s, XR_SESSION_STATE_READY);
  *out = reinterpret_cast<XrSession>(s);
  return XR_SUCCESS;
}

// Takes down all that hangs on the session before the session itself: its spaces and swapchains,
// its links to action sets and its queued state events. The order matters, because the loops read
// `s` and must run before it is freed.
XrResult XRAPI_CALL destroy_session(XrSession session) {
  Runtime& r = rt();
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  // The session's children go with it: an application may leave them to this call.
  for (Obj* o : std::vector<Obj*>(r.live.begin(), r.live.end())) {
    if (o->tag == Tag::SPACE && static_cast<Space*>(o)->session == s) {
      destroy_obj(o);
      continue;
    }
    // destroy_swapchain may switch to the session's context to free textures; here they are
    // deleted only if that context is already current.
    if (auto* sc = dynamic_cast<Swapchain*>(o); sc && sc->session == s) {
      // The images are the game's textures; its context may be gone already at exit.
      if (glXGetCurrentContext() == s->context && !sc->images.empty()) {
        glDeleteTextures(static_cast<GLsizei>(sc->images.size()), sc->images.data());
        if (sc->shown) glDeleteTextures(1, &sc->shown);
      }
      destroy_obj(sc);
    }
  }
  for (ActionSet* set : s->attached) set->attached = false;
  // Drops the state events still queued for this session, so that the program cannot poll one that
  // names a destroyed handle.
  std::erase_if(r.events, [s](const XrEventDataBuffer& e) {
    return e.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED &&
           reinterpret_cast<const XrEventDataSessionStateChanged&>(e).session == reinterpret_cast<XrSession>(s);
  });
  r.session = nullptr;
  destroy_obj(s);
  for (Obj* o : r.retired) delete o;
  r.retired.clear();
  write_log_once();
  return XR_SUCCESS;
}

// Only a READY session can begin. The states up to FOCUSED are then queued in one go without
// waiting for frames, so rendering and input are on from the first frame.
XrResult XRAPI_CALL begin_session(XrSession session, const XrSessionBeginInfo* info) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_SESSION_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (s->running) return XR_ERROR_SESSION_RUNNING;
  if (s->state != XR_SESSION_STATE_READY) return refuse(XR_ERROR_SESSION_NOT_READY, "begin before ready");
  if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  s->running = true;
  // The first frame is shown a period after the session begins; the display clock goes on
  // from where an earlier run of the session left it.
  Runtime& r = rt();
  const auto period = std::chrono::nanoseconds(static_cast<XrDuration>(1e9 / r.refresh_rate));
  // Sets the rule that the realtime code relies on: display time T falls at wall_start + (T -
  // TIME_BASE). If an earlier run stopped 2 s into the clock, the start is moved 2 s back so that
  // the next times still match.
  r.wall_start = std::chrono::steady_clock::now() + period - std::chrono::nanoseconds(r.waits ? r.now - TIME_BASE : 0);
  push_state(*s, XR_SESSION_STATE_SYNCHRONIZED);
  push_state(*s, XR_SESSION_STATE_VISIBLE);
  push_state(*s, XR_SESSION_STATE_FOCUSED);
  return XR_SUCCESS;
}

// Accepted only in STOPPING, so the program has to react to the state event rather than end at
// will.
XrResult XRAPI_CALL end_session(XrSession session) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (s->state != XR_SESSION_STATE_STOPPING) return refuse(XR_ERROR_SESSION_NOT_STOPPING, "end before stopping");
  s->running = false;
  // An open wait or begin belongs to the run that ends; left set, it would let the next run begin
  // or end a frame it never waited for.
  s->frame_waited = s->frame_begun = false;
  push_state(*s, XR_SESSION_STATE_IDLE);
  // A wanted exit wins over the headset coming back. Otherwise, if the "on" key was passed while
  // the program was still stopping, READY is sent now; if it is yet to come, the session idles
  // until polling reaches it.
  if (s->exit_wanted) {
    push_state(*s, XR_SESSION_STATE_EXITING);
  } else if (s->back_on) {
    s->headset_off = s->back_on = false;
    push_state(*s, XR_SESSION_STATE_READY);
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL request_exit_session(XrSession session) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  s->exit_wanted = true;
  if (s->state != XR_SESSION_STATE_STOPPING) {
    // Focus and visibility unwind before the session stops.
    if (s->state == XR_SESSION_STATE_FOCUSED) push_state(*s, XR_SESSION_STATE_VISIBLE);
    if (s->state == XR_SESSION_STATE_VISIBLE) push_state(*s, XR_SESSION_STATE_SYNCHRONIZED);
    push_state(*s, XR_SESSION_STATE_STOPPING);
  }
  return XR_SUCCESS;
}

// ---- frames ----

void run_script_until(Session& s, double t) {
  Runtime& r = rt();
  while (r.next_key < r.script.keys.size() && r.script.keys[r.next_key].t <= t + 1e-9) {
    // The position moves on before the key is handled, so a key whose event does not fit the
    // current state is used up and not tried again.
    const ScriptKey& k = r.script.keys[r.next_key++];
    if (!k.head_json.empty()) apply_head_key(k.head_json, r.head);
    if (!k.left_json.empty()) apply_hand_key(k.left_json, r.hands[0]);
    if (!k.right_json.empty()) apply_hand_key(k.right_json, r.hands[1]);
    // Both events stop the session in the same steps; the flags decide what end_session does next,
    // EXITING for "stop" and waiting for "on" for "off".
    if ((k.event == "stop" || k.event == "off") && s.running && s.state != XR_SESSION_STATE_STOPPING) {
      if (k.event == "stop") s.exit_wanted = true;
      if (k.event == "off") s.headset_off = true;
      if (s.state == XR_SESSION_STATE_FOCUSED) push_state(s, XR_SESSION_STATE_VISIBLE);
      if (s.state == XR_SESSION_STATE_VISIBLE) push_state(s, XR_SESSION_STATE_SYNCHRONIZED);
      push_state(s, XR_SESSION_STATE_STOPPING);
    } else if (k.event == "on" && s.headset_off) {
      if (s.running) {
        s.back_on = true;  // ready again once the program has ended the stopped session
      } else {
        // Reached when the session has already ended and idles, so it can become ready at once.
        s.headset_off = false;
        push_state(s, XR_SESSION_STATE_READY);
      }
    } else if (k.event == "lose_instance" && !r.instance_lost) {
      r.instance_lost = true;
      XrEventDataInstanceLossPending e{};
      e.type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
      e.lossTime = r.now;
      // This event concerns the instance, not the session state, so it is queued and logged by
      // hand instead of through push_state.
      push_event(&e, sizeof e);
      r.log.states.push_back("INSTANCE_LOSS_PENDING");
    } else if (k.event == "lose" && !s.lost) {
      s.lost = true;
      push_state(s, XR_SESSION_STATE_LOSS_PENDING);
    } else if (k.event == "unfocus" && s.state == XR_SESSION_STATE_FOCUSED) {
      push_state(s, XR_SESSION_STATE_VISIBLE);
    } else if (k.event == "focus" && s.state == XR_SESSION_STATE_VISIBLE) {
      push_state(s, XR_SESSION_STATE_FOCUSED);
    }
  }
}

// Moves the display clock to the next frame, plays the script up to that time and hands out the
// predicted time. With realtime set it also sleeps; without it, it returns at once and the clock
// moves one period per call, so a test run does not depend on the machine's speed.
XrResult XRAPI_CALL wait_frame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* state) {
  Runtime& r = rt();
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!state || state->type != XR_TYPE_FRAME_STATE || (info && info->type != XR_TYPE_FRAME_WAIT_INFO))
    return XR_ERROR_VALIDATION_FAILURE;
  if (r.instance_lost) return XR_ERROR_INSTANCE_LOST;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  const XrDuration period = static_cast<XrDuration>(1e9 / r.refresh_rate);
  // The first wait of the instance is shown at the base time. The count is not reset by a new
  // session, so the clock goes on from where it was.
  r.now = r.waits == 0 ? TIME_BASE : r.now + period;
  if (r.script.realtime) {
    // A frame that took too long skips the display times it missed, as a headset would; so
    // does a first frame waited for well after the session began.
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - r.wall_start);
    // The earliest display time that still leaves a whole period to draw, if the program woke
    // right now.
    const XrTime behind = TIME_BASE + late.count() + period;
    // Rounds the gap up to whole periods, so the display times stay on their grid. With a period
    // of 10 and a gap of 12, (12 + 9) / 10 * 10 moves the clock by 20.
    if (behind > r.now) r.now += (behind - r.now + period - 1) / period * period;
  }
  ++r.waits;
  // The script runs before the state is filled in, so shouldRender and the poses already reflect
  // the keys due at this frame.
  run_script_until(*s, seconds_since_start(r.now));
  // The program wakes a period before the frame it is given is shown, so that it has the
  // period to draw it: the predicted display time always lies ahead of the wake-up.
  if (r.script.realtime)
    std::this_thread::sleep_until(r.wall_start + std::chrono::nanoseconds(r.now - period - TIME_BASE));
  const auto woke = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - r.wall_start);
  // Without pacing, the wake-up is taken as one period before the display time, so the logged lead
  // is the same for frames at one refresh rate.
  s->woke_time = r.script.realtime ? TIME_BASE + woke.count() : r.now - period;
  s->frame_waited = true;
  s->waited_time = r.now;
  state->predictedDisplayTime = r.now;
  state->predictedDisplayPeriod = period;
  // SYNCHRONIZED and STOPPING sessions still get frames but are told not to draw.
  state->shouldRender = s->state == XR_SESSION_STATE_VISIBLE || s->state == XR_SESSION_STATE_FOCUSED;
  return XR_SUCCESS;
}

// Uses up the wait before it, so each begin needs a new one. The display time is copied to
// begun_time, where end_frame checks it even if another wait has followed in between.
XrResult XRAPI_CALL begin_frame(XrSession session, const XrFrameBeginInfo* info) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (info && info->type != XR_TYPE_FRAME_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!s->frame_waited) return refuse(XR_ERROR_CALL_ORDER_INVALID, "begin frame without a wait");
  s->frame_waited = false;
  s->begun_time = s->waited_time;
  // Counted for discarded frames too; release_image stamps this number on a swapchain and
  // end_frame compares it.
  ++s->frames_begun;
  // A second begin without an end drops the earlier frame. That is a success code, and frame_begun
  // stays set for the new frame.
  if (s->frame_begun) return XR_FRAME_DISCARDED;
  s->frame_begun = true;
  return XR_SUCCESS;
}

struct GlCurrent {
  // Makes the session's context current for the runtime's own GL work, and restores after.
  explicit GlCurrent(const Session& s) {
    prev_ctx = glXGetCurrentContext();
    // Nothing is switched when the context is already current, and the destructor then has nothing
    // to restore.
    if (prev_ctx == s.context) return;
    prev_dpy = glXGetCurrentDisplay();
    prev_draw = glXGetCurrentDrawable();
    switched = glXMakeCurrent(s.display, s.drawable, s.context);
  }
  ~GlCurrent() {
    if (switched) glXMakeCurrent(prev_dpy ? prev_dpy : nullptr, prev_draw, prev_ctx);
  }
  // True when the context was current from the start or the switch worked. Callers must ask before
  // they make GL calls, as otherwise those would go to another context or to none.
  bool ok(const Session& s) const { return switched || prev_ctx == s.context; }
  GLXContext prev_ctx = nullptr;
  Display* prev_dpy = nullptr;
  GLXDrawable prev_draw = 0;
  bool switched = false;
};

// Writes the view's rectangle as an RGB image. It returns without a file when the context cannot
// be used, no image has been released or the rectangle is empty after clipping.
void save_eye_png(const Session& s, const Swapchain& sc, const XrRect2Di& rect, const std::string& path) {
  GlCurrent gl(s);
  if (!gl.ok(s) || sc.last_released < 0) return;
  const int w = static_cast<int>(sc.width), h = static_cast<int>(sc.height);
  // glGetTexImage reads a whole level, so the buffer covers the full texture, four bytes per
  // pixel, and the rectangle is cut out afterwards.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // The context may be the game's own, so the texture it had bound is noted and bound again after
  // the read.
  GLint prev = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  // What the display shows, where the runtime can composite; else the released image itself.
  glBindTexture(GL_TEXTURE_2D, sc.shown_any ? sc.shown : sc.images[static_cast<size_t>(sc.last_released)]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
  // The image rectangle, top row first, opaque.
  const int rx = std::max(0, rect.offset.x), ry = std::max(0, rect.offset.y);
  const int rw = std::min(w - rx, rect.extent.width), rh = std::min(h - ry, rect.extent.height);
  if (rw <= 0 || rh <= 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(rw) * rh * 3);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      // GL stores the bottom row first and PNG the top row, so rows are read in reverse: with rh 4
      // and ry 0, output row 0 comes from texture row 3. The alpha byte is left out.
      const uint8_t* p = &px[(static_cast<size_t>(ry + rh - 1 - y) * w + rx + x) * 4];
      uint8_t* o = &out[(static_cast<size_t>(y) * rw + x) * 3];
      o[0] = p[0], o[1] = p[1], o[2] = p[2];
    }
  if (stbi_write_png(path.c_str(), rw, rh, 3, out.data(), rw * 3))
    rt().log.saved_eye = path;
  else
    std::fprintf(stderr, "[xr-test-runtime] cannot write %s\n", path.c_str());
}

// The compositor's read of a submitted view: its rectangle of the released image goes to the
// display's own copy, so a frame counts only once the program's drawing into it is done.
void composite(const Session& s, Swapchain& sc, const XrRect2Di& rc) {
  // `shown` is 0 where create_swapchain found no way to copy images; the frame still counts, but
  // nothing is copied.
  if (!sc.shown || sc.last_released < 0) return;
  GlCurrent gl(s);
  if (!gl.ok(s)) return;
  glCopyImageSubData(sc.images[static_cast<size_t>(sc.last_released)], GL_TEXTURE_2D, 0, rc.offset.x, rc.offset.y, 0,
                     sc.shown, GL_TEXTURE_2D, 0, rc.offset.x, rc.offset.y, 0, rc.extent.width, rc.extent.height, 1);
  sc.shown_any = true;
}

// Validates the submitted frame against the begin and the swapchains, copies the views to the
// display's textures and logs a record. A refused frame is not recorded and does not advance the
// submitted count, which is also the number the script's save_frame refers to.
XrResult XRAPI_CALL end_frame(XrSession session, const XrFrameEndInfo* info) {
  Runtime& r = rt();
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_FRAME_END_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (r.instance_lost) return XR_ERROR_INSTANCE_LOST;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!s->frame_begun) return refuse(XR_ERROR_CALL_ORDER_INVALID, "end frame without a begin");
  // Cleared before the checks below, so a refused frame uses up its begin and the program has to
  // wait and begin again.
  s->frame_begun = false;
  if (info->displayTime != s->begun_time) return refuse(XR_ERROR_TIME_INVALID, "display time of another frame");
  if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
    return refuse(XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED, "blend mode");
  if (info->layerCount > XR_MIN_COMPOSITION_LAYERS_SUPPORTED) return XR_ERROR_LAYER_LIMIT_EXCEEDED;
  FrameRecord rec;
  rec.index = r.submitted;
  rec.time_s = seconds_since_start(info->displayTime);
  rec.layers = static_cast<int>(info->layerCount);
  // Nanoseconds to seconds: a wake-up 11,111,111 ns before the display time gives a lead of about
  // 0.0111.
  rec.lead_s = static_cast<double>(info->displayTime - s->woke_time) / 1e9;
  // Checked in full before anything is shown: a refused frame shows nothing.
  std::vector<std::pair<Swapchain*, XrRect2Di>> views;
  for (uint32_t i = 0; i < info->layerCount; ++i) {
    const XrCompositionLayerBaseHeader* l = info->layers ? info->layers[i] : nullptr;
    if (!l) return refuse(XR_ERROR_LAYER_INVALID, "null layer");
    if (l->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) return refuse(XR_ERROR_LAYER_INVALID, "not a projection layer");
    auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(l);
    // The layer's space and poses are checked for validity only; the copy made for the display
    // does not depend on them.
    if (!get<Space>(raw(p->space), Tag::SPACE)) return XR_ERROR_HANDLE_INVALID;
    Pose unused;
    if (p->viewCount != 2 || !p->views) return refuse(XR_ERROR_VALIDATION_FAILURE, "a projection layer needs two views");
    for (uint32_t v = 0; v < 2; ++v) {
      const XrCompositionLayerProjectionView& pv = p->views[v];
      if (pv.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
      auto* sc = get<Swapchain>(raw(pv.subImage.swapchain), Tag::SWAPCHAIN);
      if (!sc) return XR_ERROR_HANDLE_INVALID;
      if (!from_xr(pv.pose, unused)) return refuse(XR_ERROR_POSE_INVALID, "view pose is not a unit quaternion");
      // An image that is still acquired may yet be drawn into, so every one has to be released
      // before the frame ends.
      if (!sc->acquired.empty()) return refuse(XR_ERROR_LAYER_INVALID, "swapchain image still held at end of frame");
      // The release must come after this frame's begin. An image released before it carries the
      // older frame number and is refused, which catches a program that submits a stale picture.
      if (sc->released_in_frame != s->frames_begun)
        return refuse(XR_ERROR_LAYER_INVALID, "swapchain released no image this frame");
      const XrRect2Di& rc = pv.subImage.imageRect;
      // The sign checks come first because the sums are then compared as unsigned numbers, where a
      // negative value would look huge.
      if (rc.offset.x < 0 || rc.offset.y < 0 || rc.extent.width <= 0 || rc.extent.height <= 0 ||
          static_cast<uint32_t>(rc.offset.x + rc.extent.width) > sc->width ||
          static_cast<uint32_t>(rc.offset.y + rc.extent.height) > sc->height)
        return refuse(XR_ERROR_SWAPCHAIN_RECT_INVALID, "image rectangle outside the swapchain");
      if (pv.subImage.imageArrayIndex != 0) return XR_ERROR_VALIDATION_FAILURE;
      views.emplace_back(sc, rc);
    }
  }
  for (size_t v = 0; v < views.size(); ++v) {
    // The copy comes before the save, so the PNG shows this frame's picture. Only the first view
    // of the frame, the left eye, is saved.
    composite(*s, *views[v].first, views[v].second);
    ++rec.views;
    if (v == 0 && r.submitted == r.script.save_frame && !r.script.save_path.empty())
      save_eye_png(*s, *views[v].first, views[v].second, r.script.save_path);
  }
  if (!views.empty()) {
    GlCurrent gl(*s);
    // Sends the queued copies on to the GL driver without waiting for them to finish.
    if (gl.ok(*s)) glFlush();
  }
  // A frame without layers is logged as well, with 0 views; one projection layer adds 2.
  r.log.frames.push_back(rec);
  ++r.submitted;
  return XR_SUCCESS;
}

// Gives both eye poses relative to the asked space. The poses are those the script last set, so
// the display time is checked to be positive but does not alter the result.
XrResult XRAPI_CALL locate_views(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t cap,
                                 uint32_t* count, XrView* views) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !state || !count || info->type != XR_TYPE_VIEW_LOCATE_INFO || state->type != XR_TYPE_VIEW_STATE)
    return XR_ERROR_VALIDATION_FAILURE;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  if (info->displayTime <= 0) return XR_ERROR_TIME_INVALID;
  auto* base = get<Space>(raw(info->space), Tag::SPACE);
  if (!base) return XR_ERROR_HANDLE_INVALID;
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  Pose base_world;
  const bool base_ok = space_in_world(*base, base_world);
  // All four flags or none: if the base space is an untracked hand, the call still succeeds, and
  // the program must read the flags before it trusts the poses.
  state->viewStateFlags = base_ok ? XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                        XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT
                                  : 0;
  for (int i = 0; i < 2; ++i) {
    if (views[i].type != XR_TYPE_VIEW) return XR_ERROR_VALIDATION_FAILURE;
    Pose eye;
    eye.pos = glm::dvec3(i == 0 ? -IPD_M / 2 : IPD_M / 2, 0, 0);
    // Read from the inside out: the eye offset goes to the world through the head, then into the
    // base space through its inverse.
    views[i].pose = to_xr(compose(inverse(base_world), compose(rt().head, eye)));
    views[i].fov = EYE_FOV[i];
  }
  return XR_SUCCESS;
}

// ---- swapchains ----

const std::vector<int64_t> FORMATS = {GL_SRGB8_ALPHA8, GL_RGBA8};

XrResult XRAPI_CALL enumerate_swapchain_formats(XrSession session, uint32_t cap, uint32_t* count, int64_t* out) {
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  return two_call(cap, count, out, FORMATS);
}

// Makes three textures in the session's own context, which is how the game can draw into them
// directly, plus one for the display where copies are possible. Single-layer, single-sample 2D
// images are the one shape accepted.
XrResult XRAPI_CALL create_swapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_SWAPCHAIN_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (std::find(FORMATS.begin(), FORMATS.end(), info->format) == FORMATS.end())
    return refuse(XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED, "swapchain format");
  if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096 || info->faceCount != 1 ||
      info->arraySize != 1 || info->mipCount != 1 || info->sampleCount != 1)
    return refuse(XR_ERROR_VALIDATION_FAILURE, "swapchain shape");
  GlCurrent gl(*s);
  if (!gl.ok(*s)) return refuse(XR_ERROR_GRAPHICS_DEVICE_INVALID, "cannot use the session's GL context");
  auto* sc = new Swapchain();
  sc->session = s;
  sc->format = info->format;
  sc->width = info->width;
  sc->height = info->height;
  sc->images.resize(3);
  GLint prev = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  glGenTextures(3, sc->images.data());
  for (GLuint t : sc->images) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info->format), static_cast<GLsizei>(info->width),
                 static_cast<GLsizei>(info->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The texture has a single mip level; saying so makes it complete whatever filter the game
    // sets later.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  // glCopyImageSubData is core from GL 4.3 and otherwise needs this extension. Without it `shown`
  // stays 0 and save_eye_png falls back to the released image.
  if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_copy_image")) {
    glGenTextures(1, &sc->shown);
    glBindTexture(GL_TEXTURE_2D, sc->shown);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info->format), static_cast<GLsizei>(info->width),
                 static_cast<GLsizei>(info->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, so without this limit the texture would be
    // incomplete and could not be used as a copy target.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  // Puts back the texture that was bound before, since the context may be the game's.
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
  rt().live.insert(sc);
  *out = reinterpret_cast<XrSwapchain>(sc);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_swapchain(XrSwapchain swapchain) {
  auto* sc = get<Swapchain>(raw(swapchain), Tag::SWAPCHAIN);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  {
    GlCurrent gl(*sc->session);
    // If the context cannot be made current the textures are left to it, but the swapchain object
    // still goes.
    if (gl.ok(*sc->session)) {
      glDeleteTextures(static_cast<GLsizei>(sc->images.size()), sc->images.data());
      if (sc->shown) glDeleteTextures(1, &sc->shown);
    }
  }
  destroy_obj(sc);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_swapchain_images(XrSwapchain swapchain, uint32_t cap, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
  auto* sc = get<Swapchain>(raw(swapchain), Tag::SWAPCHAIN);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = static_cast<uint32_t>(sc->images.size());
  if (cap == 0) return XR_SUCCESS;
  if (cap < sc->images.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
  for (size_t i = 0; i < sc->images.size(); ++i) {
    // The loop casts the generic header to the OpenGL structure, so the type the caller set is
    // checked per element before the texture name is written.
    if (gl[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
    gl[i].image = sc->images[i];
  }
  return XR_SUCCESS;
}

// Hands out images in a ring, 0, 1, 2 and 0 again, and queues them in that order. A fourth acquire
// without a release is refused because every image is then taken.
XrResult XRAPI_CALL acquire_image(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* info, uint32_t* index) {
  auto* sc = get<Swapchain>(raw(swapchain), Tag::SWAPCHAIN);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (!index || (info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO)) return XR_ERROR_VALIDATION_FAILURE;
  if (sc->acquired.size() >= sc->images.size()) return refuse(XR_ERROR_CALL_ORDER_INVALID, "every image acquired");
  *index = sc->next;
  sc->acquired.push_back(sc->next);
  sc->next = (sc->next + 1) % static_cast<uint32_t>(sc->images.size());
  return XR_SUCCESS;
}

XrResult XRAPI_CALL wait_image(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* info) {
  auto* sc = get<Swapchain>(raw(swapchain), Tag::SWAPCHAIN);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO) return XR_ERROR_VALIDATION_FAILURE;
  // One flag covers the oldest acquired image, so a second wait is refused until that image is
  // released.
  if (sc->acquired.empty() || sc->waited) return refuse(XR_ERROR_CALL_ORDER_INVALID, "wait without an acquired image");
  // The call does not block: the compositor's copy goes through the game's own context, where GL
  // keeps commands in order.
  sc->waited = true;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL release_image(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* info) {
  auto* sc = get<Swapchain>(raw(swapchain), Tag::SWAPCHAIN);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (!sc->waited) return refuse(XR_ERROR_CALL_ORDER_INVALID, "release without a wait");
  // Images are released in the order they were acquired: with 0 and 1 held, this releases 0.
  // Clearing `waited` below makes image 1 need a wait of its own.
  sc->last_released = sc->acquired.front();
  sc->released_in_frame = sc->session->frames_begun;
  sc->acquired.pop_front();
  sc->waited = false;
  return XR_SUCCESS;
}

// ---- spaces ----

XrResult XRAPI_CALL enumerate_reference_spaces(XrSession session, uint32_t cap, uint32_t* count,
                                               XrReferenceSpaceType* out) {
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  return two_call(cap, count, out,
                  std::vector<XrReferenceSpaceType>{XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                                    XR_REFERENCE_SPACE_TYPE_STAGE});
}

XrResult XRAPI_CALL create_reference_space(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_REFERENCE_SPACE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_VIEW && info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_LOCAL &&
      info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_STAGE)
    return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  auto* sp = new Space();
  // The offset is converted before the space is registered, so a bad pose can be answered by
  // simply deleting the new object.
  if (!from_xr(info->poseInReferenceSpace, sp->offset)) {
    delete sp;
    return XR_ERROR_POSE_INVALID;
  }
  sp->session = s;
  sp->reference = true;
  sp->ref = info->referenceSpaceType;
  rt().live.insert(sp);
  *out = reinterpret_cast<XrSpace>(sp);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_bounds_rect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds) {
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  if (!bounds) return XR_ERROR_VALIDATION_FAILURE;
  // The stage is reported as 3 by 3 metres. Other types get a zero size and
  // XR_SPACE_BOUNDS_UNAVAILABLE, which is a success code, so the program must compare the result
  // itself.
  if (type == XR_REFERENCE_SPACE_TYPE_STAGE) {
    *bounds = {3.0f, 3.0f};
    return XR_SUCCESS;
  }
  *bounds = {0.0f, 0.0f};
  return XR_SPACE_BOUNDS_UNAVAILABLE;
}

// Ties a space to a pose action, and to one hand if a subaction path is given. That path must be
// among those the action was created with; a null path leaves the choice to space_in_world.
XrResult XRAPI_CALL create_action_space(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_ACTION_SPACE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  auto* a = get<Action>(raw(info->action), Tag::ACTION);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (a->type != XR_ACTION_TYPE_POSE_INPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
  // Before any set is attached every action may have spaces; after, only the attached ones.
  if (!s->attached.empty() && std::find(s->attached.begin(), s->attached.end(), a->set) == s->attached.end())
    return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  if (info->subactionPath != XR_NULL_PATH &&
      std::find(a->subactions.begin(), a->subactions.end(), info->subactionPath) == a->subactions.end())
    return XR_ERROR_PATH_UNSUPPORTED;
  auto* sp = new Space();
  if (!from_xr(info->poseInActionSpace, sp->offset)) {
    delete sp;
    return XR_ERROR_POSE_INVALID;
  }
  sp->session = s;
  sp->reference = false;
  sp->action = a;
  sp->subaction = info->subactionPath;
  rt().live.insert(sp);
  *out = reinterpret_cast<XrSpace>(sp);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_space(XrSpace space) {
  auto* sp = get<Space>(raw(space), Tag::SPACE);
  if (!sp) return XR_ERROR_HANDLE_INVALID;
  destroy_obj(sp);
  return XR_SUCCESS;
}

// Expresses one space in another by way of the world: with the base at (0, 1, 0) and the space at
// (0, 1, -1), both unrotated, the result is (0, 0, -1). The time is only checked to be positive,
// as the script's latest poses are used.
XrResult XRAPI_CALL locate_space(XrSpace space, XrSpace base_space, XrTime time, XrSpaceLocation* loc) {
  auto* sp = get<Space>(raw(space), Tag::SPACE);
  auto* base = get<Space>(raw(base_space), Tag::SPACE);
  if (!sp || !base) return XR_ERROR_HANDLE_INVALID;
  if (!loc || loc->type != XR_TYPE_SPACE_LOCATION) return XR_ERROR_VALIDATION_FAILURE;
  if (time <= 0) return XR_ERROR_TIME_INVALID;
  for (auto* n = static_cast<XrBaseOutStructure*>(loc->next); n; n = n->next)
    if (n->type == XR_TYPE_SPACE_VELOCITY) reinterpret_cast<XrSpaceVelocity*>(n)->velocityFlags = 0;
  Pose a, b;
  if (!space_in_world(*sp, a) || !space_in_world(*base, b)) {
    // An untracked space is no error: the call succeeds with no flags set and an identity pose to
    // fill the field.
    loc->locationFlags = 0;
    loc->pose = {{0, 0, 0, 1}, {0, 0, 0}};
    return XR_SUCCESS;
  }
  loc->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                       XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
  loc->pose = to_xr(compose(inverse(b), a));
  return XR_SUCCESS;
}

// ---- display refresh rate ----

XrResult XRAPI_CALL enumerate_refresh_rates(XrSession session, uint32_t cap, uint32_t* count, float* out) {
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  return two_call(cap, count, out, rt().script.refresh_rates);
}

XrResult XRAPI_CALL get_refresh_rate(XrSession session, float* rate) {
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  if (!rate) return XR_ERROR_VALIDATION_FAILURE;
  *rate = rt().refresh_rate;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL request_refresh_rate(XrSession session, float rate) {
  Runtime& r = rt();
  if (!session_of(session)) return XR_ERROR_HANDLE_INVALID;
  // Logged before the check, so the log also shows requests that are then refused.
  r.log.refresh_requests.push_back(rate);
  const auto& rates = r.script.refresh_rates;
  // A rate of 0 leaves the choice to the runtime, which takes the script's first rate. The list
  // cannot be empty here, because this function is handed out only when rates are offered.
  const float to = rate == 0.0f ? rates.front() : rate;
  if (std::find(rates.begin(), rates.end(), to) == rates.end())
    return refuse(XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB, "refresh rate not offered");
  // Asking for the current rate succeeds without an event. On a change the event is filled before
  // the rate is updated, since it reports the old one too; wait_frame uses the new period from its
  // next call.
  if (to != r.refresh_rate) {
    XrEventDataDisplayRefreshRateChangedFB e{};
  e.type = XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB;
    e.fromDisplayRefreshRate = r.refresh_rate;
    e.toDisplayRefreshRate = to;
    push_event(&e, sizeof e);
    r.refresh_rate = to;
  }
  return XR_SUCCESS;
}

}  // namespace

// Input functions live in runtime_input.cpp.
PFN_xrVoidFunction input_function(const std::string& name);

namespace {

// Maps OpenXR names to this file's functions. A new function has to be entered here before a
// program can reach it. The cast erases the signature, so each must match its OpenXR prototype
// exactly; the compiler cannot check it.
PFN_xrVoidFunction core_function(const std::string& name) {
  static const std::map<std::string, PFN_xrVoidFunction> table = {
#define XRT_FN(api, fn) {api, reinterpret_cast<PFN_xrVoidFunction>(fn)}
      XRT_FN("xrDestroyInstance", destroy_instance),
      XRT_FN("xrGetInstanceProperties", get_instance_properties),
      XRT_FN("xrPollEvent", poll_event),
      XRT_FN("xrResultToString", result_to_string),
      XRT_FN("xrStructureTypeToString", structure_type_to_string),
      XRT_FN("xrGetSystem", get_system),
      XRT_FN("xrGetSystemProperties", get_system_properties),
      XRT_FN("xrEnumerateEnvironmentBlendModes", enumerate_blend_modes),
      XRT_FN("xrCreateSession", create_session),
      XRT_FN("xrDestroySession", destroy_session),
      XRT_FN("xrEnumerateReferenceSpaces", enumerate_reference_spaces),
      XRT_FN("xrCreateReferenceSpace", create_reference_space),
      XRT_FN("xrGetReferenceSpaceBoundsRect", get_bounds_rect),
      XRT_FN("xrCreateActionSpace", create_action_space),
      XRT_FN("xrLocateSpace", locate_space),
      XRT_FN("xrDestroySpace", destroy_space),
      XRT_FN("xrEnumerateViewConfigurations", enumerate_view_configurations),
      XRT_FN("xrGetViewConfigurationProperties", get_view_configuration_properties),
      XRT_FN("xrEnumerateViewConfigurationViews", enumerate_view_configuration_views),
      XRT_FN("xrEnumerateSwapchainFormats", enumerate_swapchain_formats),
      XRT_FN("xrCreateSwapchain", create_swapchain),
      XRT_FN("xrDestroySwapchain", destroy_swapchain),
      XRT_FN("xrEnumerateSwapchainImages", enumerate_swapchain_images),
      XRT_FN("xrAcquireSwapchainImage", acquire_image),
      XRT_FN("xrWaitSwapchainImage", wait_image),
      XRT_FN("xrReleaseSwapchainImage", release_image),
      XRT_FN("xrBeginSession", begin_session),
      XRT_FN("xrEndSession", end_session),
      XRT_FN("xrRequestExitSession", request_exit_session),
      XRT_FN("xrWaitFrame", wait_frame),
      XRT_FN("xrBeginFrame", begin_frame),
      XRT_FN("xrEndFrame", end_frame),
      XRT_FN("xrLocateViews", locate_views),
#undef XRT_FN
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// The entry point through which the loader and the program obtain functions. The four names tested
// first work without an instance, since they are needed to create one; the rest require the live
// instance.
XrResult XRAPI_CALL get_instance_proc_addr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
  if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
  *function = nullptr;
  const std::string n = name;
  if (n == "xrGetInstanceProcAddr") {
    *function = reinterpret_cast<PFN_xrVoidFunction>(get_instance_proc_addr);
    return XR_SUCCESS;
  }
  if (n == "xrEnumerateInstanceExtensionProperties") {
    *function = reinterpret_cast<PFN_xrVoidFunction>(enumerate_instance_extensions);
    return XR_SUCCESS;
  }
  if (n == "xrEnumerateApiLayerProperties") {
    *function = reinterpret_cast<PFN_xrVoidFunction>(enumerate_api_layers);
    return XR_SUCCESS;
  }
  if (n == "xrCreateInstance") {
    *function = reinterpret_cast<PFN_xrVoidFunction>(create_instance);
    return XR_SUCCESS;
  }
  if (instance == XR_NULL_HANDLE) return XR_ERROR_HANDLE_INVALID;
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  // Core functions are looked up first, then input functions, then those of extensions. Extension
  // functions are found only if the program enabled the extension at creation, so using one
  // without enabling it fails here.
  PFN_xrVoidFunction f = core_function(n);
  if (!f) f = input_function(n);
  if (!f && extension_on(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME) && n == "xrGetOpenGLGraphicsRequirementsKHR")
    f = reinterpret_cast<PFN_xrVoidFunction>(get_gl_requirements);
  if (!f && extension_on(XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME) && offers_refresh_rates()) {
    if (n == "xrEnumerateDisplayRefreshRatesFB") f = reinterpret_cast<PFN_xrVoidFunction>(enumerate_refresh_rates);
    if (n == "xrGetDisplayRefreshRateFB") f = reinterpret_cast<PFN_xrVoidFunction>(get_refresh_rate);
    if (n == "xrRequestDisplayRefreshRateFB") f = reinterpret_cast<PFN_xrVoidFunction>(request_refresh_rate);
  }
  if (!f) return XR_ERROR_FUNCTION_UNSUPPORTED;
  *function = f;
  return XR_SUCCESS;
}

}  // namespace
}  // namespace xrt

// The loader's first call. It checks that both records have the expected tag, version and size
// before trusting their layout, then that the version ranges overlap with what this runtime
// offers, and only then fills in the answer.
extern "C" XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info,
                                                      XrNegotiateRuntimeRequest* request) {
  if (!info || !request || info->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO || info->structVersion != 1 ||
      info->structSize != sizeof(XrNegotiateLoaderInfo) || request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
      request->structVersion != 1 || request->structSize != sizeof(XrNegotiateRuntimeRequest))
    return XR_ERROR_INITIALIZATION_FAILED;
  // Interface version 1 is the one spoken here, so it must lie in the loader's range: 1 to 1 and 1
  // to 2 pass, 2 to 3 fails.
  if (info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1) return XR_ERROR_INITIALIZATION_FAILED;
  if (XR_VERSION_MAJOR(info->maxApiVersion) < 1 || XR_VERSION_MAJOR(info->minApiVersion) > 1)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = 1;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = xrt::get_instance_proc_addr;
  return XR_SUCCESS;
}
