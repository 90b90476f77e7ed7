// The program's version and the wire protocol it speaks, for `--version`, the fleet registry
// and operators matching servers to clients.
#pragma once

#include <string>

namespace flink {

inline constexpr const char* FLINK_VERSION = "0.27.0";
// The datagram protocol between match servers and clients; a server and a client of different
// protocols refuse each other.
inline constexpr int WIRE_PROTOCOL = 11;

// "<program> <version> (protocol <n>)".
inline std::string version_line(const std::string& program) {
  return program + " " + FLINK_VERSION + " (protocol " + std::to_string(WIRE_PROTOCOL) + ")\n";
}

}  // namespace flink
