#include "profiles.h"

#include <map>
#include <set>

namespace xrt {

namespace {

struct Profile {
  std::map<std::string, SourceKind> both, left, right;  // paths after /user/hand/<hand>/
};

void add_button(std::map<std::string, SourceKind>& m, const std::string& name, bool click, bool touch,
                bool value = false, bool force = false) {
  if (click) m["input/" + name + "/click"] = SourceKind::BOOLEAN;
  if (touch) m["input/" + name + "/touch"] = SourceKind::BOOLEAN;
  if (value) m["input/" + name + "/value"] = SourceKind::FLOAT;
  if (force) m["input/" + name + "/force"] = SourceKind::FLOAT;
}

void add_axes(std::map<std::string, SourceKind>& m, const std::string& name, bool click, bool touch, bool force) {
  m["input/" + name] = SourceKind::VECTOR2;
  m["input/" + name + "/x"] = SourceKind::FLOAT;
  m["input/" + name + "/y"] = SourceKind::FLOAT;
  add_button(m, name, click, touch, false, force);
}

void add_common(std::map<std::string, SourceKind>& m) {
  m["input/grip/pose"] = SourceKind::POSE;
  m["input/aim/pose"] = SourceKind::POSE;
  m["output/haptic"] = SourceKind::HAPTIC;
}

const std::map<std::string, Profile>& profiles() {
  static const std::map<std::string, Profile> all = [] {
    std::map<std::string, Profile> p;
    Profile simple;
    add_button(simple.both, "select", true, false);
    add_button(simple.both, "menu", true, false);
    add_common(simple.both);
    p["/interaction_profiles/khr/simple_controller"] = simple;

    Profile touch;
    add_button(touch.left, "x", true, true);
    add_button(touch.left, "y", true, true);
    add_button(touch.left, "menu", true, false);
    add_button(touch.right, "a", true, true);
    add_button(touch.right, "b", true, true);
    add_button(touch.right, "system", true, false);
    add_button(touch.both, "squeeze", false, false, true);
    add_button(touch.both, "trigger", false, true, true);
    add_axes(touch.both, "thumbstick", true, true, false);
    add_button(touch.both, "thumbrest", false, true);
    add_common(touch.both);
    p[TOUCH_PROFILE] = touch;

    Profile index;
    add_button(index.both, "system", true, true);
    add_button(index.both, "a", true, true);
    add_button(index.both, "b", true, true);
    add_button(index.both, "squeeze", false, false, true, true);
    add_button(index.both, "trigger", true, true, true);
    add_axes(index.both, "thumbstick", true, true, false);
    add_axes(index.both, "trackpad", false, true, true);
    add_common(index.both);
    p["/interaction_profiles/valve/index_controller"] = index;

    Profile vive;
    add_button(vive.both, "system", true, false);
    add_button(vive.both, "squeeze", true, false);
    add_button(vive.both, "menu", true, false);
    add_button(vive.both, "trigger", true, false, true);
    add_axes(vive.both, "trackpad", true, true, false);
    add_common(vive.both);
    p["/interaction_profiles/htc/vive_controller"] = vive;
    return p;
  }();
  return all;
}

// "/user/hand/left/input/x/click" -> hand "left", rest "input/x/click".
bool split_hand_path(const std::string& path, std::string& hand, std::string& rest) {
  static const std::string prefix = "/user/hand/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t slash = path.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  hand = path.substr(prefix.size(), slash - prefix.size());
  rest = path.substr(slash + 1);
  return hand == "left" || hand == "right";
}

}  // namespace

bool profile_known(const std::string& profile) { return profiles().count(profile) != 0; }

SourceKind source_kind(const std::string& profile, const std::string& path) {
  auto it = profiles().find(profile);
  std::string hand, rest;
  if (it == profiles().end() || !split_hand_path(path, hand, rest)) return SourceKind::NONE;
  const Profile& p = it->second;
  const auto& own = hand == "left" ? p.left : p.right;
  if (auto f = own.find(rest); f != own.end()) return f->second;
  if (auto f = p.both.find(rest); f != p.both.end()) return f->second;
  return SourceKind::NONE;
}

double touch_float(const HandInput& h, const std::string& path) {
  std::string hand, rest;
  if (!split_hand_path(path, hand, rest)) return 0.0;
  const bool stick_moved = glm::length(h.stick) > 0.0;
  if (rest == "input/trigger/value") return h.trigger;
  if (rest == "input/trigger/touch") return h.trigger > 0.0 ? 1.0 : 0.0;
  if (rest == "input/squeeze/value") return h.squeeze;
  if (rest == "input/thumbstick/x") return h.stick.x;
  if (rest == "input/thumbstick/y") return h.stick.y;
  if (rest == "input/thumbstick/click") return h.stick_click;
  if (rest == "input/thumbstick/touch") return h.stick_click || stick_moved;
  if (rest == "input/a/click" || rest == "input/a/touch") return h.a;
  if (rest == "input/b/click" || rest == "input/b/touch") return h.b;
  if (rest == "input/x/click" || rest == "input/x/touch") return h.x;
  if (rest == "input/y/click" || rest == "input/y/touch") return h.y;
  if (rest == "input/menu/click") return h.menu;
  return 0.0;
}

glm::dvec2 touch_vector(const HandInput& h, const std::string& path) {
  std::string hand, rest;
  if (split_hand_path(path, hand, rest) && rest == "input/thumbstick") return h.stick;
  return glm::dvec2(0.0);
}

}  // namespace xrt
