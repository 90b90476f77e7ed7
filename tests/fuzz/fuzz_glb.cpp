// The glTF binary readers: the model loader (birds, the house, the feeder) and the scene reader
// (trees, baked scenes). Any bytes give a result or a one-line reason, never a crash; a scene
// that reads writes back and reads again.
#include "engine/gltf_io.h"
#include "engine/model_loader.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string error;
  const std::unique_ptr<flink::Node3D> model = flink::decode_model(bytes, &error, "Fuzzed");
  FUZZ_CHECK(model ? model->name() == "Fuzzed" : !error.empty());
  FUZZ_CHECK(error.find('\n') == std::string::npos);

  error.clear();
  const std::optional<flink::GltfScene> scene = flink::decode_glb(bytes, &error);
  FUZZ_CHECK(scene || !error.empty());
  FUZZ_CHECK(error.find('\n') == std::string::npos);
  if (scene) {
    const std::string again = flink::encode_glb(*scene, &error);
    if (!again.empty()) {
      const std::optional<flink::GltfScene> reread = flink::decode_glb(again, &error);
      FUZZ_CHECK(reread && reread->nodes.size() == scene->nodes.size());
    }
  }
  return 0;
}
