/*
 * Turns one glTF accessor into a flat vector of rows, in float or double. The reader first settles
 * the element type and size, then accessor_data proves that the whole span lies within its view
 * and buffer, and after that the output is allocated and each component converted. That order
 * matters, because the conversion loop does no bounds checks of its own. A failure travels up as
 * false with a reason in `why`.
 */
#include "engine/gltf_accessor.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace flink {
namespace tg = tinygltf;
namespace {

// Start of the accessor's data and its element stride, after checking every bound. Every
// test subtracts from a size already known to fit, so a huge count or offset cannot wrap.
const unsigned char* accessor_data(const tg::Model& m, const tg::Accessor& a, size_t elem, size_t& stride,
                                   std::string& why) {
  if (a.sparse.isSparse) {
    why = "sparse accessors are not supported";
    return nullptr;
  }
  if (a.bufferView < 0 || a.bufferView >= static_cast<int>(m.bufferViews.size())) {
    why = "accessor without a valid buffer view";
    return nullptr;
  }
  const tg::BufferView& v = m.bufferViews[static_cast<size_t>(a.bufferView)];
  if (v.buffer < 0 || v.buffer >= static_cast<int>(m.buffers.size())) {
    why = "buffer view without a valid buffer";
    return nullptr;
  }
  const std::vector<unsigned char>& data = m.buffers[static_cast<size_t>(v.buffer)].data;
  // A stride of zero means tightly packed, so the element size stands in: 12 bytes for three
  // floats.
  stride = v.byteStride ? v.byteStride : elem;
  // The order counts: the view's offset is compared with the buffer size before it is subtracted
  // from it.
  if (stride < elem || v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset ||
      a.byteOffset > v.byteLength) {
    why = "accessor outside its buffer";
    return nullptr;
  }
  // With room 100, element 12 and stride 16, (100 - 12) / 16 = 5, so up to 6 elements pass; the
  // sixth starts at 80 and ends at 92.
  const size_t room = v.byteLength - a.byteOffset;
  // The last element starts at stride * (count - 1) and must end within the room.
  if (a.count > 0 && (elem > room || (a.count > 1 && stride > 0 && a.count - 1 > (room - elem) / stride))) {
    why = "accessor outside its buffer";
    return nullptr;
  }
  return data.data() + v.byteOffset + a.byteOffset;
}

// One component as T, computed in T (a float reader gives the same bits as float arithmetic).
template <typename T>
T component(const unsigned char* p, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      // Copied rather than cast, since a file's offsets need not be aligned for the type.
      std::memcpy(&f, p, 4);
      return static_cast<T>(f);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / T(255) : static_cast<T>(p[0]);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      auto v = static_cast<int8_t>(p[0]);
      // -128 / 127 falls just below -1, hence the clamp.
      return normalized ? std::max(v / T(127), T(-1)) : static_cast<T>(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? v / T(65535) : static_cast<T>(v);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(v / T(32767), T(-1)) : static_cast<T>(v);
    }
    default: {  // TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, the only other type let through
      uint32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<T>(v);
    }
  }
}

// Guards the default case of component(), which would read an unlisted type as a 32-bit unsigned
// integer.
bool known_component_type(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return true;
    default: return false;
  }
}

}  // namespace

template <typename T>
bool read_gltf_accessor(const tg::Model& m, int index, const GltfRows& rows, std::vector<T>& out, size_t& count,
                        std::string& why) {
  if (index < 0 || index >= static_cast<int>(m.accessors.size())) {
    why = "missing accessor";
    return false;
  }
  const tg::Accessor& a = m.accessors[static_cast<size_t>(index)];
  const int comps = tg::GetNumComponentsInType(static_cast<uint32_t>(a.type));
  const int csize = tg::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
  // The floor of 1 on min_comps also refuses the negative count the library gives for an unknown
  // type.
  if (comps < std::max(rows.min_comps, 1) || comps > rows.max_comps || csize <= 0 ||
      !known_component_type(a.componentType) || rows.width < 1) {
    why = "accessor of an unsupported type";
    return false;
  }
  size_t stride = 0;
  const unsigned char* base = accessor_data(m, a, static_cast<size_t>(comps) * static_cast<size_t>(csize), stride, why);
  if (!base) return false;
  const size_t width = static_cast<size_t>(rows.width);
  // Three-component elements read with width 4 and fill 1 copy three numbers and keep 1 as the
  // fourth.
  const int taken = std::min(comps, rows.width);
  // The count is proved to fit the buffer: the product stays below its size times 16.
  out.assign(a.count * width, static_cast<T>(rows.fill));
  for (size_t i = 0; i < a.count; ++i) {
    const unsigned char* e = base + i * stride;
    for (int c = 0; c < taken; ++c) {
      const T v = component<T>(e + c * csize, a.componentType, a.normalized);
      // On this failure `out` already holds part of the data and `count` is untouched, so callers
      // must go by the result.
      if (!std::isfinite(v)) {
        why = "accessor holds a non-finite number";
        return false;
      }
      out[i * width + static_cast<size_t>(c)] = v;
    }
  }
  count = a.count;
  return true;
}

// The template's body lives here, so these two instantiations are the ones other sources can link
// to.
template bool read_gltf_accessor<float>(const tg::Model&, int, const GltfRows&, std::vector<float>&, size_t&,
                                        std::string&);
template bool read_gltf_accessor<double>(const tg::Model&, int, const GltfRows&, std::vector<double>&, size_t&,
                                         std::string&);

}  // namespace flink
