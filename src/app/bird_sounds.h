// What one hears of the birds, read from what every bird shows from one rendered frame to the
// next: a chirp starting, a strike winding up and landing, parried or landing on the neck, a
// claw jab, a knock-out, a grab and the escape from it, drinking and the wing buzz.
//
// Only each bird's visible state is read (the same flags and meters a snapshot sets on a
// puppet), so the local bird, the bots and a networked client's puppets sound alike, and the
// simulation knows nothing of sound. A hit is a bird whose energy fell by more than HIT_DROP
// (or whose hit glow restarted); it counts as a strike when a rival's strike ended close by a
// moment before, and as a neck hit when it took well over a plain strike's damage; otherwise it
// was a claw jab. A parry is a bird near such a strike gaining at least half the parry reward
// in aura without being hurt.
#pragma once

#include "audio/sfx.h"
#include "core/math.h"
#include "sim/bird_state.h"

#include <cstdint>
#include <vector>

namespace flink {

class Bird;
class Node;

struct SoundCue {
  Sfx sfx = Sfx::CHIRP;
  Vec3 pos{0.0};
  float gain = 1.0f;
  float pitch = 0.0f;  // a chirp's base frequency
};

// A loop to keep going this frame.
struct LoopCue {
  uint32_t id = 0;
  Sfx sfx = Sfx::WING_BUZZ;
  Vec3 pos{0.0};
  float gain = 1.0f;
  float p1 = 0.0f;
  float p2 = 1.0f;
};

class BirdSounds {
 public:
  static constexpr double HIT_DROP = 3.0;        // energy lost in one frame that reads as a hit
  static constexpr double STRIKE_MEMORY_S = 0.35;  // how long an ended strike can explain a hit
  static constexpr double STRIKE_REACH_SLACK_M = 0.5;
  static constexpr double NECK_SHARE = 1.5;      // damage over a plain strike's that reads as the neck
  // A chirp shows for 0.35 s; a bird still chirping a little after that has chirped again.
  static constexpr double CHIRP_REPEAT_S = 0.4;
  static constexpr uint32_t FIRST_LOOP_ID = 0x10000;

  // Compares every bird among `nodes` (the "birds" group; other nodes are skipped) with the
  // previous call. A bird seen for the first time only has its state noted.
  void update(const std::vector<Node*>& nodes, double dt, std::vector<SoundCue>& cues, std::vector<LoopCue>& loops);

  // A chirp's base frequency for a bird: its id (or name) picks one of twelve semitones.
  static float chirp_pitch(const Bird& bird);

 private:
  struct Seen {
    BirdRef ref;
    const Bird* bird = nullptr;
    uint32_t loop_id = 0;  // wing buzz; drinking uses the next id
    bool chirping = false, attacking = false, ko = false, held = false;
    double energy = 0.0, aura = 0.0, glow = 0.0;
    double chirp_age = 0.0;
    // The last strike this bird ended, waiting to explain a rival's hit or parry.
    double strike_age = 1e9;
    double strike_scale = 1.0;  // its damage scale when it ended
    Vec3 strike_pos{0.0};
    bool strike_ended_now = false;  // its own strike ended this frame (a knock-out's aura reward is no parry)
    bool seen = false;
  };

  Seen* _find(const Bird* bird);
  Seen* _recent_striker(const Bird& victim);

  std::vector<Seen> _seen;
  uint32_t _next_loop = FIRST_LOOP_ID;
};

}  // namespace flink
