// Custom shader files (shaders/<name>.glsl in the application folder).
//
// A file declares its parameters as uniforms with defaults ("uniform float strength = 0.0;"),
// defines `vec4 fragment()` inside `#ifdef STAGE_FRAGMENT` returning a display colour with
// alpha, and may define `void vertex()` inside `#ifdef STAGE_VERTEX` after
// `#define CUSTOM_VERTEX`. A line "// render: key=value ..." sets how it is drawn:
//   blend=opaque|mix|add   depth_test=on|off   depth_write=on|off   cull=back|front|none
//   shadow=on|off
// What the line leaves out comes from the material.
#pragma once

#include "engine/mesh.h"

#include <optional>
#include <string>

namespace flink {

enum class ShaderBlend { Opaque, Mix, Add };

struct ShaderRenderState {
  std::optional<ShaderBlend> blend;
  std::optional<bool> depth_test;
  std::optional<bool> depth_write;
  std::optional<CullMode> cull;
  std::optional<bool> cast_shadow;
};

struct CustomShaderFile {
  std::string body;  // the file as written (directives are comments to GLSL)
  ShaderRenderState state;
  std::string error;  // first problem with the render line, empty when fine
};

CustomShaderFile parse_custom_shader(const std::string& text);

}  // namespace flink
