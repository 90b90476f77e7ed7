// The one reader of glTF accessors: an accessor's elements as rows of numbers, after checking
// it against its buffer view and buffer without any sum or product that can wrap. A file's
// claims (count, offsets, stride) never size an allocation before they are proved to fit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace flink {

// The shape asked of an accessor's elements.
struct GltfRows {
  int width = 1;       // numbers per row: narrower elements are filled, wider ones cut
  double fill = 0.0;   // the value of a component the element lacks
  int min_comps = 1;   // elements of fewer components fail
  int max_comps = 16;  // elements of more components fail
};

// Reads accessor `index` as `count` rows of `rows.width` numbers into `out`. Normalized
// integers become 0..1 (signed: -1..1); other integers are taken as they are. False, with a
// one-line reason in `why`, for a missing accessor, sparse storage, a component type glTF does
// not name, an element shape outside `rows`, data outside the buffer or a non-finite number.
template <typename T>
bool read_gltf_accessor(const tinygltf::Model& model, int index, const GltfRows& rows, std::vector<T>& out,
                        size_t& count, std::string& why);

extern template bool read_gltf_accessor<float>(const tinygltf::Model&, int, const GltfRows&, std::vector<float>&,
                                               size_t&, std::string&);
extern template bool read_gltf_accessor<double>(const tinygltf::Model&, int, const GltfRows&, std::vector<double>&,
                                                size_t&, std::string&);

}  // namespace flink
