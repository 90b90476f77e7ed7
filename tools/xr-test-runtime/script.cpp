/*
 * Reads a JSON script into a Script and turns its timed keys into changes of the head and hand
 * states. load_script checks the settings and the order of the keys, but keeps the head, left and
 * right objects as JSON text. apply_head_key and apply_hand_key parse that text later and change
 * only what it names, so values carry over from key to key, starting from the default poses. The
 * parsing throws no exception on malformed text: the loader reports an error, and a key is
 * ignored.
 */
#include "script.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace xrt {

using nlohmann::json;

// Angles are in degrees and roll is applied first, then pitch, then yaw. With -Z as forward,
// positive yaw turns left, positive pitch looks up, and positive roll tilts clockwise as the
// wearer sees it.
glm::dquat orientation_from_degrees(double yaw, double pitch, double roll) {
  const glm::dquat qy = glm::angleAxis(glm::radians(yaw), glm::dvec3(0, 1, 0));
  const glm::dquat qp = glm::angleAxis(glm::radians(pitch), glm::dvec3(1, 0, 0));
  const glm::dquat qr = glm::angleAxis(glm::radians(roll), glm::dvec3(0, 0, -1));
  return glm::normalize(qy * qp * qr);
}

namespace {

// Booleans count as 1 and 0, so a script may write true for a trigger. Other types give the
// fallback, just as a missing key does.
double number_or(const json& j, const char* key, double fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (it->is_number()) return it->get<double>();
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  return fallback;
}

// The array must have exactly n numbers. On false, out may be partly written, so callers use it
// only on true.
bool vec_of(const json& j, const char* key, size_t n, double* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array() || it->size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!(*it)[i].is_number()) return false;
    out[i] = (*it)[i].get<double>();
  }
  return true;
}

// Position and angles of a pose object; angles given replace the orientation as a whole.
void apply_pose(const json& j, Pose& p) {
  double v[3];
  if (vec_of(j, "pos", 3, v)) p.pos = glm::dvec3(v[0], v[1], v[2]);
  // One angle is enough to replace the orientation, and the ones left out count as 0: a key with
  // only yaw 90 also levels pitch and roll.
  if (j.contains("yaw") || j.contains("pitch") || j.contains("roll"))
    p.orient = orientation_from_degrees(number_or(j, "yaw", 0), number_or(j, "pitch", 0), number_or(j, "roll", 0));
}

}  // namespace

Pose default_head() {
  Pose p;
  p.pos = glm::dvec3(0, 1.6, 0);
  return p;
}

HandInput default_hand(bool left) {
  HandInput h;
  h.pose.pos = glm::dvec3(left ? -0.2 : 0.2, 1.2, -0.35);
  return h;
}

void apply_head_key(const std::string& text, Pose& head) {
  const json j = json::parse(text, nullptr, false);
  if (j.is_object()) apply_pose(j, head);
}

void apply_hand_key(const std::string& text, HandInput& h) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return;
  double v[2];
  if (vec_of(j, "stick", 2, v)) h.stick = glm::dvec2(v[0], v[1]);
  auto flag = [&](const char* key, bool& out) {
    // An absent key leaves the button as it was, so a press lasts until a later key releases it.
    if (j.contains(key)) out = number_or(j, key, 0.0) > 0.5;
  };
  flag("stick_click", h.stick_click);
  flag("a", h.a);
  flag("b", h.b);
  flag("x", h.x);
  flag("y", h.y);
  flag("menu", h.menu);
  flag("tracked", h.tracked);
  // The current value is the fallback, so a missing or unusable entry changes nothing.
  h.trigger = number_or(j, "trigger", h.trigger);
  h.squeeze = number_or(j, "squeeze", h.squeeze);
  apply_pose(j, h.pose);
}

bool load_script(const std::string& path, Script& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const json j = json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) {
    error = path + " is not a JSON object";
    return false;
  }
  // Everything is built in a local Script and moved to out at the end, so a failed load leaves the
  // caller's script untouched.
  Script s;
  if (auto it = j.find("refresh_rates"); it != j.end() && it->is_array()) {
    s.refresh_rates.clear();
    for (const json& r : *it)
      if (r.is_number() && r.get<double>() > 0) s.refresh_rates.push_back(r.get<float>());
  }
  double size[2];
  if (vec_of(j, "eye_size", 2, size)) {
    // Fractions are cut off: 1024.9 becomes 1024.
    s.eye_width = static_cast<int>(size[0]);
    s.eye_height = static_cast<int>(size[1]);
  }
  if (s.eye_width < 1 || s.eye_height < 1 || s.eye_width > 4096 || s.eye_height > 4096) {
    error = "eye_size must lie within 1..4096";
    return false;
  }
  s.hmd = j.value("hmd", true);
  s.realtime = j.value("pace", std::string("free")) == "realtime";
  s.log_path = j.value("log", std::string());
  if (auto it = j.find("controller"); it != j.end() && it->is_string()) s.controller = it->get<std::string>();
  if (auto it = j.find("save_eye"); it != j.end() && it->is_object()) {
    s.save_frame = it->value("frame", -1L);
    s.save_path = it->value("path", std::string());
  }
  if (auto it = j.find("keys"); it != j.end() && it->is_array()) {
    // Starts far below any sensible time, so the first key may even be negative.
    double last_t = -1e300;
    for (const json& k : *it) {
      if (!k.is_object()) continue;
      ScriptKey key;
      key.t = number_or(k, "t", 0.0);
      // Equal times are allowed; only a step backwards fails. A key without a time counts as 0, so
      // it fails after a later one.
      if (key.t < last_t) {
        error = "keys must be in time order";
        return false;
      }
      last_t = key.t;
      if (auto h = k.find("head"); h != k.end() && h->is_object()) key.head_json = h->dump();
      if (auto h = k.find("left"); h != k.end() && h->is_object()) key.left_json = h->dump();
      if (auto h = k.find("right"); h != k.end() && h->is_object()) key.right_json = h->dump();
      key.event = k.value("event", std::string());
      s.keys.push_back(std::move(key));
    }
  }
  out = std::move(s);
  return true;
}

}  // namespace xrt
