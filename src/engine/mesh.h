// CPU-side meshes, materials and images. The simulation and the world build these; only the
// renderer turns them into GPU state, so headless runs never touch a GPU.
#pragma once

#include "core/math.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace flink {

// An 8-bit RGBA image (textures, screenshots, generated cloud and leaf textures).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
  uint8_t* pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  bool empty() const { return width <= 0 || height <= 0; }
};

enum class CullMode { Back, Front, Disabled };
enum class Transparency { Opaque, AlphaScissor, AlphaBlend };
enum class BlendMode { Mix, Add };

using ShaderParam = std::variant<double, Vec2, Vec3, Vec4, Color>;

struct Material {
  Color albedo{1, 1, 1, 1};
  std::shared_ptr<const Image> albedo_texture;  // multiplied with the albedo
  bool unshaded = false;
  bool vertex_color = false;    // vertex colours multiply the albedo
  double roughness = 1.0;
  double metallic = 0.0;
  Color emission{0, 0, 0, 1};
  double emission_energy = 0.0;
  Transparency transparency = Transparency::Opaque;
  double alpha_scissor = 0.5;
  BlendMode blend = BlendMode::Mix;
  CullMode cull = CullMode::Back;
  bool no_depth_test = false;
  bool billboard = false;       // faces the camera (cloud puffs)
  bool cast_shadow = true;
  int render_priority = 0;      // draw order among no-depth-test / transparent items
  // Custom shader by name (a file under shaders/ of the application folder, e.g.
  // "world/safe_zone_dome"), with named parameters. Empty: the plain lit/unshaded material.
  std::string shader;
  std::map<std::string, ShaderParam> params;
  // Drawn again over the same geometry with this material (overlays such as the aura rim).
  std::shared_ptr<Material> next_pass;
};

struct Surface {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;   // empty: flat normals are computed by the renderer
  std::vector<glm::vec2> uvs;       // optional
  std::vector<glm::vec4> colors;    // optional vertex colours
  std::vector<uint32_t> indices;    // triangles; empty: positions are a triangle list
  // Skinning (optional): four joints and weights per vertex.
  std::vector<glm::u16vec4> joints;
  std::vector<glm::vec4> weights;
  std::shared_ptr<Material> material;
};

struct Aabb {
  Vec3 position{0.0};  // minimum corner
  Vec3 size{0.0};
  Vec3 end() const { return position + size; }
  Vec3 center() const { return position + size * 0.5; }
};

struct Mesh {
  std::vector<Surface> surfaces;
  // Bump after editing surfaces in place, so GPU copies are refreshed.
  uint32_t revision = 0;
  Aabb aabb() const;  // over every surface's positions
};

// Binds a skinned surface's joint indices to the bones of a Skeleton3D.
struct Skin {
  std::vector<int> joint_bones;          // joint index -> bone index in the skeleton
  std::vector<Transform> inverse_binds;  // joint index -> from mesh space to the bone's space at bind time
};

using MeshPtr = std::shared_ptr<Mesh>;
using MaterialPtr = std::shared_ptr<Material>;

}  // namespace flink
