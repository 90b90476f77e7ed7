// The test runtime's input: paths, action sets and actions, suggested bindings checked
// against the known interaction profiles, the per-hand states read from the script's
// controllers at each sync, and haptic pulses, which go to the log.
#include "profiles.h"
#include "runtime_state.h"

#include <algorithm>
#include <cstring>

namespace xrt {

// XrPath values count from 1 because XR_NULL_PATH is 0, so path 1 is paths[0], and a number past
// the end gives null. The pointer leads into the rt().paths vector and may dangle once
// string_to_path adds a new path, so use it before that or copy the text.
const std::string* path_text(XrPath p) {
  if (p == XR_NULL_PATH || p > rt().paths.size()) return nullptr;
  return &rt().paths[p - 1];
}

// The whole text must match, so a longer path such as /user/hand/left/input gives -1 here;
// path_on_hand is the test for those. An unknown or null path also gives -1.
int hand_of_path(XrPath p) {
  const std::string* t = path_text(p);
  if (!t) return -1;
  if (*t == "/user/hand/left") return 0;
  if (*t == "/user/hand/right") return 1;
  return -1;
}

namespace {

// The instance handle is the address of the one Runtime, so the check is a comparison and never
// reads through the handle. It also fails while no instance is alive.
bool instance_ok(XrInstance i) { return rt().instance_alive && reinterpret_cast<Runtime*>(i) == &rt(); }
// Gives null for a handle that is not in the live set or belongs to another kind of object, which
// the callers turn into XR_ERROR_HANDLE_INVALID.
Session* session_of(XrSession s) { return get<Session>(raw(s), Tag::SESSION); }

// Accepts lower-case letters, digits, and the characters - _ . / in a path that starts with a
// slash and does not end with one. The shortest that passes has two characters, such as /a. The
// length must stay below XR_MAX_PATH_LENGTH, which leaves room for the terminating zero.
bool well_formed_path(const std::string& p) {
  if (p.size() < 2 || p[0] != '/' || p.back() == '/' || p.size() >= XR_MAX_PATH_LENGTH) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/';
    if (!ok) return false;
    // Two slashes in a row would mean an empty path part.
    if (c == '/' && i + 1 < p.size() && p[i + 1] == '/') return false;
  }
  return p.find("/./") == std::string::npos && p.find("/../") == std::string::npos;
}

// Names follow the path character rules but without the slash, so upper-case letters and spaces
// fail. Null and empty names fail too. The loop relies on the text ending in a zero.
bool well_formed_name(const char* n) {
  if (!n || !*n) return false;
  for (const char* c = n; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || *c == '.')) return false;
  return true;
}

// Interns the text: the same string gets the same XrPath each time, which lets the rest of the
// code compare paths as numbers. get_current_profile and enumerate_bound_sources also call it to
// turn stored text back into ids.
XrResult XRAPI_CALL string_to_path(XrInstance instance, const char* text, XrPath* out) {
  Runtime& r = rt();
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!text || !out) return XR_ERROR_VALIDATION_FAILURE;
  const std::string s = text;
  if (!well_formed_path(s)) return refuse(XR_ERROR_PATH_FORMAT_INVALID, "path format: " + s);
  auto it = r.path_ids.find(s);
  if (it == r.path_ids.end()) {
    // The text goes in before its id is taken, so the id equals the new size. The first path
    // stored makes the size 1, gets XrPath 1, and path_text finds it at paths[0]. Nothing may be
    // removed from the middle of the vector, or later ids would point at the wrong text.
    r.paths.push_back(s);
    it = r.path_ids.emplace(s, static_cast<XrPath>(r.paths.size())).first;
  }
  *out = it->second;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL path_to_string(XrInstance instance, XrPath path, uint32_t cap, uint32_t* count, char* buffer) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  const std::string* t = path_text(path);
  if (!t) return XR_ERROR_PATH_INVALID;
  // The count includes the terminating zero, so /a reports 3. It is written before the capacity is
  // checked, so a caller whose buffer was too small still learns the size needed.
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = static_cast<uint32_t>(t->size() + 1);
  // A capacity of 0 is the size query of the usual two-call pattern and leaves the buffer alone.
  if (cap == 0) return XR_SUCCESS;
  if (cap < t->size() + 1) return XR_ERROR_SIZE_INSUFFICIENT;
  std::memcpy(buffer, t->c_str(), t->size() + 1);
  return XR_SUCCESS;
}

// ---- action sets and actions ----

XrResult XRAPI_CALL create_action_set(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* out) {
  Runtime& r = rt();
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_ACTION_SET_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (!well_formed_name(info->actionSetName)) return XR_ERROR_NAME_INVALID;
  if (!info->localizedActionSetName[0]) return XR_ERROR_LOCALIZED_NAME_INVALID;
  // Both names must be unique among the action sets now alive. A destroyed set has left the live
  // set, so its names can be used again.
  for (Obj* o : r.live)
    if (auto* s = dynamic_cast<ActionSet*>(o)) {
      if (s->name == info->actionSetName) return XR_ERROR_NAME_DUPLICATED;
      if (s->localized == info->localizedActionSetName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
    }
  auto* set = new ActionSet();
  set->name = info->actionSetName;
  set->localized = info->localizedActionSetName;
  set->priority = info->priority;
  // The handle is the object's address, and get() accepts it only while that address is in live,
  // so a set must be entered here before its handle is of any use.
  r.live.insert(set);
  *out = reinterpret_cast<XrActionSet>(set);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action_set(XrActionSet handle) {
  auto* set = get<ActionSet>(raw(handle), Tag::ACTION_SET);
  if (!set) return XR_ERROR_HANDLE_INVALID;
  // drop_action erases the action from set->actions, so the loop walks a copy; iterating the
  // member itself would use iterators that the erase has invalidated.
  for (Action* a : std::vector<Action*>(set->actions)) drop_action(a);
  // The session holds plain pointers to its attached sets, so this one has to go from the list
  // before the delete, or later lookups would meet a dangling pointer.
  if (Session* s = rt().session) std::erase(s->attached, set);
  rt().live.erase(set);
  delete set;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL create_action(XrActionSet handle, const XrActionCreateInfo* info, XrAction* out) {
  auto* set = get<ActionSet>(raw(handle), Tag::ACTION_SET);
  if (!set) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->type != XR_TYPE_ACTION_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  // Attaching freezes a set: from then on no action can be added to it, and suggest_bindings turns
  // its actions away as well.
  if (set->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  if (!well_formed_name(info->actionName)) return XR_ERROR_NAME_INVALID;
  if (!info->localizedActionName[0]) return XR_ERROR_LOCALIZED_NAME_INVALID;
  switch (info->actionType) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
    case XR_ACTION_TYPE_POSE_INPUT:
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
      break;
    default:
      return XR_ERROR_VALIDATION_FAILURE;
  }
  // Action names need to be unique only within their own set; two sets may each have an action of
  // the same name.
  for (Action* a : set->actions) {
    if (a->name == info->actionName) return XR_ERROR_NAME_DUPLICATED;
    if (a->localized == info->localizedActionName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
  }
  // The subaction paths are checked and gathered before the Action is allocated, so an error
  // return leaves nothing to free and the set unchanged.
  std::vector<XrPath> subs;
  for (uint32_t i = 0; i < info->countSubactionPaths; ++i) {
    const XrPath p = info->subactionPaths[i];
    const std::string* t = path_text(p);
    if (!t) return XR_ERROR_PATH_INVALID;
    if (*t != "/user/hand/left" && *t != "/user/hand/right" && *t != "/user/head" && *t != "/user/gamepad")
      return refuse(XR_ERROR_PATH_UNSUPPORTED, "subaction path " + *t);
    // Naming the same subaction path twice is an error. Comparing numbers is enough because equal
    // texts share one XrPath.
    if (std::find(subs.begin(), subs.end(), p) != subs.end()) return XR_ERROR_PATH_UNSUPPORTED;
    subs.push_back(p);
  }
  auto* a = new Action();
  a->set = set;
  a->name = info->actionName;
  a->localized = info->localizedActionName;
  a->type = info->actionType;
  a->subactions = std::move(subs);
  // The action is entered in two places: the set's list, which syncing and attaching walk, and
  // live, which makes the handle valid. drop_action undoes both.
  set->actions.push_back(a);
  rt().live.insert(a);
  *out = reinterpret_cast<XrAction>(a);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action(XrAction handle) {
  auto* a = get<Action>(raw(handle), Tag::ACTION);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  drop_action(a);
  return XR_SUCCESS;
}

// Boolean and float actions can bind either kind of source, since compute derives both a number
// and a pressed flag from each. Vector, pose and vibration actions need a source of exactly their
// own kind.
bool kind_fits(XrActionType type, SourceKind kind) {
  switch (type) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
      return kind == SourceKind::BOOLEAN || kind == SourceKind::FLOAT;
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
      return kind == SourceKind::VECTOR2;
    case XR_ACTION_TYPE_POSE_INPUT:
      return kind == SourceKind::POSE;
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
      return kind == SourceKind::HAPTIC;
    default:
      return false;
  }
}

XrResult XRAPI_CALL suggest_bindings(XrInstance instance, const XrInteractionProfileSuggestedBinding* info) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING || info->countSuggestedBindings == 0 ||
      !info->suggestedBindings)
    return XR_ERROR_VALIDATION_FAILURE;
  const std::string* profile = path_text(info->interactionProfile);
  if (!profile) return XR_ERROR_PATH_INVALID;
  if (!profile_known(*profile)) return refuse(XR_ERROR_PATH_UNSUPPORTED, "interaction profile " + *profile);
  // New bindings are gathered here first and stored only after the whole list has passed. An error
  // at, say, the third entry therefore leaves the earlier suggestion for this profile in force.
  std::map<Action*, std::vector<std::string>> by_action;
  for (uint32_t i = 0; i < info->countSuggestedBindings; ++i) {
    const XrActionSuggestedBinding& b = info->suggestedBindings[i];
    auto* a = get<Action>(raw(b.action), Tag::ACTION);
    if (!a) return XR_ERROR_HANDLE_INVALID;
    if (a->set->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
    const std::string* path = path_text(b.binding);
    if (!path) return XR_ERROR_PATH_INVALID;
    const SourceKind kind = source_kind(*profile, *path);
    if (kind == SourceKind::NONE) return refuse(XR_ERROR_PATH_UNSUPPORTED, *profile + " has no " + *path);
    if (!kind_fits(a->type, kind)) return refuse(XR_ERROR_PATH_UNSUPPORTED, "action " + a->name + " cannot bind " + *path);
    // An action may occur several times in the list and collects all its paths, for example one
    // for each hand. Repeats are kept here and dropped in enumerate_bound_sources.
    by_action[a].push_back(full_source_path(*profile, *path));
  }
  // A new suggestion for a profile replaces the earlier one.
  for (Obj* o : rt().live)
    if (auto* a = dynamic_cast<Action*>(o)) a->bindings.erase(*profile);
  // The erase above ran over all live actions, so an action the new list leaves out has no paths
  // for this profile any more. Entries for other profiles are untouched.
  for (auto& [a, paths] : by_action) a->bindings[*profile] = paths;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL attach_action_sets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO || info->countActionSets == 0)
    return XR_ERROR_VALIDATION_FAILURE;
  // Sets are attached in a single call; while the session has any attached, a second call fails
  // rather than adding to them.
  if (!s->attached.empty()) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  for (uint32_t i = 0; i < info->countActionSets; ++i) {
    auto* set = get<ActionSet>(raw(info->actionSets[i]), Tag::ACTION_SET);
    if (!set) return XR_ERROR_HANDLE_INVALID;
    s->attached.push_back(set);
  }
  // The pretend controllers show up as the script's profile, when the program bound it.
  const std::string& controller = rt().script.controller;
  bool bound = false;
  for (ActionSet* set : s->attached) {
    // The flag is set on all attached sets, whether or not they have a binding for the script's
    // controller.
    set->attached = true;
    for (Action* a : set->actions) bound = bound || a->bindings.count(controller);
  }
  // Without a binding for the script's controller the profile stays empty and no event is sent.
  // bound_paths then gives null, so syncing leaves all actions inactive.
  if (bound) {
    s->profile = controller;
    XrEventDataInteractionProfileChanged e{};
  e.type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
    e.session = session;
    push_event(&e, sizeof e);
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_current_profile(XrSession session, XrPath user_path, XrInteractionProfileState* out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!out || out->type != XR_TYPE_INTERACTION_PROFILE_STATE) return XR_ERROR_VALIDATION_FAILURE;
  if (s->attached.empty()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  const std::string* t = path_text(user_path);
  if (!t) return XR_ERROR_PATH_INVALID;
  // Starts from no profile, so a valid path that is not a hand, such as /user/head, succeeds with
  // XR_NULL_PATH. So does a hand while no profile is bound.
  out->interactionProfile = XR_NULL_PATH;
  if (*t != "/user/hand/left" && *t != "/user/hand/right") return XR_SUCCESS;
  if (!s->profile.empty()) {
    XrPath p = XR_NULL_PATH;
    // The profile is kept as text, and interning it again yields the same XrPath the program used
    // when it suggested the bindings.
    string_to_path(reinterpret_cast<XrInstance>(&rt()), s->profile.c_str(), &p);
    out->interactionProfile = p;
  }
  return XR_SUCCESS;
}

// ---- states ----

bool path_on_hand(const std::string& path, int hand) {
  // The closing slash keeps the match to whole path parts: /user/hand/left/input/x counts as left,
  // while /user/hand/lefty/x does not.
  const std::string prefix = hand == 0 ? "/user/hand/left/" : "/user/hand/right/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// The action's binding paths under the session's current profile, or null when there is no profile
// or no suggestion for it. The pointer leads into the action's own map and lasts until
// suggest_bindings replaces that entry or the action is freed.
const std::vector<std::string>* bound_paths(const Session& s, const Action& a) {
  if (s.profile.empty()) return nullptr;
  auto it = a.bindings.find(s.profile);
  return it == a.bindings.end() ? nullptr : &it->second;
}

void set_state(HandState& st, bool active, bool b, double f, glm::dvec2 v, XrTime now) {
  // A change counts only between two active syncs, and the comparison must come before the new
  // values overwrite the old. Going from 0.0 to 0.3 while active sets the flag; an action that has
  // just become active gets a new last_change time but no flag.
  const bool changed = st.active && active && (st.b != b || st.f != f || st.v != v);
  st.changed = changed;
  if (changed || (!st.active && active)) st.last_change = now;
  st.active = active;
  st.b = b;
  st.f = f;
  st.v = v;
}

// The action's state for `hand` (0, 1) or either hand (2).
void compute(const Session& s, Action& a, int hand) {
  const std::vector<std::string>* paths = bound_paths(s, a);
  bool active = false, b = false;
  double f = 0.0;
  glm::dvec2 v(0.0);
  if (paths) {
    for (const std::string& p : *paths) {
      // Paths that lie on neither hand give -1 and are skipped, for state 2 as well.
      const int on = path_on_hand(p, 0) ? 0 : path_on_hand(p, 1) ? 1 : -1;
      if (on < 0 || (hand < 2 && on != hand)) continue;
      // One bound path on the hand is enough to make the action active; whether the hand is
      // tracked plays no part here. For pose and vibration actions this flag is all that gets
      // computed.
      active = true;
      const HandInput& h = rt().hands[on];
      const SourceKind kind = source_kind(s.profile, p);
      if (kind == SourceKind::VECTOR2) {
        const glm::dvec2 sv = hand_vector(h, p);
        // Of several vector sources the longest wins, so a stick at rest does not hide one that is
        // pushed. On a tie the earlier path stays.
        if (glm::length(sv) > glm::length(v)) v = sv;
      } else if (kind == SourceKind::BOOLEAN || kind == SourceKind::FLOAT) {
        const double x = hand_float(h, p);
        // The pressed flag is an OR over the sources, with the threshold at 0.5, and the number is
        // the one of largest magnitude. With 0.2 on the left and 0.7 on the right, state 2 gets b
        // true and f 0.7, while state 0 gets false and 0.2.
        b = b || x > 0.5;
        if (std::abs(x) > std::abs(f)) f = x;
      }
    }
  }
  // A boolean action must not report a change when only the analogue value moves. A trigger going
  // from 0.6 to 0.7 leaves b true, and with f forced to 0 set_state sees nothing new.
  if (a.type == XR_ACTION_TYPE_BOOLEAN_INPUT) f = 0.0;
  set_state(a.state[hand], active, b, f, v, rt().now);
}

}  // namespace

// Recomputes all three states of the actions in the given sets from rt().hands as it stands now.
// The hands must therefore be brought up to date before this is called.
void sync_action_states(Session& s, const std::vector<ActionSet*>& sets) {
  for (ActionSet* set : sets)
    for (Action* a : set->actions)
      for (int h = 0; h < 3; ++h) compute(s, *a, h);
}

// Resets the states to inactive, with the change time back at 0. The next sync then sees an action
// becoming active, which is not reported as a change since the last sync.
void clear_action_states(const std::vector<ActionSet*>& sets) {
  for (ActionSet* set : sets)
    for (Action* a : set->actions)
      for (HandState& st : a->state) st = HandState{};
}

// True when the action was active at its last sync, the hand is tracked now, and a bound path lies
// on that hand. The hand must be 0 or 1: the action has a third state, but rt().hands has two
// entries.
bool pose_action_tracked(const Session& s, const Action& a, int hand) {
  if (!a.state[hand].active || !rt().hands[hand].tracked) return false;
  const std::vector<std::string>* paths = bound_paths(s, a);
  if (!paths) return false;
  for (const std::string& p : *paths)
    if (path_on_hand(p, hand)) return true;
  return false;
}

void drop_action(Action* a) {
  Runtime& r = rt();
  // Leaving the set's list stops further syncs from reaching the action, which freezes its states.
  // Clearing the set pointer matters for a retired action, because destroy_action_set may delete
  // the set right after.
  if (a->set) std::erase(a->set->actions, a);
  a->set = nullptr;
  r.live.erase(a);
  // A space made from the action keeps locating it as it was last synced.
  const bool in_use = std::any_of(r.live.begin(), r.live.end(), [a](Obj* o) {
    // Spaces are recognised by their tag before the cast, since live holds objects of all kinds.
    return o->tag == Tag::SPACE && static_cast<Space*>(o)->action == a;
  });
  // A retired action is out of live, so its handle is already refused, but the memory stays for
  // the spaces that point to it.
  if (in_use)
    r.retired.push_back(a);
  else
    delete a;
}

namespace {

XrResult XRAPI_CALL sync_actions(XrSession session, const XrActionsSyncInfo* info) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_ACTIONS_SYNC_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (rt().instance_lost) return XR_ERROR_INSTANCE_LOST;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  // All listed sets are checked before any state is touched, so a bad handle or an unattached set
  // leaves the previous states as they were.
  std::vector<ActionSet*> sets;
  for (uint32_t i = 0; i < info->countActiveActionSets; ++i) {
    auto* set = get<ActionSet>(raw(info->activeActionSets[i].actionSet), Tag::ACTION_SET);
    if (!set) return XR_ERROR_HANDLE_INVALID;
    if (std::find(s->attached.begin(), s->attached.end(), set) == s->attached.end())
      return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    sets.push_back(set);
  }
  // Without focus the program must see no input, so all attached sets are cleared, not just the
  // listed ones. XR_SESSION_NOT_FOCUSED is a success code in OpenXR, not an error.
  if (s->state != XR_SESSION_STATE_FOCUSED) {
    clear_action_states(s->attached);
    return XR_SESSION_NOT_FOCUSED;
  }
  sync_action_states(*s, sets);
  return XR_SUCCESS;
}

// Finds the state an action-state call asks for, or the error it gets.
XrResult state_for(XrSession session, const XrActionStateGetInfo* info, XrActionType type, const HandState*& out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_ACTION_STATE_GET_INFO) return XR_ERROR_VALIDATION_FAILURE;
  auto* a = get<Action>(raw(info->action), Tag::ACTION);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (a->type != type) return XR_ERROR_ACTION_TYPE_MISMATCH;
  if (std::find(s->attached.begin(), s->attached.end(), a->set) == s->attached.end())
    return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  // A null subaction path asks for the combined state of both hands, kept at index 2.
  int hand = 2;
  if (info->subactionPath != XR_NULL_PATH) {
    // A path that was not declared when the action was created is refused, even if it names a
    // hand.
    if (std::find(a->subactions.begin(), a->subactions.end(), info->subactionPath) == a->subactions.end())
      return XR_ERROR_PATH_UNSUPPORTED;
    hand = hand_of_path(info->subactionPath);
    // Head and gamepad can be declared as subaction paths but have no state slot. They get a
    // shared default state, which reads as inactive; being static, it outlives the call.
    if (hand < 0) {
      static const HandState none;
      out = &none;
      return XR_SUCCESS;
    }
  }
  out = &a->state[hand];
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_boolean(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* out) {
  if (!out || out->type != XR_TYPE_ACTION_STATE_BOOLEAN) return XR_ERROR_VALIDATION_FAILURE;
  const HandState* st = nullptr;
  if (XrResult r = state_for(session, info, XR_ACTION_TYPE_BOOLEAN_INPUT, st); r != XR_SUCCESS) return r;
  out->isActive = st->active;
  // Reading never alters the state: repeated calls between two syncs give the same answer,
  // including the changed flag.
  out->currentState = st->active && st->b;
  out->changedSinceLastSync = st->changed;
  out->lastChangeTime = st->last_change;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_float(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* out) {
  if (!out || out->type != XR_TYPE_ACTION_STATE_FLOAT) return XR_ERROR_VALIDATION_FAILURE;
  const HandState* st = nullptr;
  if (XrResult r = state_for(session, info, XR_ACTION_TYPE_FLOAT_INPUT, st); r != XR_SUCCESS) return r;
  out->isActive = st->active;
  // Values are held as doubles, and change detection in set_state works on those; they are
  // narrowed to float only here.
  out->currentState = st->active ? static_cast<float>(st->f) : 0.0f;
  out->changedSinceLastSync = st->changed;
  out->lastChangeTime = st->last_change;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_vector2(XrSession session, const XrActionStateGetInfo* info, XrActionStateVector2f* out) {
  if (!out || out->type != XR_TYPE_ACTION_STATE_VECTOR2F) return XR_ERROR_VALIDATION_FAILURE;
  const HandState* st = nullptr;
  if (XrResult r = state_for(session, info, XR_ACTION_TYPE_VECTOR2F_INPUT, st); r != XR_SUCCESS) return r;
  out->isActive = st->active;
  out->currentState = st->active ? XrVector2f{static_cast<float>(st->v.x), static_cast<float>(st->v.y)} : XrVector2f{0, 0};
  out->changedSinceLastSync = st->changed;
  out->lastChangeTime = st->last_change;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_pose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* out) {
  if (!out || out->type != XR_TYPE_ACTION_STATE_POSE) return XR_ERROR_VALIDATION_FAILURE;
  const HandState* st = nullptr;
  if (XrResult r = state_for(session, info, XR_ACTION_TYPE_POSE_INPUT, st); r != XR_SUCCESS) return r;
  // Reports just whether the pose is bound and synced. Loss of tracking does not show here;
  // pose_action_tracked covers that.
  out->isActive = st->active;
  return XR_SUCCESS;
}

// ---- sources ----

XrResult XRAPI_CALL enumerate_bound_sources(XrSession session, const XrBoundSourcesForActionEnumerateInfo* info,
                                            uint32_t cap, uint32_t* count, XrPath* out) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !count || info->type != XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  auto* a = get<Action>(raw(info->action), Tag::ACTION);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (std::find(s->attached.begin(), s->attached.end(), a->set) == s->attached.end())
    return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  std::vector<XrPath> sources;
  // With no profile or no bindings the list stays empty, and the call succeeds with a count of 0.
  if (const std::vector<std::string>* paths = bound_paths(*s, *a))
    for (const std::string& p : *paths) {
      XrPath id = XR_NULL_PATH;
      // The same source may have been suggested twice for one action, so ids already in the list
      // are skipped.
      if (string_to_path(reinterpret_cast<XrInstance>(&rt()), p.c_str(), &id) == XR_SUCCESS &&
          std::find(sources.begin(), sources.end(), id) == sources.end())
        sources.push_back(id);
    }
  *count = static_cast<uint32_t>(sources.size());
  if (cap == 0) return XR_SUCCESS;
  if (cap < sources.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  if (!out) return XR_ERROR_VALIDATION_FAILURE;
  std::copy(sources.begin(), sources.end(), out);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL get_source_name(XrSession session, const XrInputSourceLocalizedNameGetInfo* info, uint32_t cap,
                                    uint32_t* count, char* buffer) {
  Session* s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || !count || info->type != XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO) return XR_ERROR_VALIDATION_FAILURE;
  const XrInputSourceLocalizedNameFlags all = XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT |
                                              XR_INPUT_SOURCE_LOCALIZED_NAME_INTERACTION_PROFILE_BIT |
                                              XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT;
  // At least one component must be asked for, and bits outside the three known ones are refused.
  if (info->whichComponents == 0 || (info->whichComponents & ~all)) return XR_ERROR_VALIDATION_FAILURE;
  if (s->attached.empty()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  const std::string* path = path_text(info->sourcePath);
  if (!path) return XR_ERROR_PATH_INVALID;
  const std::string user = localized_user_path(*path);
  if (user.empty()) return XR_ERROR_PATH_UNSUPPORTED;
  std::string name;
  // Joins the parts with single spaces and skips empty ones, so a missing middle part leaves no
  // double space: "A", "" and "B" give "A B".
  auto add = [&name](const std::string& part) {
    if (part.empty()) return;
    if (!name.empty()) name += " ";
    name += part;
  };
  if (info->whichComponents & XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT) add(user);
  if (info->whichComponents & XR_INPUT_SOURCE_LOCALIZED_NAME_INTERACTION_PROFILE_BIT) add(localized_profile(s->profile));
  if (info->whichComponents & XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT) add(localized_component(*path));
  *count = static_cast<uint32_t>(name.size() + 1);
  if (cap == 0) return XR_SUCCESS;
  if (cap < name.size() + 1) return XR_ERROR_SIZE_INSUFFICIENT;
  if (!buffer) return XR_ERROR_VALIDATION_FAILURE;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return XR_SUCCESS;
}

// ---- haptics ----

XrResult haptic_target(XrSession session, const XrHapticActionInfo* info, Session*& s, Action*& a) {
  // The checks shared by applying and stopping. s and a are filled in as the checks go, so a
  // caller may use them only after XR_SUCCESS.
  s = session_of(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->type != XR_TYPE_HAPTIC_ACTION_INFO) return XR_ERROR_VALIDATION_FAILURE;
  a = get<Action>(raw(info->action), Tag::ACTION);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (a->type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
  if (std::find(s->attached.begin(), s->attached.end(), a->set) == s->attached.end())
    return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  if (info->subactionPath != XR_NULL_PATH &&
      std::find(a->subactions.begin(), a->subactions.end(), info->subactionPath) == a->subactions.end())
    return XR_ERROR_PATH_UNSUPPORTED;
  if (s->lost) return XR_ERROR_SESSION_LOST;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL apply_haptic(XrSession session, const XrHapticActionInfo* info, const XrHapticBaseHeader* fb) {
  Session* s = nullptr;
  Action* a = nullptr;
  if (XrResult r = haptic_target(session, info, s, a); r != XR_SUCCESS) return r;
  // The type must be checked before the cast below, because the header alone does not say which
  // structure follows it.
  if (!fb || fb->type != XR_TYPE_HAPTIC_VIBRATION) return XR_ERROR_VALIDATION_FAILURE;
  const auto* v = reinterpret_cast<const XrHapticVibration*>(fb);
  if (v->amplitude < 0.0f || v->amplitude > 1.0f) return refuse(XR_ERROR_VALIDATION_FAILURE, "amplitude outside 0..1");
  // The amplitude is checked first, so an out-of-range value is refused and logged even without
  // focus. An unfocused session gets a success code, but no pulse is recorded.
  if (s->state != XR_SESSION_STATE_FOCUSED) return XR_SESSION_NOT_FOCUSED;
  const int only = info->subactionPath == XR_NULL_PATH ? -1 : hand_of_path(info->subactionPath);
  const std::vector<std::string>* paths = bound_paths(*s, *a);
  for (int hand = 0; hand < 2 && paths; ++hand) {
    if (only >= 0 && hand != only) continue;
    // A hand gets one record however many of its paths are bound. An action with no paths under
    // the current profile records nothing and still succeeds.
    const bool bound = std::any_of(paths->begin(), paths->end(), [&](const std::string& p) { return path_on_hand(p, hand); });
    if (!bound) continue;
    PulseRecord p;
    // Times are counted from TIME_BASE: a display time of 1,500,000,000 ns is logged as 0.5 s.
    p.time_s = seconds_since_start(rt().now);
    p.hand = hand == 0 ? "left" : "right";
    p.amplitude = v->amplitude;
    // Durations arrive in nanoseconds, so 200,000,000 becomes 0.2 s. OpenXR's shortest-pulse
    // constant is negative and is logged as 0.
    p.duration_s = v->duration <= 0 ? 0.0 : static_cast<double>(v->duration) / 1e9;
    p.frequency = v->frequency;
    rt().log.haptics.push_back(p);
  }
  return XR_SUCCESS;
}

// Makes the same checks and returns their result; stopping adds nothing to the log and leaves
// recorded pulses as they are.
XrResult XRAPI_CALL stop_haptic(XrSession session, const XrHapticActionInfo* info) {
  Session* s = nullptr;
  Action* a = nullptr;
  return haptic_target(session, info, s, a);
}

}  // namespace

// Looks up an OpenXR function by its exact name and gives null for names not in this table. The
// table is built on the first call. The casts drop the signatures, so each function must match the
// OpenXR prototype of its name.
PFN_xrVoidFunction input_function(const std::string& name) {
  static const std::map<std::string, PFN_xrVoidFunction> table = {
#define XRT_FN(api, fn) {api, reinterpret_cast<PFN_xrVoidFunction>(fn)}
      XRT_FN("xrStringToPath", string_to_path),
      XRT_FN("xrPathToString", path_to_string),
      XRT_FN("xrCreateActionSet", create_action_set),
      XRT_FN("xrDestroyActionSet", destroy_action_set),
      XRT_FN("xrCreateAction", create_action),
      XRT_FN("xrDestroyAction", destroy_action),
      XRT_FN("xrSuggestInteractionProfileBindings", suggest_bindings),
      XRT_FN("xrAttachSessionActionSets", attach_action_sets),
      XRT_FN("xrGetCurrentInteractionProfile", get_current_profile),
      XRT_FN("xrSyncActions", sync_actions),
      XRT_FN("xrGetActionStateBoolean", get_boolean),
      XRT_FN("xrGetActionStateFloat", get_float),
      XRT_FN("xrGetActionStateVector2f", get_vector2),
      XRT_FN("xrGetActionStatePose", get_pose),
      XRT_FN("xrEnumerateBoundSourcesForAction", enumerate_bound_sources),
      XRT_FN("xrGetInputSourceLocalizedName", get_source_name),
      XRT_FN("xrApplyHapticFeedback", apply_haptic),
      XRT_FN("xrStopHapticFeedback", stop_haptic),
#undef XRT_FN
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace xrt
