/*
 * Turns the state of the scene into mixer records once per frame. The listener is posted first, so
 * that the sounds after it are placed around this frame's ears. Birds, fountain and bugs then fill
 * shared cue and loop lists, while the heartbeat and match cues go straight to the mixer. The
 * one-shots are posted next, and the loops last, after ranking. Loop ids must stay the same from
 * frame to frame, because the mixer uses them to refresh a running voice instead of starting
 * another.
 */
#include "app/yard_sounds.h"

#include "app/hud.h"
#include "app/hud_match_source.h"
#include "app/player_rig.h"
#include "audio/audio_mixer.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "sim/match_director.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace flink {

namespace {

glm::vec3 to_f(const Vec3& v) { return glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)); }

// A zero, infinite or NaN length gives the fallback; NaN fails the first comparison, so the
// division never sees it.
glm::vec3 unit_or(const Vec3& v, const glm::vec3& fallback) {
  const double len = glm::length(v);
  return len > 1e-9 && std::isfinite(len) ? to_f(v / len) : fallback;
}

// "Bug<id>", the name every bug sphere carries (the bug manager's and the client's alike).
bool bug_id_of(const std::string& name, int& id) {
  // At least one digit must follow the prefix, and nothing but digits: "Bug12" gives 12, while
  // "Bug" and "Bug1a" are refused and leave `id` untouched.
  if (name.size() < 4 || name.compare(0, 3, "Bug") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  id = std::atoi(name.c_str() + 3);
  return true;
}

}  // namespace

std::optional<Sfx> MatchCue::step(int match_state, double time_left) {
  using S = MatchDirector::State;
  const int countdown = static_cast<int>(S::COUNTDOWN);
  // Rounding up makes a second begin as the clock reaches it: 2.3 s left counts as 3, and the beep
  // for 2 comes at 2.0 s.
  const int second = static_cast<int>(std::ceil(std::max(time_left, 0.0)));
  std::optional<Sfx> cue;
  // A negative `_state` means nothing has been seen yet, so joining a match midway makes no sound.
  if (_state >= 0) {
    if (match_state == countdown) {
      // Beeps on entering the countdown and at each change of second after that; several frames
      // within one second give a single beep, and zero gives none.
      if (second >= 1 && (_state != countdown || second != _second)) cue = Sfx::COUNTDOWN_BEEP;
    } else if (match_state == static_cast<int>(S::LIVE) && _state == countdown) {
      cue = Sfx::COUNTDOWN_GO;
    } else if (match_state == static_cast<int>(S::ENDED) && _state == static_cast<int>(S::LIVE)) {
      cue = Sfx::END_WHISTLE;
    }
  }
  _state = match_state;
  _second = second;
  return cue;
}

Listener listener_of(const Transform& camera) {
  Listener l;
  l.pos = to_f(camera.origin);
  l.right = unit_or(camera.basis[0], l.right);
  l.up = unit_or(camera.basis[1], l.up);
  l.back = unit_or(camera.basis[2], l.back);
  return l;
}

YardSounds::YardSounds(AudioMixer& mixer, std::string name) : Node(std::move(name)), _mixer(mixer) {}

void YardSounds::ui_click() { _mixer.play_2d(Sfx::MENU_CLICK); }

void YardSounds::_find_bugs() {
  // Bug spheres hang one level below a child of the main scene (under the bug manager, or under
  // the game client that shows the server's bugs); only the shown ones hum.
  _bugs.clear();
  Node* main = parent();
  if (!main) return;
  for (const auto& child : main->children()) {
    if (dynamic_cast<Bird*>(child.get())) continue;
    for (const auto& n : child->children()) {
      int id = 0;
      auto* mi = dynamic_cast<MeshInstance3D*>(n.get());
      if (mi && mi->is_visible_in_tree() && bug_id_of(mi->name(), id)) _bugs.emplace_back(id, mi->global_position());
    }
  }
}

void YardSounds::_process(double delta) {
  SceneTree* t = tree();
  if (!t) return;
  Node* main = parent();
  auto* rig = main ? main->find_child_as<PlayerRig>("PlayerRig") : nullptr;

  Listener listener;
  // Without an active camera the bird's position is used with the default axes; without either,
  // the listener stays at its defaults.
  if (Camera3D* cam = rig ? rig->active_camera() : nullptr) {
    listener = listener_of(cam->global_transform());
  } else if (Bird* b = rig ? rig->bird() : nullptr) {
    listener.pos = to_f(b->global_position());
  }
  _mixer.set_listener(listener);

  _cues.clear();
  _loops.clear();
  _birds.update(t->get_nodes_in_group("birds"), delta, _cues, _loops);

  // Found once and then kept. While the group holds no Node3D, the search runs again each frame.
  if (!_fountain) {
    const auto& seats = t->get_nodes_in_group("fountain");
    Vec3 sum(0.0);
    int n = 0;
    for (Node* s : seats)
      if (auto* n3 = dynamic_cast<Node3D*>(s)) {
        sum += n3->global_position();
        ++n;
      }
    if (n > 0) _fountain = sum / static_cast<double>(n) + Vec3(0.0, FOUNTAIN_LIFT_M, 0.0);
  }
  if (_fountain) _loops.push_back({FOUNTAIN_LOOP, Sfx::FOUNTAIN, *_fountain, 1.0f, 0.0f, 1.0f});
  _find_bugs();
  // The pitch step depends only on the id, so a bug keeps its hum: id 9 gives 9 % 7 = 2, hence 190
  // + 46 = 236.
  for (const auto& [id, pos] : _bugs)
    _loops.push_back({FIRST_BUG_LOOP + static_cast<uint32_t>(id), Sfx::BUG_HUM, pos, 1.0f,
                      190.0f + 23.0f * static_cast<float>(id % 7), 1.0f});

  if (rig && rig->hud() && rig->bird()) {
    const HudEffects& fx = rig->hud()->effects();
    if (_heart.step(fx.heartbeat_visible(), fx.heartbeat_phase())) {
      const Bird& b = *rig->bird();
      const double e = b.energy / std::max(b.config().energy_max, 0.001);
      // Runs from 0 at the low-energy threshold to 1 when empty; half the threshold gives 0.5,
      // which plays at strength 0.8.
      const double urgency = std::clamp(1.0 - e / HudEffects::LOW_ENERGY_PCT, 0.0, 1.0);
      _mixer.play_2d(Sfx::HEARTBEAT, 1.0f, static_cast<float>(0.6 + 0.4 * urgency));
    }
  }
  const MatchSource* match = rig ? rig->match_source() : nullptr;
  if (auto cue = _match.step(match ? match->match_state() : MATCH_SANDBOX, match ? match->match_time_left() : 0.0))
    _mixer.play_2d(*cue);

  for (const SoundCue& c : _cues) _mixer.play(c.sfx, to_f(c.pos), c.gain, c.pitch);
  _post_loops(listener);
}

void YardSounds::_post_loops(const Listener& listener) {
  // Only the loudest loops are worth a voice; the rest would be dropped by the mixer anyway.
  _ranked.clear();
  for (size_t i = 0; i < _loops.size(); ++i) {
    const LoopCue& c = _loops[i];
    const SfxInfo& info = sfx_info(c.sfx);
    _ranked.emplace_back(info.gain * c.gain * c.p2 * ear_gains(listener, to_f(c.pos), info.ref_distance).attenuation, i);
  }
  // With 40 loops, 32 are posted, loudest first. The other 8 go without a refresh, so a voice one
  // of them still holds fades out after the mixer's timeout.
  const size_t keep = std::min(_ranked.size(), static_cast<size_t>(AudioMixer::MAX_VOICES));
  std::partial_sort(_ranked.begin(), _ranked.begin() + static_cast<std::ptrdiff_t>(keep), _ranked.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t k = 0; k < keep; ++k) {
    const LoopCue& c = _loops[_ranked[k].second];
    _mixer.loop(c.id, c.sfx, to_f(c.pos), c.gain, c.p1, c.p2);
  }
}

}  // namespace flink
