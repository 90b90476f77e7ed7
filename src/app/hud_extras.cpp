/*
 * Fills the tags, feed, hints, status line and scoreboard parts of a HudScreenView from the birds
 * and the bound keys. The lists are rebuilt on each update, while _was_ko and _feed carry over
 * between calls, so that a knock-out is reported on its change and its line can age. Birds are
 * remembered by address, and entries no longer among the given birds are dropped by comparing
 * pointers alone.
 */
#include "app/hud_extras.h"

#include "app/desktop_input.h"
#include "app/hud_match_source.h"
#include "sim/bird.h"

#include <SDL_scancode.h>

#include <algorithm>

namespace flink {

std::string prompt_key(const InputMap& map, const std::string& action) {
  const std::vector<int>& keys = map.keys(action);
  if (keys.empty()) return "?";
  if (std::find(keys.begin(), keys.end(), SDL_SCANCODE_SPACE) != keys.end()) return key_name(SDL_SCANCODE_SPACE);
  return key_name(keys.front());
}

double HudExtras::tag_alpha(double d) {
  // Negated so that a NaN distance hides the tag as well as a negative one.
  if (!(d >= 0.0)) return 0.0;
  if (d <= TAG_FULL_M) return 1.0;
  // Linear between the two limits: 9 m gives 1 - 5/10 = 0.5.
  return std::clamp(1.0 - (d - TAG_FULL_M) / (TAG_GONE_M - TAG_FULL_M), 0.0, 1.0);
}

std::vector<std::string> HudExtras::hints(const Bird& p, const std::vector<const Bird*>& birds, const InputMap& map) {
  std::vector<std::string> out;
  if (p.ko) return out;
  if (p.perched || p.bathing) out.push_back(prompt_key(map, "fly_up") + ": take off");
  const double reach = p.config().attack_range_m;
  const Vec3 here = p.global_position();
  for (const Bird* b : birds) {
    if (!b || b == &p || b->ko) continue;
    if (glm::length(b->global_position() - here) <= reach) {
      out.push_back(prompt_key(map, "bird_eat") + ": strike");
      // One rival in reach is enough; more would only repeat the prompt.
      break;
    }
  }
  return out;
}

void HudExtras::update(double now, const Bird& player, const std::vector<const Bird*>& birds, const Vec3& eye,
                       const MatchSource* match, const InputMap& map, const KeyboardMouse* keys, HudScreenView& view) {
  view.tags.clear();
  for (const Bird* b : birds) {
    if (!b || b == &player || !b->is_visible_in_tree()) continue;
    const std::string name = name_of ? name_of(*b) : std::string();
    // Knock-outs, as they happen.
    const bool ko = b->ko;
    // emplace leaves an existing entry alone, so `it` still holds the previous state. A bird first
    // seen while already down is fresh and adds no line.
    auto [it, fresh] = _was_ko.emplace(b, ko);
    // Appending in call order keeps the oldest line at the front, where the trimming further down
    // removes lines.
    if (!fresh && ko && !it->second && !name.empty()) _feed.emplace_back(now, name + " is down");
    // Stored before the name check, so a nameless bird's state is tracked too and a name given
    // later does not announce an old knock-out.
    it->second = ko;
    if (name.empty()) continue;
    const Vec3 at = b->global_position() + Vec3(0.0, 0.12, 0.0);
    const double a = tag_alpha(glm::length(at - eye));
    if (a > 0.0) view.tags.push_back({at, name, a});
  }
  // The player's own knock-out joins the feed too.
  auto [mine, fresh] = _was_ko.emplace(&player, player.ko);
  if (!fresh && player.ko && !mine->second) _feed.emplace_back(now, "you are down");
  mine->second = player.ko;
  // Birds that left the yard are forgotten.
  for (auto k = _was_ko.begin(); k != _was_ko.end();)
    k = (k->first != &player && std::find(birds.begin(), birds.end(), k->first) == birds.end()) ? _was_ko.erase(k)
                                                                                                : std::next(k);
  while (!_feed.empty() && (now - _feed.front().first > FEED_S || _feed.size() > FEED_MAX)) _feed.pop_front();
  view.feed.clear();
  for (const auto& [t, line] : _feed) view.feed.push_back(line);

  view.hints = hints(player, birds, map);
  view.status_line = status_line ? status_line() : std::string();
  view.scoreboard = keys && match && map.held("scoreboard", *keys);
  // view.results is read as the caller left it, so it must be set before this call; with the final
  // board up, the caller's rows stay untouched.
  if (view.scoreboard && !view.results) view.rows = match->live_results();
}

}  // namespace flink
