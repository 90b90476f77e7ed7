// The program: parses the command line, makes the world and runs its loop until it quits.
#pragma once

#include <functional>

namespace flink {

class SceneTree;

// Returns the exit status.
int run_game(int argc, const char* const* argv);

// The loop without a window: ticks `tree` until it quits, or until `quit_after` seconds of
// simulated time have passed (negative: no limit); as fast as the machine allows under `fast`,
// else paced to real time. `after_frame` runs after every frame (tests slow a run down with it).
void run_headless(SceneTree& tree, bool fast, double quit_after, const std::function<void()>& after_frame = {});

}  // namespace flink
