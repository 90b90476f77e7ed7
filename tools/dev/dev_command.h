// Subcommands of build/flink-dev. Each lives in its own cmd_<name>.cpp and registers itself:
//   static DevCommand reg("markers", "print every marker of a fresh backyard", &run_markers);
#pragma once

#include <string>
#include <vector>

namespace flink::dev {

using DevMain = int (*)(const std::vector<std::string>& args);

struct DevCommand {
  DevCommand(const char* name, const char* help, DevMain fn);
};

}  // namespace flink::dev
