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
// A stored id shorter than this (after trimming) is replaced.
constexpr size_t DEVICE_ID_MIN_CHARS = 10;

// This device's id: the text of device_id.txt in `user_folder`, trimmed of surrounding white
// space, when it holds at least DEVICE_ID_MIN_CHARS characters. Otherwise 16 bytes from the
// system's cryptographic source as 32 lowercase hexadecimal digits, written to the file (created
// or replaced) when it can be; when it cannot, the next call makes another id. Empty only when
// the random source fails.
std::string device_id(const std::string& user_folder = user_dir());

}  // namespace flink
