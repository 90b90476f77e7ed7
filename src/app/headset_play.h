// Headset play's share of the game loop. Each frame it handles the runtime's events, waits
// for the headset's frame, puts the headset and controller poses on the rig ("XRCamera",
// "LeftHand", "RightHand" under "XRRig"), runs the tree's ticks and frame for the frame's
// display time, draws both eyes with the game's renderer, submits them and mirrors the left
// eye in the desktop window. The rig's frame source, its controllers and the HUD's haptic
// pulses are hooked to the headset, again after every reload of the main scene.
#pragma once

#include "xr/headset_session.h"

#include <chrono>
#include <memory>
#include <string>

namespace flink {

class GameWindow;
class HeadsetEyes;
class Node;
class PlayerRig;
class Renderer;
class SceneTree;

class HeadsetPlay {
 public:
  enum class Outcome {
    CONTINUE,
    EXIT,  // the runtime asks the program to quit (the player quit from the headset)
    LOST,  // the runtime or the headset is gone: desktop play goes on
  };

  // Starts on the current GL context (the window's); null with `error` when no headset can
  // be used.
  static std::unique_ptr<HeadsetPlay> start(std::string& error);
  ~HeadsetPlay();

  // The refresh rate the runtime reports, as text for the start-up line.
  std::string refresh_text() const;
  HeadsetSession& session() { return *_session; }

  Outcome frame(SceneTree& tree, Renderer& renderer, GameWindow& window);
  // Hooks `rig` to the headset when it is in headset play and not hooked yet.
  void attach(PlayerRig& rig);

 private:
  HeadsetPlay() = default;
  void _idle_frame(SceneTree& tree);

  std::unique_ptr<HeadsetSession> _session;
  std::unique_ptr<HeadsetEyes> _eyes;
  std::chrono::steady_clock::time_point _last = std::chrono::steady_clock::now();
};

// The runtime was lost: the main scene's rig goes back to desktop play, with the lines that
// tell the desktop controls.
void return_to_desktop(Node* main_scene);

}  // namespace flink
