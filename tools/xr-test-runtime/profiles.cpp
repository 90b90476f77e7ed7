/*
 * Answers questions about controller binding paths from one table that maps profile to user path
 * to source kind, built on first use. A lookup splits a full path into its user part and the rest,
 * fills in a missing component, then finds the result in the table; an empty string or NONE means
 * that some step found nothing. The hand readers work apart from the table: they pick a field of
 * the hand's input by the path's identifier alone, so checking that the profile has the path is up
 * to the caller. The localized names come from the same path splitting.
 */
#include "profiles.h"

#include <cctype>
#include <map>
#include <set>

namespace xrt {

namespace {

using Paths = std::map<std::string, SourceKind>;  // paths after the user path, "input/x/click"

// One profile's display name and, per user path, the full set of component paths under it. A path
// missing here is one the profile does not have.
struct Profile {
  std::string name;                   // "Oculus Touch Controller"
  std::map<std::string, Paths> users;  // "/user/hand/left" -> its paths
};

// Registers one entry per component asked for. With touch and value set, "trigger" gives
// "input/trigger/touch" and "input/trigger/value", and a binding to "input/trigger/click" is then
// unknown.
void add_button(Paths& m, const std::string& name, bool click, bool touch, bool value = false, bool force = false) {
  if (click) m["input/" + name + "/click"] = SourceKind::BOOLEAN;
  if (touch) m["input/" + name + "/touch"] = SourceKind::BOOLEAN;
  if (value) m["input/" + name + "/value"] = SourceKind::FLOAT;
  if (force) m["input/" + name + "/force"] = SourceKind::FLOAT;
}

// Registers the bare path as the vector and /x and /y as floats, so a stick can be bound whole or
// by axis. It has no /value, which is why false is passed on for it.
void add_axes(Paths& m, const std::string& name, bool click, bool touch, bool force) {
  m["input/" + name] = SourceKind::VECTOR2;
  m["input/" + name + "/x"] = SourceKind::FLOAT;
  m["input/" + name + "/y"] = SourceKind::FLOAT;
  add_button(m, name, click, touch, false, force);
}

// Grip and aim go together; `haptic` is false for the controllers that get no output path.
void add_poses(Paths& m, bool haptic) {
  m["input/grip/pose"] = SourceKind::POSE;
  m["input/aim/pose"] = SourceKind::POSE;
  if (haptic) m["output/haptic"] = SourceKind::HAPTIC;
}

// Written without a trailing slash, the form split_user_path hands back, so the two can be
// compared and used as keys of `users`.
constexpr const char* LEFT = "/user/hand/left";
constexpr const char* RIGHT = "/user/hand/right";

// A profile whose two hands have the same paths, plus `left_only` and `right_only`.
Profile hands(const std::string& name, const Paths& both, const Paths& left_only = {}, const Paths& right_only = {}) {
  Profile p{name, {{LEFT, both}, {RIGHT, both}}};
  // insert leaves an existing key as it is, so on a duplicate the entry from `both` stays.
  p.users[LEFT].insert(left_only.begin(), left_only.end());
  p.users[RIGHT].insert(right_only.begin(), right_only.end());
  return p;
}

// The table is filled once by the lambda at the first call and is const from then on, so
// references and iterators into it stay valid for later callers.
const std::map<std::string, Profile>& profiles() {
  static const std::map<std::string, Profile> all = [] {
    std::map<std::string, Profile> p;
    const std::string ip = "/interaction_profiles/";
    {
      Paths m;
      add_button(m, "select", true, false);
      add_button(m, "menu", true, false);
      add_poses(m, true);
      p[ip + "khr/simple_controller"] = hands("Simple Controller", m);
    }
    {
      Paths m;
      add_button(m, "select", true, false);
      add_axes(m, "trackpad", true, true, false);
      add_poses(m, false);
      p[ip + "google/daydream_controller"] = hands("Daydream Controller", m);
    }
    {
      Paths m;
      add_button(m, "system", true, false);
      add_button(m, "squeeze", true, false);
      add_button(m, "menu", true, false);
      add_button(m, "trigger", true, false, true);
      add_axes(m, "trackpad", true, true, false);
      add_poses(m, true);
      p[ip + "htc/vive_controller"] = hands("Vive Controller", m);
    }
    {
      Paths head;
      add_button(head, "system", true, false);
      add_button(head, "volume_up", true, false);
      add_button(head, "volume_down", true, false);
      add_button(head, "mute_mic", true, false);
      p[ip + "htc/vive_pro"] = Profile{"Vive Pro", {{"/user/head", head}}};
    }
    {
      Paths m;
      add_button(m, "menu", true, false);
      add_button(m, "squeeze", true, false);
      add_button(m, "trigger", false, false, true);
      add_axes(m, "thumbstick", true, false, false);
      add_axes(m, "trackpad", true, true, false);
      add_poses(m, true);
      p[ip + "microsoft/motion_controller"] = hands("Motion Controller", m);
    }
    {
      Paths g;
      for (const char* b : {"menu", "view", "a", "b", "x", "y", "dpad_down", "dpad_right", "dpad_up", "dpad_left",
                            "shoulder_left", "shoulder_right", "thumbstick_left", "thumbstick_right"})
        add_button(g, b, true, false);
      add_button(g, "trigger_left", false, false, true);
      add_button(g, "trigger_right", false, false, true);
      // The bare stick path becomes a vector here, beside the click already registered above;
      // setting the click again gives the same kind.
      for (const char* s : {"thumbstick_left", "thumbstick_right"}) add_axes(g, s, true, false, false);
      for (const char* h : {"haptic_left", "haptic_right", "haptic_left_trigger", "haptic_right_trigger"})
        g[std::string("output/") + h] = SourceKind::HAPTIC;
      p[ip + "microsoft/xbox_controller"] = Profile{"Xbox Controller", {{"/user/gamepad", g}}};
    }
    {
      Paths m;
      add_button(m, "system", true, false);
      add_button(m, "trigger", true, false);
      add_button(m, "back", true, false);
      add_axes(m, "trackpad", true, true, false);
      add_poses(m, false);
      p[ip + "oculus/go_controller"] = hands("Go Controller", m);
    }
    {
      Paths m, left, right;
      add_button(left, "x", true, true);
      add_button(left, "y", true, true);
      add_button(left, "menu", true, false);
      add_button(right, "a", true, true);
      add_button(right, "b", true, true);
      add_button(right, "system", true, false);
      add_button(m, "squeeze", false, false, true);
      // The trigger has a value but no click, so the bare "input/trigger" resolves to
      // "input/trigger/value".
      add_button(m, "trigger", false, true, true);
      add_axes(m, "thumbstick", true, true, false);
      add_button(m, "thumbrest", false, true);
      add_poses(m, true);
      // Keyed by the header's constant, so code that names the default profile through it finds
      // this entry.
      p[TOUCH_PROFILE] = hands("Touch Controller", m, left, right);
    }
    {
      Paths m;
      add_button(m, "system", true, true);
      add_button(m, "a", true, true);
      add_button(m, "b", true, true);
      add_button(m, "squeeze", false, false, true, true);
      add_button(m, "trigger", true, true, true);
      add_axes(m, "thumbstick", true, true, false);
      add_axes(m, "trackpad", false, true, true);
      add_poses(m, true);
      p[ip + "valve/index_controller"] = hands("Index Controller", m);
    }
    return p;
  }();
  return all;
}

// "/user/hand/left/input/x/click" -> user "/user/hand/left", rest "input/x/click".
bool split_user_path(const std::string& path, std::string& user, std::string& rest) {
  // The trailing slash makes the match end at a whole path segment: "/user/hand/leftover/x" is not
  // taken for the left hand. When nothing matches, `user` and `rest` are left untouched.
  for (const char* u : {"/user/hand/left/", "/user/hand/right/", "/user/head/", "/user/gamepad/"}) {
    const std::string prefix = u;
    if (path.compare(0, prefix.size(), prefix) == 0) {
      user = prefix.substr(0, prefix.size() - 1);
      rest = path.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// The component a path without one stands for: a value before a click, a pose, a vector.
std::string with_component(const Paths& m, const std::string& rest) {
  // An exact match comes first, so a full path, a bare stick and "output/haptic" come back
  // unchanged. Otherwise the order of the suffixes decides: a trigger with both click and value
  // resolves to the value.
  if (m.count(rest)) return rest;
  for (const char* c : {"/value", "/click", "/pose"})
    if (m.count(rest + c)) return rest + c;
  return {};
}

// The input part of a path, without user path or component: "trigger", "thumbstick".
std::string identifier(const std::string& path) {
  std::string user, rest;
  if (!split_user_path(path, user, rest)) return {};
  const size_t a = rest.find('/');
  if (a == std::string::npos) return rest;
  const size_t b = rest.find('/', a + 1);
  // For "input/trigger/value" a is 5 and b is 13, so 7 characters from index 6 give "trigger".
  // Without a component the rest of the string is taken.
  return rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// Turns "trigger_left" into "Trigger Left". The underscore is replaced before the next character
// looks back for a space. The cast to unsigned char is needed because toupper is undefined for
// negative values.
std::string words(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') s[i] = ' ';
    if (i == 0 || s[i - 1] == ' ') s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  }
  return s;
}

}  // namespace

bool profile_known(const std::string& profile) { return profiles().count(profile) != 0; }

std::vector<std::string> known_profiles() {
  std::vector<std::string> out;
  // The map is ordered, so the paths come out sorted.
  for (const auto& [name, p] : profiles()) out.push_back(name);
  return out;
}

// Empty when the profile is unknown, lacks the user path or has no matching component.
std::string full_source_path(const std::string& profile, const std::string& path) {
  auto it = profiles().find(profile);
  std::string user, rest;
  if (it == profiles().end() || !split_user_path(path, user, rest)) return {};
  auto u = it->second.users.find(user);
  if (u == it->second.users.end()) return {};
  const std::string full = with_component(u->second, rest);
  return full.empty() ? std::string() : user + "/" + full;
}

SourceKind source_kind(const std::string& profile, const std::string& path) {
  const std::string full = full_source_path(profile, path);
  if (full.empty()) return SourceKind::NONE;
  std::string user, rest;
  split_user_path(full, user, rest);
  // None of these at() calls can throw, because full_source_path has just found the same three
  // keys.
  return profiles().at(profile).users.at(user).at(rest);
}

double hand_float(const HandInput& h, const std::string& path) {
  std::string user, rest;
  if (!split_user_path(path, user, rest)) return 0.0;
  const std::string id = identifier(path);
  // With no component this is the identifier itself, "trigger" for "input/trigger", which falls to
  // the analog value below.
  const std::string component = rest.substr(rest.rfind('/') + 1);
  const bool stick_moved = glm::length(h.stick) > 0.0;
  if (id == "trigger" || id == "select") return component == "touch" ? (h.trigger > 0.0 ? 1.0 : 0.0) : h.trigger;
  if (id == "squeeze") return h.squeeze;
  if (id == "thumbstick" || id == "trackpad") {
    if (component == "x") return h.stick.x;
    if (component == "y") return h.stick.y;
    if (component == "click") return h.stick_click;
    // A stick counts as touched when it is pressed or off centre.
    if (component == "touch") return h.stick_click || stick_moved;
    return 0.0;
  }
  if (id == "a") return h.a;
  if (id == "b") return h.b;
  if (id == "x") return h.x;
  if (id == "y") return h.y;
  if (id == "menu") return h.menu;
  // Inputs without a field in the hand's state, such as "system" or "thumbrest", read as 0.
  return 0.0;
}

glm::dvec2 hand_vector(const HandInput& h, const std::string& path) {
  const std::string id = identifier(path);
  return id == "thumbstick" || id == "trackpad" ? h.stick : glm::dvec2(0.0);
}

std::string localized_user_path(const std::string& path) {
  std::string user, rest;
  // The added slash lets a bare "/user/hand/left" match, since the known prefixes end in one.
  if (!split_user_path(path + "/", user, rest) && !split_user_path(path, user, rest)) return {};
  if (user == LEFT) return "Left Hand";
  if (user == RIGHT) return "Right Hand";
  if (user == "/user/head") return "Head";
  return "Gamepad";
}

std::string localized_component(const std::string& path) {
  const std::string id = identifier(path);
  // Single letters get a suffix, so "a" reads "A Button" while "trigger" reads "Trigger".
  if (id.size() == 1) return words(id) + " Button";
  return words(id);
}

std::string localized_profile(const std::string& profile) {
  auto it = profiles().find(profile);
  return it == profiles().end() ? std::string() : it->second.name;
}

}  // namespace xrt
