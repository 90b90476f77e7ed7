// Models of the yard (the feeder, the house): a glTF binary read once and turned into a fresh
// node subtree for every placement.
#pragma once

#include "engine/node3d.h"

#include <memory>
#include <string>

namespace flink {

class YardModel {
 public:
  // Reads and checks `path`; a missing or unreadable file gives an empty model and one warning.
  static YardModel read(const std::string& path);

  bool empty() const { return _bytes.empty(); }
  // A new copy of the model under a root named `name`, or nullptr when empty.
  std::unique_ptr<Node3D> instantiate(const std::string& name) const;

 private:
  std::string _bytes;
};

}  // namespace flink
