// build/flink-dev: development commands (markers, scenarios, screenshots, settings, ...).
#include "dev_command.h"

#include <cstdio>
#include <map>
#include <string>

namespace flink::dev {
namespace {
struct Entry {
  std::string help;
  DevMain fn;
};
// Commands register from static objects in other source files, whose order of construction is not
// fixed, so the map is created on first use. Being sorted, it also lists the help by name.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
}  // namespace

// Registering a name again replaces the earlier entry.
DevCommand::DevCommand(const char* name, const char* help, DevMain fn) { registry()[name] = {help, fn}; }

}  // namespace flink::dev

int main(int argc, char** argv) {
  using namespace flink::dev;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    std::printf("usage: flink-dev COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& [name, e] : registry()) std::printf("  %-16s %s\n", name.c_str(), e.help.c_str());
    // Asking for help succeeds; leaving out the command prints the same text but counts as a usage
    // error.
    return argc < 2 ? 2 : 0;
  }
  auto it = registry().find(argv[1]);
  if (it == registry().end()) {
    std::fprintf(stderr, "flink-dev: unknown command '%s' (try flink-dev help)\n", argv[1]);
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
