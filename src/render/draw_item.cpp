/*
 * Math and colour helpers for the renderer: frustum planes and a sphere test against them, matrix
 * conversion and colour conversion.
 */
#include "render/draw_item.h"

#include <algorithm>
#include <cmath>

namespace flink {

std::array<Plane, 6> frustum_planes(const glm::mat4& vp) {
  std::array<Plane, 6> out;
  // GLM indexes columns, so the transpose makes t[i] row i; the w row plus or minus another row
  // then gives one clip plane.
  glm::mat4 t = glm::transpose(vp);
  glm::vec4 rows[6] = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] + t[2], t[3] - t[2]};
  for (int i = 0; i < 6; ++i) {
    // Dividing by the normal's length makes dot(n, c) + d a real distance, comparable with a
    // radius.
    float len = glm::length(glm::vec3(rows[i]));
    out[static_cast<size_t>(i)] = {glm::vec3(rows[i]) / len, rows[i].w / len};
  }
  return out;
}

bool sphere_visible(const std::array<Plane, 6>& planes, const glm::vec3& c, float r) {
  for (const Plane& p : planes)
    if (glm::dot(p.n, c) + p.d < -r) return false;
  return true;
}

glm::dmat4 to_dmat4(const Transform& t) {
  glm::dmat4 m(1.0);
  m[0] = glm::dvec4(t.basis[0], 0.0);
  m[1] = glm::dvec4(t.basis[1], 0.0);
  m[2] = glm::dvec4(t.basis[2], 0.0);
  m[3] = glm::dvec4(t.origin, 1.0);
  return m;
}

namespace {
// The clamp keeps pow from returning NaN for a negative component.
float to_linear(float c) { return std::pow(std::max(c, 0.0f), 2.2f); }
}  // namespace

glm::vec3 linear_rgb(const Color& c) { return {to_linear(c.r), to_linear(c.g), to_linear(c.b)}; }
glm::vec3 plain_rgb(const Color& c) { return {c.r, c.g, c.b}; }
Color mix_colors(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

const Material& default_material() {
  static const Material m;
  return m;
}

}  // namespace flink
