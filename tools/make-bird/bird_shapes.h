// Smooth closed shapes for the bird model, painted and skinned per vertex as they are built:
// lofts (rings of ellipses along a curve: body, head, beak, eyes, legs) and panels (a thin
// airfoil loop swept along a span: wings, tail).
#pragma once

#include "core/math.h"
#include "engine/mesh.h"

#include <array>
#include <functional>

namespace flink::birdmodel {

// Where on its shape a vertex lies, for the painter.
struct ShapePoint {
  Vec3 pos;          // model space
  double u = 0.0;    // loft: 0..1 along the axis; panel: 0..1 along the span
  double v = 0.0;    // loft: angle around the axis (0 = side, pi/2 = up); panel: 0..1 across the chord
  double top = 0.0;  // loft: sine of the angle (1 on top); panel: +1 upper surface, -1 lower
};

struct JointWeights {
  std::array<int, 4> joints{0, 0, 0, 0};
  std::array<float, 4> weights{1, 0, 0, 0};
};

using Painter = std::function<Color(const ShapePoint&)>;
using Skinner = std::function<JointWeights(const Vec3& pos)>;

// Every vertex on one bone.
Skinner rigid(int bone);

struct Loft {
  int stations = 24;
  int around = 24;
  std::function<Vec3(double t)> centre;
  // Half-width, half-height above and half-height below the axis at t.
  std::function<Vec3(double t)> radii;
  Vec3 up_hint{0, 1, 0};
  // Rounded ends close in a single point at t = 0 and t = 1 (the radii should vanish there);
  // otherwise both ends get flat caps.
  bool round_ends = true;
};

struct Panel {
  int span_steps = 32;
  int chord_steps = 10;
  // A point of the middle surface at span s and chord c (0 leading edge, 1 trailing edge).
  std::function<Vec3(double s, double c)> mid;
  // Half thickness of the upper side; the lower side is `under` times it.
  std::function<double(double s, double c)> thickness;
  double under = 0.6;
  Vec3 up{0, 1, 0};
};

// One surface grown part by part; each part gets its own smooth normals and outward winding.
class ShapeBuilder {
 public:
  void add_loft(const Loft& loft, const Painter& paint, const Skinner& skin);
  void add_panel(const Panel& panel, const Painter& paint, const Skinner& skin);
  Surface take() { return std::move(_surface); }
  const Surface& surface() const { return _surface; }

 private:
  struct Part {
    std::vector<Vec3> positions;
    std::vector<ShapePoint> points;
    std::vector<uint32_t> indices;
  };
  void _commit(Part& part, const Painter& paint, const Skinner& skin);
  Surface _surface;
};

double smoothstep(double edge0, double edge1, double x);
Color mix(const Color& a, const Color& b, double t);

}  // namespace flink::birdmodel
