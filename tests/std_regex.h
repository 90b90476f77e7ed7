// <regex> for the tests. GCC 12 at -O1 with the sanitizers warns that the std::function held in
// regex's automaton states "may be used uninitialized" — a false positive inside libstdc++ — so
// the header and its instantiations are compiled without that one warning.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop
