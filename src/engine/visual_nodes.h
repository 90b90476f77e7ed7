// Scene nodes that carry what is drawn: CPU-side records only. The renderer reads them;
// a headless run builds them all the same and never turns them into GPU state.
#pragma once

#include "engine/mesh.h"
#include "engine/node3d.h"

#include <string>
#include <vector>

namespace flink {

class MeshInstance3D : public Node3D {
 public:
  explicit MeshInstance3D(std::string name = "", MeshPtr mesh = nullptr)
      : Node3D(std::move(name)), mesh(std::move(mesh)) {
    _draw_kind = DrawKind::Mesh;
  }
  MeshPtr mesh;
  MaterialPtr material_override;  // replaces every surface's material when set
  MaterialPtr material_overlay;   // drawn over every surface (e.g. a rim glow)
  bool cast_shadow = true;
  // Skinned meshes: vertices follow the bones of the Skeleton3D at `skeleton_path` (a node
  // path from this node). The mesh instance's own transform is then ignored, as in glTF.
  std::shared_ptr<const Skin> skin;
  std::string skeleton_path;
};

// Many copies of one mesh in one draw (the cypress wall, marker spheres).
class MultiMeshInstance3D : public Node3D {
 public:
  explicit MultiMeshInstance3D(std::string name = "", MeshPtr mesh = nullptr)
      : Node3D(std::move(name)), mesh(std::move(mesh)) {
    _draw_kind = DrawKind::MultiMesh;
  }
  MeshPtr mesh;
  std::vector<Transform> instances;  // in this node's space
  std::vector<Color> instance_colors;  // optional, one per instance
  // Bump after changing instances or colours in place: the GPU copy is made again only when
  // this or the counts change (a renderer does not compare every transform every frame).
  uint64_t revision = 0;
  MaterialPtr material_override;
  bool cast_shadow = true;
};

enum class HAlign { Left, Center, Right };

// Text drawn in 3D space.
class Label3D : public Node3D {
 public:
  explicit Label3D(std::string name = "") : Node3D(std::move(name)) { _draw_kind = DrawKind::Label; }
  std::string text;
  double pixel_size = 0.001;  // metres per text pixel
  int font_size = 32;
  int outline_size = 0;
  Color modulate{1, 1, 1, 1};
  Color outline_modulate{0, 0, 0, 1};
  HAlign align = HAlign::Center;
  bool no_depth_test = false;
  bool billboard = false;
  bool shaded = false;
  int render_priority = 0;
  double width = 0.0;  // wrap width in text pixels; 0 = no wrapping
};

class Camera3D : public Node3D {
 public:
  explicit Camera3D(std::string name = "") : Node3D(std::move(name)) { _draw_kind = DrawKind::Camera; }
  double fov_deg = 75.0;  // vertical
  double near = 0.02;
  double far = 500.0;
  bool current = false;
};

class DirectionalLight3D : public Node3D {
 public:
  explicit DirectionalLight3D(std::string name = "") : Node3D(std::move(name)) { _draw_kind = DrawKind::Light; }
  Color color{1, 1, 1, 1};
  double energy = 1.0;
  bool shadow = true;
  double shadow_max_distance = 60.0;
};

// The procedural sky and ambient light of a world.
struct SkyParams {
  Color sky_top{0.25f, 0.45f, 0.85f, 1};
  Color sky_horizon{0.65f, 0.78f, 0.92f, 1};
  Color ground_bottom{0.2f, 0.17f, 0.13f, 1};
  Color ground_horizon{0.55f, 0.6f, 0.55f, 1};
  double sun_angle_max_deg = 30.0;
  double sky_curve = 0.15;
  double ground_curve = 0.02;
  Color ambient_color{0.6f, 0.65f, 0.7f, 1};
  double ambient_energy = 0.5;
  // Ambient light taken from the sky and ground colours (a hemisphere); else ambient_color.
  bool ambient_from_sky = true;
  double tonemap_exposure = 1.0;
  bool fog = false;
  Color fog_color{0.7f, 0.75f, 0.8f, 1};
  double fog_density = 0.0;
};

class WorldEnvironment : public Node {
 public:
  explicit WorldEnvironment(std::string name = "") : Node(std::move(name)) { _draw_kind = DrawKind::Environment; }
  SkyParams sky;
};

}  // namespace flink
