// The test runtime's objects and its one global state. Only one instance lives at a time,
// which is all the loader and the game ask for; handles are the objects' addresses.
#pragma once

#include "run_log.h"
#include "script.h"

#include <epoxy/gl.h>
#include <epoxy/glx.h>
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xrt {

enum class Tag { INSTANCE, SESSION, SPACE, SWAPCHAIN, ACTION_SET, ACTION };

struct Obj {
  explicit Obj(Tag t) : tag(t) {}
  virtual ~Obj() = default;
  Tag tag;
};

struct Session;
struct ActionSet;

struct HandState {
  bool active = false;
  bool b = false;
  double f = 0.0;
  glm::dvec2 v{0.0};
  bool changed = false;
  XrTime last_change = 0;
};

struct Action : Obj {
  Action() : Obj(Tag::ACTION) {}
  ActionSet* set = nullptr;
  std::string name, localized;
  XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
  std::vector<XrPath> subactions;
  std::map<std::string, std::vector<std::string>> bindings;  // profile -> binding paths
  HandState state[3];                                        // left, right, either hand
};

struct ActionSet : Obj {
  ActionSet() : Obj(Tag::ACTION_SET) {}
  std::string name, localized;
  uint32_t priority = 0;
  bool attached = false;
  std::vector<Action*> actions;
};

struct Space : Obj {
  Space() : Obj(Tag::SPACE) {}
  Session* session = nullptr;
  bool reference = true;
  XrReferenceSpaceType ref = XR_REFERENCE_SPACE_TYPE_LOCAL;
  Action* action = nullptr;
  XrPath subaction = XR_NULL_PATH;
  Pose offset;
};

struct Swapchain : Obj {
  Swapchain() : Obj(Tag::SWAPCHAIN) {}
  Session* session = nullptr;
  std::vector<GLuint> images;
  int64_t format = 0;
  uint32_t width = 0, height = 0;
  std::deque<uint32_t> acquired;
  bool waited = false;
  uint32_t next = 0;
  long last_released = -1;
  long released_in_frame = -1;  // the session's frame count at the last release
  // What the pretend display shows: each submitted frame's rectangle is copied here, as a
  // compositor reads the image the program released. 0 when the context cannot copy images.
  GLuint shown = 0;
  bool shown_any = false;
};

struct Session : Obj {
  Session() : Obj(Tag::SESSION) {}
  Display* display = nullptr;
  GLXDrawable drawable = 0;
  GLXContext context = nullptr;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  bool running = false;
  bool exit_wanted = false;
  bool lost = false;
  bool frame_waited = false, frame_begun = false;
  bool headset_off = false;  // taken off: the session stays idle until it is put back on
  bool back_on = false;      // put back on while the session was still stopping
  long frames_begun = 0;
  XrTime waited_time = 0;
  XrTime woke_time = 0;  // when xrWaitFrame returned, on the display clock
  XrTime begun_time = 0;
  std::vector<ActionSet*> attached;
  std::string profile;  // the controllers' current interaction profile, empty when none
};

struct Runtime {
  bool instance_alive = false;
  bool instance_lost = false;  // after the loss event every call but destruction fails
  std::set<std::string> extensions;  // enabled on the instance
  bool gl_requirements_asked = false;
  Script script;
  std::set<Obj*> live;
  // Actions whose handles are destroyed while action spaces made from them live on; freed with
  // the instance.
  std::vector<Obj*> retired;
  Session* session = nullptr;
  std::vector<std::string> paths;  // XrPath n is paths[n - 1]
  std::map<std::string, XrPath> path_ids;
  std::deque<XrEventDataBuffer> events;

  // The pretend devices.
  Pose head = default_head();
  HandInput hands[2] = {default_hand(true), default_hand(false)};
  size_t next_key = 0;
  float refresh_rate = 0.0f;
  XrTime now = 0;  // the display time of the newest waited frame
  long waits = 0;
  long submitted = 0;
  std::chrono::steady_clock::time_point wall_start;
  RunLog log;
  bool log_written = false;
};

Runtime& rt();

constexpr XrTime TIME_BASE = 1'000'000'000;  // display time of the first frame, in ns
inline double seconds_since_start(XrTime t) { return static_cast<double>(t - TIME_BASE) / 1e9; }

template <class T>
T* get(uint64_t handle, Tag tag) {
  auto* o = reinterpret_cast<Obj*>(static_cast<uintptr_t>(handle));
  if (!o || !rt().live.count(o) || o->tag != tag) return nullptr;
  return static_cast<T*>(o);
}
template <class H>
uint64_t raw(H h) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// Records a refused call in the log and hands back its result.
XrResult refuse(XrResult r, const std::string& why);
void push_state(Session& s, XrSessionState state);
void push_event(const void* event, size_t size);
const std::string* path_text(XrPath p);
void write_log_once();

// Destroys an action, or retires it while a space still reads it (runtime_input.cpp).
void drop_action(Action* a);

// Per-hand input for actions (runtime_input.cpp).
void sync_action_states(Session& s, const std::vector<ActionSet*>& sets);
void clear_action_states(const std::vector<ActionSet*>& sets);
bool pose_action_tracked(const Session& s, const Action& a, int hand);
int hand_of_path(XrPath p);  // 0 left, 1 right, -1 other

}  // namespace xrt
