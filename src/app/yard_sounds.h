// The yard's sound: a node of the main scene that, once per rendered frame, tells the mixer where
// the listener is (the active camera, or the headset) and what is to be heard: the birds (see
// BirdSounds), the fountain's water near the centre, the bugs' hum, the low-energy heartbeat in
// step with the HUD's, and the match's countdown beeps and end whistle.
//
// Start-up adds it only when a window is open and a sound device is playing; it only reads the
// scene and posts to the mixer, so everything else runs the same with or without it.
#pragma once

#include "app/bird_sounds.h"
#include "engine/node.h"

#include <optional>
#include <utility>
#include <vector>

namespace flink {

class AudioMixer;
class PlayerRig;
struct Listener;

// One heartbeat sound per beat: each time the HUD's heartbeat phase wraps while it shows.
class HeartbeatCue {
 public:
  bool step(bool visible, double phase) {
    const bool beat = visible && phase < _phase;
    _phase = visible ? phase : 0.0;
    return beat;
  }

 private:
  double _phase = 0.0;
};

// The match's sounds: a beep for each whole second of the countdown, a higher one when play
// goes live, and the whistle when the match ends. The first state seen is only noted.
class MatchCue {
 public:
  std::optional<Sfx> step(int match_state, double time_left);

 private:
  int _state = -1;
  int _second = 0;
};

// The listener of a camera's placement (axes normalised; forward is -z).
Listener listener_of(const Transform& camera);

class YardSounds : public Node {
 public:
  static constexpr uint32_t FOUNTAIN_LOOP = 1;
  static constexpr uint32_t FIRST_BUG_LOOP = 0x100;
  static constexpr float FOUNTAIN_LIFT_M = 0.3f;  // the water sits a little above the seats

  // `mixer` outlives the node (it belongs to the sound device, which outlives scene reloads).
  explicit YardSounds(AudioMixer& mixer, std::string name = "YardSounds");

  // A menu item was chosen.
  void ui_click();

  // The bugs' positions as last found (id, position), for tests.
  const std::vector<std::pair<int, Vec3>>& bugs_heard() const { return _bugs; }

 protected:
  void _process(double delta) override;

 private:
  void _find_bugs();
  void _post_loops(const Listener& listener);

  AudioMixer& _mixer;
  BirdSounds _birds;
  HeartbeatCue _heart;
  MatchCue _match;
  std::optional<Vec3> _fountain;
  std::vector<SoundCue> _cues;
  std::vector<LoopCue> _loops;
  std::vector<std::pair<float, size_t>> _ranked;  // loudness at the listener, loop index
  std::vector<std::pair<int, Vec3>> _bugs;
};

}  // namespace flink
