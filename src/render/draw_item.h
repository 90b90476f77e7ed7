// The renderer's plain records, shared by its three parts: scene extraction fills a list of
// draw items, the GL backend owns the GPU objects they point at, the passes order and draw them.
// Internal to src/render.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"
#include "engine/visual_nodes.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flink {

class GpuMesh;

// The per-frame uniform block every program reads (std140, vec4 aligned).
struct FrameBlock {
  glm::mat4 view, proj, view_proj, inv_view_proj, shadow_matrix, light_view_proj;
  glm::vec4 camera_pos, light_dir, light_color, sky_top, sky_horizon, ground_bottom, ground_horizon, ambient_up,
      ambient_down, fog, viewport;
};

enum class Phase { Opaque, Transparent, NoDepth };
enum class Blend { Opaque, Mix, Add };

struct DrawState {
  Blend blend = Blend::Opaque;
  bool depth_test = true;
  bool depth_write = true;
  CullMode cull = CullMode::Back;
  bool cast_shadow = true;
};

// A label's text laid out once into a vertex buffer; rebuilt when the label's text or looks change.
struct LabelMesh {
  std::string text;
  int font_size = 0;
  int outline = 0;
  double width = 0, pixel_size = 0;
  HAlign align = HAlign::Center;
  GLuint vao = 0, vbo = 0;
  GLsizei count = 0;
  float outline_texels = 0;
  uint64_t frame = 0;  // last frame it was drawn in, so unused ones are freed
};

// One instanced batch's per-instance data on the GPU; uploaded again only when the node's
// revision or instance count changes.
struct InstanceBuffer {
  GLuint vbo = 0;
  size_t count = 0;
  size_t colours = 0;
  uint64_t revision = 0;
  uint64_t frame = 0;
  glm::vec3 lo{0.0f}, hi{0.0f};  // instance origins' box, node space
};

// One draw: a mesh surface (or a label) with one material pass, where and how it is drawn.
struct Item {
  Phase phase = Phase::Opaque;
  GpuMesh* mesh = nullptr;
  const Material* material = nullptr;
  glm::mat4 model{1.0f};
  InstanceBuffer* inst = nullptr;
  int bones = -1;  // index into the frame's bone sets
  const LabelMesh* label = nullptr;
  const Label3D* label_node = nullptr;
  float distance = 0;
  int priority = 0;
  bool overlay = false;
  bool flip = false;
  DrawState state;
  uint32_t order = 0;
};

struct Plane {
  glm::vec3 n;
  float d;
};

// The six planes of a view-projection's frustum, normals pointing inwards.
std::array<Plane, 6> frustum_planes(const glm::mat4& vp);
bool sphere_visible(const std::array<Plane, 6>& planes, const glm::vec3& c, float r);

glm::dmat4 to_dmat4(const Transform& t);
// Colours: sRGB components to linear light, and plain component picks.
glm::vec3 linear_rgb(const Color& c);
glm::vec3 plain_rgb(const Color& c);
Color mix_colors(const Color& a, const Color& b, float t);

// What a surface without a material is drawn with.
const Material& default_material();

}  // namespace flink
