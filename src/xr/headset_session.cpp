/*
 * Runs the headset through OpenXR, from finding a runtime to submitting frames. Starting builds
 * the instance, session, swapchains and input in that order, and one Impl owns them all. Polled
 * events then drive a small state machine whose `running` flag decides whether frames may begin. A
 * frame goes begin_frame, acquire_eye and release_eye for each eye, then end_frame, with the time
 * and views found at the start kept for the submission at the end. Many failures along the way
 * show up as a LOST status for the caller to act on.
 */
#include "xr/headset_session.h"

#include "core/log.h"
#include "xr/headset_input.h"
#include "xr/openxr_platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace flink {

// Formats to two decimals and strips trailing zeros: 72.50 gives "72.5" and 90.00 gives "90". The
// negated comparison sends NaN to "unknown" along with zero and negative rates.
std::string refresh_rate_text(float hz) {
  if (!(hz > 0.0f)) return "unknown";
  std::string s = strfmt("%.2f", static_cast<double>(hz));
  while (s.back() == '0') s.pop_back();
  // The point ended the stripping of zeros above, which is why the 0 of "90" survives; now the
  // point itself goes.
  if (s.back() == '.') s.pop_back();
  return s;
}

// Holds the OpenXR handles and the state of the current frame. A null handle means not created,
// which the destructor relies on.
struct HeadsetSession::Impl {
  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  XrSpace play_space = XR_NULL_HANDLE;
  XrSpace view_space = XR_NULL_HANDLE;
  XrEnvironmentBlendMode blend = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  // True from a successful xrBeginSession until the session stops, exits or is lost; frames and
  // haptic pulses depend on it.
  bool running = false;
  HeadsetStatus status = HeadsetStatus::WAITING;
  bool refresh_ext = false;
  float refresh = 0.0f;
  PFN_xrGetDisplayRefreshRateFB get_refresh = nullptr;
  bool refresh_pending = false;  // a rate was asked for and the runtime has not reported it

  // One eye's swapchain with its GL images. The two flags describe the current frame only and are
  // reset by begin_frame.
  struct Eye {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    std::vector<XrSwapchainImageOpenGLKHR> images;
    bool acquired = false;
    bool released = false;
  };
  std::array<Eye, 2> eyes;
  int eye_w = 0, eye_h = 0;

  bool frame_begun = false;
  XrTime frame_time = 0;
  // Display time of the previous frame, or 0 before the first one.
  XrTime last_time = 0;
  XrDuration period = 0;
  bool should_render = false;
  // The views as located in begin_frame. end_frame submits these same poses and angles, so the
  // runtime knows what the images were drawn for.
  std::array<XrView, 2> views{};
  bool views_valid = false;
  std::unique_ptr<HeadsetInput> input;

  // Children go before their parents: the input's spaces and action set, the swapchains and the
  // reference spaces, then the session, and the instance last.
  ~Impl() {
    input.reset();
    for (Eye& e : eyes)
      if (e.swapchain != XR_NULL_HANDLE) xrDestroySwapchain(e.swapchain);
    if (view_space != XR_NULL_HANDLE) xrDestroySpace(view_space);
    if (play_space != XR_NULL_HANDLE) xrDestroySpace(play_space);
    if (session != XR_NULL_HANDLE) xrDestroySession(session);
    if (instance != XR_NULL_HANDLE) xrDestroyInstance(instance);
  }

  // Extension functions are looked up by name through the instance. The result is null when the
  // runtime does not offer the function, so callers test it before use.
  template <class F>
  F proc(const char* name) {
    PFN_xrVoidFunction f = nullptr;
    if (XR_FAILED(xrGetInstanceProcAddr(instance, name, &f))) return nullptr;
    return reinterpret_cast<F>(f);
  }

  // Always returns false, so a failing step can set the message and leave in one statement. The
  // result code is appended only when it is an error or other non-success value.
  bool fail(std::string& error, const std::string& what, XrResult r = XR_SUCCESS) {
    error = r == XR_SUCCESS ? what : strfmt("%s (%d)", what.c_str(), static_cast<int>(r));
    return false;
  }

  bool start(std::string& error);
  bool create_instance(std::string& error);
  bool create_session(std::string& error);
  bool create_swapchains(std::string& error);
  void choose_refresh_rate();
  void on_state(XrSessionState s);
};

// Makes the instance with the extensions it needs, finds the headset, and checks that it offers
// stereo and a blend mode.
bool HeadsetSession::Impl::create_instance(std::string& error) {
  uint32_t n = 0;
  // The usual OpenXR pair of calls: the first, with capacity 0, gets the count, and the second
  // fills an array of that size.
  XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &n, nullptr);
  if (XR_FAILED(r)) return fail(error, "no OpenXR runtime", r);
  // Every element needs its type set before the runtime writes to it.
  std::vector<XrExtensionProperties> ext(n, XrExtensionProperties{XR_TYPE_EXTENSION_PROPERTIES, nullptr, {}, 0});
  if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, n, &n, ext.data())))
    return fail(error, "cannot list the runtime's extensions");
  auto has = [&](const char* name) {
    return std::any_of(ext.begin(), ext.end(), [&](const XrExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
  };
  if (!has(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME)) return fail(error, "the runtime has no OpenGL binding");
  // The OpenGL binding is required, but the refresh rate extension is optional and enabled only
  // where listed; naming an unsupported extension would make the instance creation fail.
  refresh_ext = has(XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME);
  std::vector<const char*> names = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
  if (refresh_ext) names.push_back(XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME);

  XrInstanceCreateInfo ci{};
  ci.type = XR_TYPE_INSTANCE_CREATE_INFO;
  std::snprintf(ci.applicationInfo.applicationName, sizeof ci.applicationInfo.applicationName, "Flink");
  ci.applicationInfo.applicationVersion = 1;
  std::snprintf(ci.applicationInfo.engineName, sizeof ci.applicationInfo.engineName, "flink");
  ci.applicationInfo.engineVersion = 1;
  // 1.0 is what every runtime takes; newer headers' current version is refused by 1.0 runtimes.
  ci.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  ci.enabledExtensionCount = static_cast<uint32_t>(names.size());
  ci.enabledExtensionNames = names.data();
  if (XR_FAILED(r = xrCreateInstance(&ci, &instance))) return fail(error, "cannot create the OpenXR instance", r);

  XrSystemGetInfo si{};
  si.type = XR_TYPE_SYSTEM_GET_INFO;
  si.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  if (XR_FAILED(r = xrGetSystem(instance, &si, &system))) return fail(error, "no headset", r);

  uint32_t nv = 0;
  xrEnumerateViewConfigurations(instance, system, 0, &nv, nullptr);
  std::vector<XrViewConfigurationType> configs(nv);
  xrEnumerateViewConfigurations(instance, system, nv, &nv, configs.data());
  if (std::find(configs.begin(), configs.end(), XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) == configs.end())
    return fail(error, "the headset has no stereo view");
  uint32_t nb = 0;
  xrEnumerateEnvironmentBlendModes(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &nb, nullptr);
  std::vector<XrEnvironmentBlendMode> modes(nb);
  xrEnumerateEnvironmentBlendModes(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, nb, &nb, modes.data());
  if (modes.empty()) return fail(error, "the headset has no blend mode");
  // Opaque is preferred because the game draws a full scene; otherwise the runtime's first listed
  // mode is taken.
  blend = std::find(modes.begin(), modes.end(), XR_ENVIRONMENT_BLEND_MODE_OPAQUE) != modes.end()
              ? XR_ENVIRONMENT_BLEND_MODE_OPAQUE
              : modes.front();
  return true;
}

bool HeadsetSession::Impl::create_session(std::string& error) {
  // OpenXR requires this query before a session is created with OpenGL, so the call matters as
  // well as its answer.
  auto requirements = proc<PFN_xrGetOpenGLGraphicsRequirementsKHR>("xrGetOpenGLGraphicsRequirementsKHR");
  if (!requirements) return fail(error, "the runtime lacks xrGetOpenGLGraphicsRequirementsKHR");
  XrGraphicsRequirementsOpenGLKHR req{};
  req.type = XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR;
  XrResult r = requirements(instance, system, &req);
  if (XR_FAILED(r)) return fail(error, "cannot read the OpenGL requirements", r);
  // epoxy gives the version as one number, ten times the major plus the minor: 46 splits into 4
  // and 6.
  const int gl = epoxy_gl_version();
  const XrVersion have = XR_MAKE_VERSION(gl / 10, gl % 10, 0);
  // The patch part of the requirement is dropped because `have` carries 0 there; a minimum of
  // 4.3.1 would otherwise turn down a 4.3 context.
  if (have < XR_MAKE_VERSION(XR_VERSION_MAJOR(req.minApiVersionSupported), XR_VERSION_MINOR(req.minApiVersionSupported), 0))
    return fail(error, strfmt("OpenGL %d.%d is older than the runtime needs", gl / 10, gl % 10));

  // The window's GLX context, current on this thread.
  XrGraphicsBindingOpenGLXlibKHR glx{};
  glx.type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
  glx.xDisplay = glXGetCurrentDisplay();
  glx.glxContext = glXGetCurrentContext();
  glx.glxDrawable = glXGetCurrentDrawable();
  if (!glx.xDisplay || !glx.glxContext || !glx.glxDrawable) return fail(error, "no current GLX context");
  int config_id = 0, screen = 0;
  glXQueryContext(glx.xDisplay, glx.glxContext, GLX_FBCONFIG_ID, &config_id);
  glXQueryContext(glx.xDisplay, glx.glxContext, GLX_SCREEN, &screen);
  // The context knows only the id of its framebuffer config, so the config itself is looked up
  // again by that id.
  const int attribs[] = {GLX_FBCONFIG_ID, config_id, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(glx.xDisplay, screen, attribs, &count);
  if (configs && count > 0) {
    glx.glxFBConfig = configs[0];
    int visual = 0;
    glXGetFBConfigAttrib(glx.xDisplay, configs[0], GLX_VISUAL_ID, &visual);
    glx.visualid = static_cast<uint32_t>(visual);
  }
  // The array belongs to the caller, and only the array is freed; the config handle copied from it
  // stays usable.
  if (configs) XFree(configs);

  XrSessionCreateInfo sci{};
  sci.type = XR_TYPE_SESSION_CREATE_INFO;
  // The graphics binding reaches the runtime through the `next` chain.
  sci.next = &glx;
  sci.systemId = system;
  if (XR_FAILED(r = xrCreateSession(instance, &sci, &session))) return fail(error, "cannot create the session", r);

  XrReferenceSpaceCreateInfo rs{};
  rs.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
  rs.poseInReferenceSpace.orientation.w = 1.0f;
  rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  // The local space is tried first and the stage space only if that fails. Head, eye, hand and
  // layer poses are all expressed in whichever one was obtained.
  if (XR_FAILED(xrCreateReferenceSpace(session, &rs, &play_space))) {
    rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE;
    if (XR_FAILED(r = xrCreateReferenceSpace(session, &rs, &play_space))) return fail(error, "no play space", r);
  }
  // This space moves with the head; locating it in the play space gives the head pose.
  rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  if (XR_FAILED(r = xrCreateReferenceSpace(session, &rs, &view_space))) return fail(error, "no view space", r);
  return true;
}

bool HeadsetSession::Impl::create_swapchains(std::string& error) {
  uint32_t n = 0;
  XrViewConfigurationView none{};
  none.type = XR_TYPE_VIEW_CONFIGURATION_VIEW;
  xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &n, nullptr);
  std::vector<XrViewConfigurationView> views(n, none);
  XrResult r = xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, n, &n,
                                                 views.data());
  // The per-eye arrays have two entries, so any other number of views is refused. When only the
  // count is wrong, `r` is a success and the message carries no code.
  if (XR_FAILED(r) || n != 2) return fail(error, "the stereo view has no two eyes", r);
  // The first view's recommended size is used for both swapchains and for the submitted image
  // rectangles.
  eye_w = static_cast<int>(views[0].recommendedImageRectWidth);
  eye_h = static_cast<int>(views[0].recommendedImageRectHeight);

  uint32_t nf = 0;
  xrEnumerateSwapchainFormats(session, 0, &nf, nullptr);
  std::vector<int64_t> formats(nf);
  xrEnumerateSwapchainFormats(session, nf, &nf, formats.data());
  // The renderer writes display-ready (gamma-encoded) colour, which an sRGB image holds as is.
  int64_t format = 0;
  // The candidates are in order of preference, and `!format` keeps the first one the runtime
  // supports.
  for (int64_t want : {static_cast<int64_t>(GL_SRGB8_ALPHA8), static_cast<int64_t>(GL_RGBA8)})
    if (!format && std::find(formats.begin(), formats.end(), want) != formats.end()) format = want;
  if (!format) return fail(error, "no usable swapchain format");

  for (Eye& e : eyes) {
    XrSwapchainCreateInfo ci{};
    ci.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    // Besides being drawn to, the image is read by the blit that mirrors it into the window, hence
    // the transfer source flag.
    ci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT;
    ci.format = format;
    ci.sampleCount = 1;
    ci.width = static_cast<uint32_t>(eye_w);
    ci.height = static_cast<uint32_t>(eye_h);
    ci.faceCount = 1;
    ci.arraySize = 1;
    ci.mipCount = 1;
    if (XR_FAILED(r = xrCreateSwapchain(session, &ci, &e.swapchain))) return fail(error, "cannot create a swapchain", r);
    uint32_t ni = 0;
    xrEnumerateSwapchainImages(e.swapchain, 0, &ni, nullptr);
    XrSwapchainImageOpenGLKHR blank{};
    blank.type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
    e.images.assign(ni, blank);
    r = xrEnumerateSwapchainImages(e.swapchain, ni, &ni,
                                   reinterpret_cast<XrSwapchainImageBaseHeader*>(e.images.data()));
    if (XR_FAILED(r) || ni == 0) return fail(error, "cannot list the swapchain images", r);
  }
  return true;
}

// Asks for WANTED_REFRESH_HZ where the runtime lists it and it is not already in use. Nothing here
// can fail the start: each missing function or refusal just keeps the current rate.
void HeadsetSession::Impl::choose_refresh_rate() {
  if (!refresh_ext) return;
  auto enumerate = proc<PFN_xrEnumerateDisplayRefreshRatesFB>("xrEnumerateDisplayRefreshRatesFB");
  auto request = proc<PFN_xrRequestDisplayRefreshRateFB>("xrRequestDisplayRefreshRateFB");
  get_refresh = proc<PFN_xrGetDisplayRefreshRateFB>("xrGetDisplayRefreshRateFB");
  float now = 0.0f;
  // Read before the early returns below, so the current rate is known even where it cannot be
  // changed.
  if (get_refresh && XR_SUCCEEDED(get_refresh(session, &now))) refresh = now;
  if (!enumerate || !request) return;
  uint32_t n = 0;
  enumerate(session, 0, &n, nullptr);
  std::vector<float> rates(n);
  if (!n || XR_FAILED(enumerate(session, n, &n, rates.data())) ||
      std::find(rates.begin(), rates.end(), WANTED_REFRESH_HZ) == rates.end() || refresh == WANTED_REFRESH_HZ)
    return;
  // The rate changes when the runtime says so, not when asked: wait briefly for its event.
  if (XR_FAILED(request(session, WANTED_REFRESH_HZ))) return;
  // Cleared by the rate-changed event in poll_events; until then the start may wait for it.
  refresh_pending = true;
}

// Each step uses handles from the one before. The first failure stops the chain, with its message
// already in `error`.
bool HeadsetSession::Impl::start(std::string& error) {
  if (!glXGetCurrentContext()) return fail(error, "no current GLX context");
  if (!create_instance(error) || !create_session(error) || !create_swapchains(error)) return false;
  // Must exist before any event is polled, because the profile-changed event is passed straight to
  // it.
  input = std::make_unique<HeadsetInput>();
  if (!input->create(instance, session, error)) return false;
  choose_refresh_rate();
  return true;
}

// Follows the runtime's session states, and begins or ends the session when it is told to. States
// not listed only update `state`.
void HeadsetSession::Impl::on_state(XrSessionState s) {
  state = s;
  switch (s) {
    // A session may be begun only in this state, so this is where frames become possible.
    case XR_SESSION_STATE_READY: {
      XrSessionBeginInfo bi{};
      bi.type = XR_TYPE_SESSION_BEGIN_INFO;
      bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
      if (XR_SUCCEEDED(xrBeginSession(session, &bi))) {
        running = true;
        status = HeadsetStatus::RUNNING;
      } else {
        status = HeadsetStatus::LOST;
      }
      break;
    }
    // The session may come back: WAITING lets a later READY begin it again. Forgetting the begun
    // frame keeps begin_frame from refusing the first one after that.
    case XR_SESSION_STATE_STOPPING:
      xrEndSession(session);
      running = false;
      frame_begun = false;
      // An EXITING or LOST status is final and must not be turned back into WAITING.
      if (status == HeadsetStatus::RUNNING) status = HeadsetStatus::WAITING;
      break;
    case XR_SESSION_STATE_EXITING:
      running = false;
      status = HeadsetStatus::EXITING;
      break;
    case XR_SESSION_STATE_LOSS_PENDING:
      running = false;
      status = HeadsetStatus::LOST;
      break;
    default:
      break;
  }
}

HeadsetSession::HeadsetSession() : _impl(std::make_unique<Impl>()) {}
HeadsetSession::~HeadsetSession() = default;

std::unique_ptr<HeadsetSession> HeadsetSession::start(std::string& error) {
  // Without a runtime the loader would print its search to the console; the program's own
  // answer is desktop mode. XR_LOADER_DEBUG set by the user still wins.
  setenv("XR_LOADER_DEBUG", "none", 0);
  std::unique_ptr<HeadsetSession> s(new HeadsetSession());
  // On failure the session object is dropped here, and its Impl destroys whatever had been created
  // so far.
  if (!s->_impl->start(error)) return nullptr;
  // Most runtimes are ready at once; the loop begins the session otherwise.
  s->poll_events();
  // Waits up to 250 ms for the requested rate, polling every 2 ms, then goes on with the rate it
  // has; a later event still updates it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (s->_impl->refresh_pending && s->_impl->status != HeadsetStatus::LOST &&
         s->_impl->status != HeadsetStatus::EXITING &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s->poll_events();
  }
  return s;
}

float HeadsetSession::refresh_rate() const { return _impl->refresh; }
HeadsetStatus HeadsetSession::status() const { return _impl->status; }
int HeadsetSession::eye_width() const { return _impl->eye_w; }
int HeadsetSession::eye_height() const { return _impl->eye_h; }
// `input` can be used unchecked because start hands out a session only after creating it.
const ControllerState& HeadsetSession::controls() const { return _impl->input->controls(); }
std::optional<Transform> HeadsetSession::hand_pose(Hand hand) const { return _impl->input->aim(hand); }

void HeadsetSession::pulse(Hand hand, double amplitude, double duration_s) {
  if (_impl->running) _impl->input->pulse(hand, amplitude, duration_s);
}

// Drains the event queue, applying each event to the shared state, and returns the resulting
// status.
HeadsetStatus HeadsetSession::poll_events() {
  Impl& m = *_impl;
  for (;;) {
    // A fresh buffer for each poll, since the runtime overwrites the type field with that of the
    // event delivered.
    XrEventDataBuffer ev{};
    ev.type = XR_TYPE_EVENT_DATA_BUFFER;
    const XrResult r = xrPollEvent(m.instance, &ev);
    // An empty queue is reported by a success code other than XR_SUCCESS, so it ends the loop
    // without marking the session lost.
    if (r != XR_SUCCESS) {
      if (XR_FAILED(r)) m.status = HeadsetStatus::LOST;
      break;
    }
    switch (ev.type) {
      case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED:
        m.on_state(reinterpret_cast<const XrEventDataSessionStateChanged&>(ev).state);
        break;
      case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
        m.running = false;
        m.status = HeadsetStatus::LOST;
        break;
      case XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB:
        m.refresh = reinterpret_cast<const XrEventDataDisplayRefreshRateChangedFB&>(ev).toDisplayRefreshRate;
        m.refresh_pending = false;
        break;
      case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED:
        m.input->check_sticks();
        break;
      default:
        break;
    }
    if (m.status == HeadsetStatus::LOST || m.status == HeadsetStatus::EXITING) break;
  }
  return m.status;
}

// Waits for the runtime's next frame, begins it, and collects the head, eye and hand poses for its
// display time. Gives nothing when the session is not running or a frame is still open. Every
// frame it returns needs a matching end_frame, even one that should not be rendered.
std::optional<HeadsetFrame> HeadsetSession::begin_frame() {
  Impl& m = *_impl;
  if (!m.running || m.frame_begun) return std::nullopt;
  XrFrameState fs{};
  fs.type = XR_TYPE_FRAME_STATE;
  XrFrameWaitInfo wi{};
  wi.type = XR_TYPE_FRAME_WAIT_INFO;
  // Blocks until the runtime wants the next frame, which paces the caller's loop; it also supplies
  // the predicted time used for every pose below.
  XrResult r = xrWaitFrame(m.session, &wi, &fs);
  if (XR_FAILED(r)) {
    // A session that can no longer wait for frames is as good as lost.
    m.running = false;
    m.status = HeadsetStatus::LOST;
    return std::nullopt;
  }
  XrFrameBeginInfo bi{};
  bi.type = XR_TYPE_FRAME_BEGIN_INFO;
  r = xrBeginFrame(m.session, &bi);
  if (XR_FAILED(r)) {
    m.running = false;
    m.status = HeadsetStatus::LOST;
    return std::nullopt;
  }
  m.frame_begun = true;
  m.frame_time = fs.predictedDisplayTime;
  m.period = fs.predictedDisplayPeriod;
  m.should_render = fs.shouldRender == XR_TRUE;
  for (auto& e : m.eyes) e.acquired = e.released = false;

  HeadsetFrame f;
  const double period_s = static_cast<double>(fs.predictedDisplayPeriod) / 1e9;
  // The step is the distance between display times: 20000000 ns apart gives 0.02 s. The first
  // frame has no predecessor and uses the display period.
  f.delta_s = m.last_time ? static_cast<double>(fs.predictedDisplayTime - m.last_time) / 1e9 : period_s;
  // A pause of 3 s counts as 0.25 s, so the game does not leap ahead after the headset was put
  // away, and time never runs backwards.
  f.delta_s = clampd(f.delta_s, 0.0, 0.25);
  m.last_time = fs.predictedDisplayTime;
  f.should_render = m.should_render;

  XrSpaceLocation head{};
  head.type = XR_TYPE_SPACE_LOCATION;
  const XrSpaceLocationFlags need = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
  if (XR_SUCCEEDED(xrLocateSpace(m.view_space, m.play_space, fs.predictedDisplayTime, &head)) &&
      (head.locationFlags & need) == need) {
    f.head_valid = true;
    f.head = transform_from_xr(head.pose);
  }

  m.views_valid = false;
  // Eye views are needed only for drawing; the head and the controllers are updated either way.
  if (m.should_render) {
    XrViewLocateInfo li{};
    li.type = XR_TYPE_VIEW_LOCATE_INFO;
    li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    li.displayTime = fs.predictedDisplayTime;
    li.space = m.play_space;
    XrViewState vs{};
    vs.type = XR_TYPE_VIEW_STATE;
    for (XrView& v : m.views) v = XrView{XR_TYPE_VIEW, nullptr, {}, {}};
    uint32_t n = 0;
    const XrViewStateFlags vneed = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Both views with valid position and rotation are required; otherwise the frame is marked as
    // having no eyes and end_frame submits no layer.
    if (XR_SUCCEEDED(xrLocateViews(m.session, &li, &vs, 2, &n, m.views.data())) && n == 2 &&
        (vs.viewStateFlags & vneed) == vneed) {
      m.views_valid = true;
      for (int i = 0; i < 2; ++i) {
        f.eyes[i].pose = transform_from_xr(m.views[i].pose);
        f.eyes[i].angle_left = m.views[i].fov.angleLeft;
        f.eyes[i].angle_right = m.views[i].fov.angleRight;
        f.eyes[i].angle_up = m.views[i].fov.angleUp;
        f.eyes[i].angle_down = m.views[i].fov.angleDown;
      }
    }
  }
  f.eyes_valid = m.views_valid;
  // Uses the same space and time as the head, so hands and head fit together.
  m.input->sync(m.play_space, fs.predictedDisplayTime);
  return f;
}

// Gives the GL texture to draw this eye into, or 0 when there is none; HeadsetEyes::bind refuses
// 0. An eye is handed out at most once per frame.
unsigned HeadsetSession::acquire_eye(int eye) {
  Impl& m = *_impl;
  if (!m.frame_begun || eye < 0 || eye > 1) return 0;
  Impl::Eye& e = m.eyes[eye];
  if (e.acquired) return 0;
  uint32_t index = 0;
  XrSwapchainImageAcquireInfo ai{};
  ai.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
  if (XR_FAILED(xrAcquireSwapchainImage(e.swapchain, &ai, &index)) || index >= e.images.size()) return 0;
  XrSwapchainImageWaitInfo wi{};
  wi.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
  wi.timeout = XR_INFINITE_DURATION;
  // Only a waited image may be released: one whose wait failed stays out of the frame.
  if (XR_FAILED(xrWaitSwapchainImage(e.swapchain, &wi))) return 0;
  e.acquired = true;
  return e.images[index].image;
}

// Does nothing for an eye that was not acquired or is already released, so it may be called again
// freely. The flag is set only on success, and end_frame shows the frame only when both eyes have
// it.
void HeadsetSession::release_eye(int eye) {
  Impl& m = *_impl;
  if (eye < 0 || eye > 1 || !m.eyes[eye].acquired || m.eyes[eye].released) return;
  XrSwapchainImageReleaseInfo ri{};
  ri.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
  if (XR_SUCCEEDED(xrReleaseSwapchainImage(m.eyes[eye].swapchain, &ri))) m.eyes[eye].released = true;
}

// Submits the frame. Drawing into both eyes must be finished and both released before this, or the
// frame goes out empty.
void HeadsetSession::end_frame() {
  Impl& m = *_impl;
  if (!m.frame_begun) return;
  m.frame_begun = false;
  std::array<XrCompositionLayerProjectionView, 2> pv{};
  XrCompositionLayerProjection layer{};
  const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
  // One eye alone is never shown: without both images and their views the whole layer is left out.
  const bool drawn = m.should_render && m.views_valid && m.eyes[0].released && m.eyes[1].released;
  if (drawn) {
    for (int i = 0; i < 2; ++i) {
      pv[i].type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
      pv[i].pose = m.views[i].pose;
      pv[i].fov = m.views[i].fov;
      pv[i].subImage.swapchain = m.eyes[i].swapchain;
      pv[i].subImage.imageRect = {{0, 0}, {m.eye_w, m.eye_h}};
      pv[i].subImage.imageArrayIndex = 0;
    }
    layer.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
    layer.space = m.play_space;
    layer.viewCount = 2;
    layer.views = pv.data();
  }
  XrFrameEndInfo ei{};
  ei.type = XR_TYPE_FRAME_END_INFO;
  // The runtime matches the frame by the predicted time it gave in begin_frame.
  ei.displayTime = m.frame_time;
  ei.environmentBlendMode = m.blend;
  // A begun frame has to be ended even with nothing to show, so it is submitted with zero layers.
  ei.layerCount = drawn ? 1 : 0;
  ei.layers = drawn ? layers : nullptr;
  if (XR_FAILED(xrEndFrame(m.session, &ei)) && m.state == XR_SESSION_STATE_LOSS_PENDING) m.status = HeadsetStatus::LOST;
}

// Closes any open frame, asks the runtime to end the session and polls until it has, for at most
// 500 ms. Handles stay alive until the object is destroyed, and a second call returns early once
// the session has stopped.
void HeadsetSession::shutdown() {
  Impl& m = *_impl;
  if (m.frame_begun) {
    // A begun frame must end before the session can stop.
    for (int eye = 0; eye < 2; ++eye) release_eye(eye);
    end_frame();
  }
  if (!m.running || m.status == HeadsetStatus::LOST) return;
  if (XR_FAILED(xrRequestExitSession(m.session))) return;
  // The runtime answers with STOPPING (then the session ends) within a few polls.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // `running` drops inside poll_events when the stopping state arrives, which is what ends this
  // loop early.
  while (m.running && m.status != HeadsetStatus::LOST && std::chrono::steady_clock::now() < until) {
    poll_events();
    if (m.running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace flink
