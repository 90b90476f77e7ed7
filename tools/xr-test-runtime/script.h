// The test runtime's script: what the pretend headset and its two controllers do over time,
// read from the JSON file named by FLINK_XR_TEST_SCRIPT. Without the variable the headset sits
// still at standing height, the controllers are idle and frames are paced in real time, which
// is enough to try the game by hand.
//
//   {
//     "refresh_rates": [72, 90, 120],   // offered rates, the first is the start rate; [] offers
//                                       // no refresh-rate extension at all
//     "eye_size": [320, 320],           // recommended swapchain size per eye
//     "hmd": true,                      // false: no head-mounted display is available
//     "pace": "free",                   // "free" (the default with a script): frames as fast as
//                                       // the game asks; "realtime": paced by the clock
//     "log": "run/log.json",            // the frame and haptics log, written on shutdown
//     "save_eye": {"frame": 30, "path": "run/eye.png"},  // left eye of that frame, as PNG
//     "keys": [                         // in time order; seconds since the session began
//       {"t": 0.0, "head": {"pos": [0, 1.6, 0], "yaw": 0, "pitch": 0, "roll": 0}},
//       {"t": 0.5, "right": {"stick": [0, 1], "trigger": 1.0, "a": true}},
//       {"t": 0.7, "left": {"squeeze": 1.0, "stick_click": true, "x": true}},
//       {"t": 2.0, "event": "stop"}     // also "lose", "unfocus", "focus", "off", "on",
//                                       // "lose_instance"
//     ],
//     "controller": "/interaction_profiles/khr/simple_controller"  // what the controllers are
//   }
//
// Events: "stop" ends the session for good (the runtime wants the program to exit); "off"
// takes the headset off (the session stops, then idles) and "on" puts it back (ready again);
// "lose" loses the session, "lose_instance" the whole instance.
//
// Angles are degrees (yaw turns left, pitch looks up). A key changes only what it names; the
// rest holds. Hand fields: stick, stick_click, trigger, squeeze (0..1 or true/false), a, b (right
// hand), x, y, menu (left hand), pos, yaw, pitch, tracked.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <string>
#include <vector>

namespace xrt {

struct Pose {
  glm::dvec3 pos{0.0};
  glm::dquat orient{1, 0, 0, 0};
};

struct HandInput {
  glm::dvec2 stick{0.0};
  bool stick_click = false;
  double trigger = 0.0;
  double squeeze = 0.0;
  bool a = false, b = false, x = false, y = false, menu = false;
  bool tracked = true;
  Pose pose;
};

// One timed change; a field is applied only when the key names it.
struct ScriptKey {
  double t = 0.0;
  std::string head_json, left_json, right_json;  // the objects as given, applied field by field
  std::string event;
};

struct Script {
  std::vector<float> refresh_rates{72.0f, 90.0f, 120.0f};
  int eye_width = 320, eye_height = 320;
  bool hmd = true;
  bool realtime = true;
  std::string log_path;
  long save_frame = -1;
  std::string save_path;
  std::vector<ScriptKey> keys;
  std::string controller = "/interaction_profiles/oculus/touch_controller";
};

// Reads the script at `path`; false with `error` set when it cannot be read or is malformed.
bool load_script(const std::string& path, Script& out, std::string& error);

// The start state of head and hands.
Pose default_head();
HandInput default_hand(bool left);

// Apply a key's head or hand object.
void apply_head_key(const std::string& json_text, Pose& head);
void apply_hand_key(const std::string& json_text, HandInput& hand);

// yaw, pitch and roll in degrees, applied in that order.
glm::dquat orientation_from_degrees(double yaw, double pitch, double roll);

}  // namespace xrt
