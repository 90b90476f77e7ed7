/*
 * Keeps a model as its undecoded bytes and decodes them again for every copy, so placements share
 * no nodes.
 */
#include "world/yard_model.h"

#include "core/log.h"
#include "engine/model_loader.h"
#include "core/platform.h"

namespace flink {

YardModel YardModel::read(const std::string& path) {
  YardModel m;
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) {
    log_warning(strfmt("model %s is missing", path.c_str()));
    return m;
  }
  std::string error;
  // A trial decode whose result is dropped: bytes are kept only once they are known to decode.
  if (!decode_model(*bytes, &error)) {
    log_warning(strfmt("model %s cannot be read: %s", path.c_str(), error.c_str()));
    return m;
  }
  m._bytes = std::move(*bytes);
  return m;
}

std::unique_ptr<Node3D> YardModel::instantiate(const std::string& name) const {
  if (empty()) return nullptr;
  return decode_model(_bytes, nullptr, name);
}

}  // namespace flink
