// The program: parses the command line, makes the world and runs its loop until it quits.
#pragma once

#include "app/server_loop.h"

namespace flink {

// Returns the exit status.
int run_game(int argc, const char* const* argv);

}  // namespace flink
