/*
 * Passes the command line on; run_game()'s result becomes the exit code.
 */
#include "app/game_app.h"

int main(int argc, char** argv) { return flink::run_game(argc, argv); }
