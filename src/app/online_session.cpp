/*
 * Finds or creates the id that this device signs in with. A usable stored id is returned as it is;
 * a new one is made when there is none to keep, and the early returns with an empty id protect a
 * file that could not be read or moved.
 */
#include "app/online_session.h"

#include "core/log.h"
#include "core/token_codec.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace flink {

namespace {

// The backend's rule for a device id: 10 to 128 printable ASCII characters.
bool acceptable_device_id(const std::string& id) {
  if (id.size() < DEVICE_ID_MIN_CHARS || id.size() > DEVICE_ID_MAX_CHARS) return false;
  // Covers both kinds of char: bytes from 0x80 up are negative and fail the first test, or exceed
  // 0x7E and fail the second.
  for (char c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string device_id(const std::string& user_folder) {
  const std::string path = user_folder + "/" + DEVICE_ID_PATH;
  const FileRead stored = read_file_checked(path, SMALL_FILE_MAX_BYTES);
  if (stored.state == FileState::Unreadable) {
    // It may be the only key to the player's guest account: never replace it.
    log_warning(strfmt("[lobby] cannot read %s (%s); it is kept, and this run signs in with no device id", path.c_str(),
                       stored.error.c_str()));
    return {};
  }
  if (stored.state == FileState::Read) {
    std::string id = trim(stored.bytes);
    if (acceptable_device_id(id)) return id;
    // An empty file holds nothing to keep, so it falls through and is overwritten.
    if (!id.empty()) {
      const std::string aside = path + ".unusable";
      if (std::rename(path.c_str(), aside.c_str()) != 0) {
        log_warning(strfmt("[lobby] the device id in %s is unusable and cannot be moved aside", path.c_str()));
        // Going on would overwrite the stored id, so this run gets none.
        return {};
      }
      log_warning(strfmt("[lobby] the device id in %s is unusable (the backend takes 10 to 128 printable characters); "
                         "moved to %s",
                         path.c_str(), aside.c_str()));
    }
  }
  const std::string bytes = tokens::random_bytes(16);
  if (bytes.size() != 16) {
    log_warning("[lobby] no random source for a device id");
    return {};
  }
  std::string id = tokens::hex(bytes);
  // 0600: the id is the guest account's password.
  if (!write_file_atomic(path, id, 0600))
    log_warning(strfmt("[lobby] cannot write %s; the device id is not kept", path.c_str()));
  // Returned even when the write failed: the id then serves this call.
  return id;
}

}  // namespace flink
