// The yard's sounds. Every one is synthesised in code from oscillators, noise and filters, so
// no sample file ships and nothing is read from disk while the game plays.
//
// One-shots play once at a point (or straight into both ears) and end by themselves; loops
// (wings, drinking, the fountain, bugs) live as long as the game keeps refreshing them.
#pragma once

#include <cstdint>

namespace flink {

enum class Sfx : uint8_t {
  CHIRP,           // a short rising two-note sweep; `pitch` is the bird's own base in Hz
  WING_BUZZ,       // loop: filtered noise beating with the wings; p1 beats per second, p2 level 0..1
  STRIKE_WINDUP,   // a rising whoosh while the beak draws back
  STRIKE_HIT,      // a soft thump with a scuff
  NECK_HIT,        // a heavier thump with a crack
  PARRY,           // a bright clack of two beaks
  KNOCK_OUT,       // a falling, wobbling whistle ending in a thud
  CLAW_JAB,        // two quick scratches
  GRAB,            // a flurry of feathers with a squawk
  ESCAPE,          // a rising flutter as the held bird breaks free
  DRINK,           // loop: sips and bubbles; p2 level
  FOUNTAIN,        // loop: running water with droplets; p2 level
  BUG_HUM,         // loop: a thin buzz; p1 its pitch in Hz, p2 level
  HEARTBEAT,       // a low lub-dub
  COUNTDOWN_BEEP,  // one second of the countdown
  COUNTDOWN_GO,    // the match goes live
  END_WHISTLE,     // the match is over
  MENU_CLICK,      // a menu item was chosen
  COUNT
};

struct SfxInfo {
  const char* name;
  float duration_s;    // 0 for a loop
  float ref_distance;  // metres within which a positioned sound is at full level
  float gain;          // its level at full loudness, before the master volume
};

const SfxInfo& sfx_info(Sfx sfx);
inline bool sfx_is_loop(Sfx sfx) { return sfx_info(sfx).duration_s <= 0.0f; }

}  // namespace flink
