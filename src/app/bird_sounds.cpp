/*
 * Turns frame-to-frame changes in each bird's state into one-shot cues and loops, using a
 * remembered record per bird. An update runs in passes: match birds to records, note the strikes
 * that just ended, compare old state with new to emit cues, emit loops, then drop the records of
 * absent birds. The strike pass has to finish first, because a hit on one bird is explained by
 * another bird's record, whatever their order in the list.
 */
#include "app/bird_sounds.h"

#include "app/bird_visuals.h"
#include "core/hash.h"
#include "sim/bird.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// The floor of 0.001 keeps a zero maximum from dividing by zero.
double aura01_of(double aura, const MatchConfig& c) { return std::clamp(aura / std::max(c.aura_max, 0.001), 0.0, 1.0); }

}  // namespace

// Seven shares no factor with 12, so twelve consecutive ids get twelve different semitones: id 1
// gives 7 (about 3446 Hz), id 2 gives 2. A bird with a negative id falls back to the hash of its
// name.
float BirdSounds::chirp_pitch(const Bird& bird) {
  const uint64_t id = bird.net_id >= 0 ? static_cast<uint64_t>(bird.net_id) : hash_text(bird.name());
  const int semitone = static_cast<int>((id * 7) % 12);
  return 2300.0f * std::exp2(static_cast<float>(semitone) / 12.0f);
}

// Both the stored address and the reference must match; an equal address alone does not identify a
// bird.
BirdSounds::Seen* BirdSounds::_find(const Bird* bird) {
  for (Seen& s : _seen)
    if (s.bird == bird && s.ref.get() == bird) return &s;
  return nullptr;
}

// Picks the nearest fresh strike, measured from where it ended to where the victim is now. Birds
// missing from this frame are passed over, and null means that no strike explains the change.
BirdSounds::Seen* BirdSounds::_recent_striker(const Bird& victim) {
  const double reach = victim.config().attack_range_m + STRIKE_REACH_SLACK_M;
  Seen* best = nullptr;
  double best_d = reach;
  for (Seen& s : _seen) {
    if (s.bird == &victim || !s.seen || s.strike_age > STRIKE_MEMORY_S) continue;
    const double d = glm::length(s.strike_pos - victim.global_position());
    if (d <= best_d) {
      best_d = d;
      best = &s;
    }
  }
  return best;
}

void BirdSounds::update(const std::vector<Node*>& nodes, double dt, std::vector<SoundCue>& cues,
                        std::vector<LoopCue>& loops) {
  for (Seen& s : _seen) s.seen = false;
  auto note = [](Seen& s, const Bird& b) {
    s.chirping = b.chirping;
    s.attacking = b.attacking;
    s.ko = b.ko;
    s.held = b.grabbed_by.get() != nullptr;
    s.energy = b.energy;
    s.aura = b.aura;
    s.glow = b.hit_glow_left;
  };

  // Birds met for the first time are only noted; pointers into _seen stay put from here on.
  std::vector<std::pair<Bird*, bool>> birds;
  birds.reserve(nodes.size());
  for (Node* n : nodes) {
    auto* b = dynamic_cast<Bird*>(n);
    if (!b) continue;
    if (Seen* s = _find(b)) {
      s->seen = true;
      birds.emplace_back(b, false);
      continue;
    }
    Seen s;
    s.ref = BirdRef(b);
    s.bird = b;
    // Ids go up in twos because drinking uses loop_id + 1. If the counter wraps past 32 bits, it
    // restarts at FIRST_LOOP_ID and stays out of the range below.
    s.loop_id = _next_loop;
    _next_loop += 2;
    if (_next_loop < FIRST_LOOP_ID) _next_loop = FIRST_LOOP_ID;
    s.seen = true;
    note(s, *b);
    _seen.push_back(s);
    birds.emplace_back(b, true);
  }

  // Strikes that ended this frame, before any rival's hit is explained by one.
  std::vector<Seen*> seen_of(birds.size(), nullptr);
  for (size_t i = 0; i < birds.size(); ++i) {
    Bird& b = *birds[i].first;
    Seen& s = *_find(&b);
    seen_of[i] = &s;
    if (birds[i].second) continue;
    s.strike_age += dt;
    // The record still holds the previous frame here, since note() runs in the next pass. A strike
    // cut short by the attacker's own knock-out does not count as ended.
    s.strike_ended_now = s.attacking && !b.attacking && !b.ko;
    if (s.strike_ended_now) {
      s.strike_age = 0.0;
      // Uses the aura from before this frame's changes. Full aura with a bonus of 0.5 gives a
      // scale of 1.5.
      s.strike_scale = 1.0 + aura01_of(s.aura, b.config()) * b.config().aura_attack_power_bonus;
      s.strike_pos = b.global_position();
    }
  }

  for (size_t i = 0; i < birds.size(); ++i) {
    if (birds[i].second) continue;
    Bird& b = *birds[i].first;
    Seen& s = *seen_of[i];
    const MatchConfig& cfg = b.config();
    const Vec3 pos = b.global_position();
    // Energy the bird spends on its own strike or chirp is taken out of the drop, or it would read
    // as a hit. Falling from 50 to 40 after an action costing 8 leaves a drop of 2, below
    // HIT_DROP.
    double own_cost = 0.0;

    if (b.attacking && !s.attacking) {
      cues.push_back({Sfx::STRIKE_WINDUP, pos});
      own_cost += cfg.attack_energy_cost;
    }
    s.chirp_age += dt;
    if (b.chirping && (!s.chirping || s.chirp_age >= CHIRP_REPEAT_S)) {
      cues.push_back({Sfx::CHIRP, pos, 1.0f, chirp_pitch(b)});
      s.chirp_age = 0.0;
      own_cost += cfg.chirp_energy_cost;
    }

    const double drop = s.energy - b.energy - own_cost;
    const bool glow_restarted = b.hit_glow_left > s.glow + 1e-6;
    if (glow_restarted || drop > HIT_DROP) {
      if (Seen* striker = _recent_striker(b)) {
        // With attack_damage 20 and a scale of 1.5, a plain strike takes 30, so a drop of 45 or
        // more sounds as a neck hit.
        const double plain = cfg.attack_damage * striker->strike_scale;
        cues.push_back({drop >= NECK_SHARE * plain ? Sfx::NECK_HIT : Sfx::STRIKE_HIT, pos});
        striker->strike_age = 1e9;  // one strike explains one hit
      } else {
        cues.push_back({Sfx::CLAW_JAB, pos});
      }
    } else if (!s.strike_ended_now && b.aura - s.aura >= 0.5 * cfg.confrontation_aura_reward) {
      // An aura gain with no recent strike nearby makes no sound.
      if (Seen* striker = _recent_striker(b)) {
        cues.push_back({Sfx::PARRY, pos});
        striker->strike_age = 1e9;
      }
    }

    if (b.ko && !s.ko) cues.push_back({Sfx::KNOCK_OUT, pos});
    const bool held = b.grabbed_by.get() != nullptr;
    if (held && !s.held) cues.push_back({Sfx::GRAB, pos});
    if (!held && s.held && !b.ko) cues.push_back({Sfx::ESCAPE, pos});
    // Has to come last: every comparison above needs the previous frame's values.
    note(s, b);
  }

  // Loops follow the shown body, which moves smoothly between ticks.
  for (size_t i = 0; i < birds.size(); ++i) {
    const Bird& b = *birds[i].first;
    const Seen& s = *seen_of[i];
    const Vec3 shown = b.global_display_transform().origin + b.visual_offset();
    // The same test as in BirdVisuals::_update_wings, so the buzz stops when the wings stop
    // flapping.
    const bool grounded = !b.perched && !b.ko && b.prev_hit() && b.prev_contact_ny() > 0.7;
    if (!b.perched && !b.ko && !grounded) {
      const MatchConfig& cfg = b.config();
      const double speed01 = std::clamp(glm::length(b.velocity()) / std::max(cfg.flight_max_speed, 1e-9), 0.0, 1.0);
      const double vigour = wing_vigour(b.energy, cfg.energy_max);
      const double level = (0.45 + 0.55 * speed01) * vigour;
      loops.push_back({s.loop_id, Sfx::WING_BUZZ, shown, 1.0f, static_cast<float>(wing_beats_per_s(speed01, vigour)),
                       static_cast<float>(level)});
    }
    if (b.drinking) loops.push_back({s.loop_id + 1, Sfx::DRINK, shown, 1.0f, 0.0f, 1.0f});
  }

  // Erasing moves the records, so the pointers in seen_of must not be used after this. A bird that
  // returns later counts as met for the first time.
  _seen.erase(std::remove_if(_seen.begin(), _seen.end(), [](const Seen& s) { return !s.seen; }), _seen.end());
}

}  // namespace flink
