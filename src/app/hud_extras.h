// What the desktop HUD adds around the design's texts, gathered once per rendered frame: name
// tags over the other birds (fading with distance), prompts for the keys that matter now
// ("Space: take off" on a perch or in the bath, the strike key with a rival in reach), a
// short feed of knock-outs, the scoreboard while its key is held, and the online status.
#pragma once

#include "app/hud_overlay.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace flink {

class Bird;
class InputMap;
class KeyboardMouse;
class MatchSource;
struct AppSettings;

class HudExtras {
 public:
  static constexpr double TAG_FULL_M = 4.0;   // names show fully this close
  static constexpr double TAG_GONE_M = 14.0;  // and are gone this far away
  static constexpr double FEED_S = 6.0;       // a knock-out line stays this long
  static constexpr size_t FEED_MAX = 4;

  // What a bird is called on the HUD (e.g. "bot 2  [bot]"); empty: no tag.
  std::function<std::string(const Bird&)> name_of;
  // The online status line ("Robin's yard · 3 birds · 42 ms", "reconnecting…"); empty or
  // answering "": offline.
  std::function<std::string()> status_line;

  // `birds` are every bird of the yard, the player's included; `eye` the camera's position.
  // `keys` may be null (no keyboard): no scoreboard.
  void update(double now, const Bird& player, const std::vector<const Bird*>& birds, const Vec3& eye,
              const MatchSource* match, const InputMap& map, const KeyboardMouse* keys, HudScreenView& view);

  // The prompts for the player's situation, with the keys as bound (pure, for tests).
  static std::vector<std::string> hints(const Bird& player, const std::vector<const Bird*>& birds, const InputMap& map);
  // How opaque a name tag is at `distance` metres.
  static double tag_alpha(double distance);

 private:
  std::map<const Bird*, bool> _was_ko;
  std::deque<std::pair<double, std::string>> _feed;
};

// The key the player reads for an action: Space when it is among the bound keys (the
// prompt "Space: take off"), else the first bound key's name; "?" when none.
std::string prompt_key(const InputMap& map, const std::string& action);

}  // namespace flink
