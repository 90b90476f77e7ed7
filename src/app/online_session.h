// What the lobby menu keeps beyond one main scene: the signed-in session, which the app context
// owns so that the menu of a reloaded scene (after leaving a yard) signs in without asking the
// backend again, and the device's identity, kept in device_id.txt in the per-user folder.
#pragma once

#include "core/platform.h"

#include <string>

namespace flink {

// The last successful device sign-in. Empty until one succeeds; belongs to the backend at `url`.
struct OnlineSession {
  std::string token;    // the session token
  std::string user_id;  // the backend's user id read from it
  std::string url;      // the base URL the token was issued by

  bool operator==(const OnlineSession&) const = default;
};

constexpr const char* DEVICE_ID_PATH = "device_id.txt";
// The backend takes ids of DEVICE_ID_MIN_CHARS to DEVICE_ID_MAX_CHARS printable ASCII characters.
constexpr size_t DEVICE_ID_MIN_CHARS = 10;
constexpr size_t DEVICE_ID_MAX_CHARS = 128;

// This device's id: the text of device_id.txt in `user_folder`, trimmed of surrounding white
// space, when the backend can take it. A file that exists but cannot be read is kept, with a
// warning, and the id is empty (no sign-in this run). A stored id the backend can never take is
// moved aside to "device_id.txt.unusable" with a warning. Otherwise (no file, an empty one, or
// one just moved aside) 16 bytes from the system's cryptographic source as 32 lowercase
// hexadecimal digits, written to the file (mode 0600) when it can be; when it cannot, the next
// call makes another id. Empty also when the random source fails.
std::string device_id(const std::string& user_folder = user_dir());

}  // namespace flink
