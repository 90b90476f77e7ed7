#include "app/online_session.h"

#include "core/log.h"
#include "core/token_codec.h"

namespace flink {

std::string device_id(const std::string& user_folder) {
  const std::string path = user_folder + "/" + DEVICE_ID_PATH;
  if (std::optional<std::string> stored = read_file(path)) {
    std::string id = trim(*stored);
    if (id.size() >= DEVICE_ID_MIN_CHARS) return id;
  }
  const std::string bytes = tokens::random_bytes(16);
  if (bytes.size() != 16) {
    log_warning("[lobby] no random source for a device id");
    return {};
  }
  std::string id = tokens::hex(bytes);
  if (!write_file_atomic(path, id)) log_warning(strfmt("[lobby] cannot write %s; the device id is not kept", path.c_str()));
  return id;
}

}  // namespace flink
