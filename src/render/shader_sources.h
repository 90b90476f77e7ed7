// GLSL sources of the built-in programs. Materials share one vertex stage and one fragment
// stage, specialised by feature flags; custom shaders are spliced into the same stages so they
// get transforms, skinning, instancing, lighting and shadows for free.
#pragma once

#include <cstdint>
#include <string>

namespace flink {

enum ShaderFlag : uint32_t {
  SF_SKINNED = 1u << 0,
  SF_INSTANCED = 1u << 1,
  SF_BILLBOARD = 1u << 2,
  SF_SHADOW = 1u << 3,  // depth-only pass into the shadow map
  SF_UNSHADED = 1u << 4,
  SF_VERTEX_COLOR = 1u << 5,
  SF_TEXTURED = 1u << 6,
  SF_ALPHA_SCISSOR = 1u << 7,
  SF_CUSTOM = 1u << 8,
  SF_DOUBLE_SIDED = 1u << 9,
};

constexpr int MAX_BONES = 128;
// Texture units: 0 albedo / glyph atlas / custom, 7 the shadow map.
constexpr int SHADOW_TEXTURE_UNIT = 7;
// Uniform block bindings.
constexpr unsigned FRAME_BLOCK = 0;
constexpr unsigned BONES_BLOCK = 1;

// `custom` is the body of a custom shader file (empty for the plain material).
std::string material_vertex_source(uint32_t flags, const std::string& custom);
std::string material_fragment_source(uint32_t flags, const std::string& custom);

std::string sky_vertex_source();
std::string sky_fragment_source();
std::string text_vertex_source(bool billboard);
std::string text_fragment_source();

}  // namespace flink
