// The loop of a program without a window, and the signals a dedicated server answers: shared
// by `flink` and the slim `flink-server`.
#pragma once

#include <functional>

namespace flink {

class SceneTree;

// What the signals ask of a running dedicated server; empty members leave the default (SIGINT
// and SIGTERM quit the tree, SIGUSR1 does nothing). `frame_worked` hears the seconds each
// frame of run_headless worked, its sleep not included.
struct ServiceHooks {
  std::function<void()> stop;   // SIGINT, SIGTERM: tell the players and leave
  std::function<void()> drain;  // SIGUSR1: finish the match, then stop
  std::function<void(double)> frame_worked;
};

// SIGINT and SIGTERM end the loops between frames, so everything stops as on a normal quit;
// `hooks` (which must outlive the loop; null: none) says what a dedicated server does first.
void install_stop_signals(ServiceHooks* hooks);
// Handles a signal that arrived since the last call. True when the loop should end now.
bool stop_signalled(SceneTree& tree);

// The loop without a window: ticks `tree` until it quits, or until `quit_after` seconds of
// simulated time have passed (negative: no limit); as fast as the machine allows under `fast`,
// else paced to real time. `after_frame` runs after every frame (tests slow a run down with it).
void run_headless(SceneTree& tree, bool fast, double quit_after, const std::function<void()>& after_frame = {});

}  // namespace flink
