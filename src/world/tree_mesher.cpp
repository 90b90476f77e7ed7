/*
 * Builds one wood surface, one foliage surface and a list of collision triangles from a skeleton.
 * Each branch passes through frames and add_tube, which append to the shared wood surface, so
 * vertex indices are offset by what is already there. The foliage is made in two steps:
 * add_clusters scatters cards along the leafy stretches, then build_foliage turns them into quads,
 * since their facing and normals depend on the centre of all cards together.
 */
#include "world/tree_mesher.h"

#include "core/rng.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// Parallel lists with one entry per branch point; normal and binormal span the plane of the ring
// there.
struct Rings {
  std::vector<Vec3> centres, tangents, normals, binormals;
};

// Rotation-minimising frames along the axis, so tubes do not twist.
Rings frames(const TreeBranch& b) {
  Rings f;
  const size_t n = b.points.size();
  for (size_t i = 0; i < n; ++i) {
    // The ends use their only neighbour and inner points the chord between both neighbours, so
    // rings at a bend sit midway. At least two points are needed, which add_tube checks.
    Vec3 t = i + 1 < n ? b.points[i + 1] - b.points[i] : b.points[i] - b.points[i - 1];
    if (i > 0 && i + 1 < n) t = b.points[i + 1] - b.points[i - 1];
    f.centres.push_back(b.points[i]);
    f.tangents.push_back(glm::normalize(t));
  }
  Vec3 nrm = glm::cross(f.tangents[0], Vec3(0, 1, 0));
  // A vertical branch is parallel to the up axis and gives a zero cross product, so the x axis is
  // used instead: (0, 1, 0) then starts with normal (0, 0, -1).
  if (glm::length(nrm) < 1e-6) nrm = glm::cross(f.tangents[0], Vec3(1, 0, 0));
  nrm = glm::normalize(nrm);
  for (size_t i = 0; i < n; ++i) {
    const Vec3& t = f.tangents[i];
    // Carries the previous normal over and removes its part along the new tangent, so vertex k of
    // one ring stays lined up with vertex k of the next.
    nrm = nrm - t * glm::dot(nrm, t);
    if (glm::length(nrm) < 1e-9) nrm = glm::cross(t, Vec3(1, 0, 0));
    nrm = glm::normalize(nrm);
    f.normals.push_back(nrm);
    f.binormals.push_back(glm::cross(t, nrm));
  }
  return f;
}

glm::vec3 fv(const Vec3& v) { return glm::vec3(v); }

void add_tube(const TreeBranch& b, Surface& wood, std::vector<Vec3>& collision) {
  if (b.points.size() < 2) return;
  const Rings f = frames(b);
  // The base radius fixes the side count for the whole tube, because the strips between rings need
  // equal counts. Seven sides and three rings give 22 vertices, tip included, and 35 triangles.
  const int sides = tube_sides(b.radii[0]);
  const uint32_t first = static_cast<uint32_t>(wood.positions.size());
  const size_t rings = b.points.size();
  for (size_t i = 0; i < rings; ++i) {
    for (int k = 0; k < sides; ++k) {
      const double a = TAU * k / sides;
      const Vec3 radial = f.normals[i] * std::cos(a) + f.binormals[i] * std::sin(a);
      wood.positions.push_back(fv(f.centres[i] + radial * b.radii[i]));
      wood.normals.push_back(fv(radial));
    }
  }
  // The tip lies one end radius beyond the last point and closes the tube with a cone; the base
  // stays open.
  const uint32_t apex = static_cast<uint32_t>(wood.positions.size());
  wood.positions.push_back(fv(b.points.back() + f.tangents.back() * b.radii.back()));
  wood.normals.push_back(fv(f.tangents.back()));

  // Reads back the stored float position instead of the double it came from, so the collision
  // corners match the drawn ones exactly.
  auto vertex = [&](uint32_t i) { return Vec3(wood.positions[i]); };
  // Outward counter-clockwise for collision, reversed for drawing.
  auto tri = [&](uint32_t a, uint32_t bb, uint32_t c) {
    collision.push_back(vertex(a));
    collision.push_back(vertex(bb));
    collision.push_back(vertex(c));
    wood.indices.insert(wood.indices.end(), {a, c, bb});
  };
  // The modulo joins the last side to the first: with seven sides, k = 7 is vertex 0 again.
  auto at = [&](size_t ring, int k) { return first + static_cast<uint32_t>(ring * sides + (k % sides)); };
  for (size_t i = 0; i + 1 < rings; ++i) {
    for (int k = 0; k < sides; ++k) {
      tri(at(i, k), at(i, k + 1), at(i + 1, k));
      tri(at(i, k + 1), at(i + 1, k + 1), at(i + 1, k));
    }
  }
  for (int k = 0; k < sides; ++k) tri(at(rings - 1, k), at(rings - 1, k + 1), apex);
}

struct Card {
  Vec3 centre, a, b;  // half-size edge vectors
};

double card_size(TreeKind kind) { return kind == TreeKind::Nesting ? 0.8 : 0.6; }

void add_clusters(const TreeSkeleton& sk, Rng& rng, std::vector<Card>& cards) {
  const double size = card_size(sk.kind);
  for (const TreeBranch& b : sk.branches) {
    // A leaf_from above 1 marks a branch without leaves.
    if (b.leaf_from > 1.0) continue;
    const double len = branch_length(b);
    const double span = len * (1 - b.leaf_from);
    // Clumps sit about 0.42 card sizes apart, with at least one per leafy branch. A leafy span of
    // 1.0 with 0.6 cards gives round(3.97) = 4, and the last clump sits right at the branch tip.
    const int count = std::max(1, static_cast<int>(std::round(span / (size * 0.42))));
    for (int i = 0; i < count; ++i) {
      const double t = lerpd(b.leaf_from, 1.0, (i + 1.0) / count);
      const BranchSample at = sample_branch(b, t);
      const double s = size * rng.randf_range(0.8, 1.15) * 0.5;
      const Vec3 centre = at.point + Vec3(rng.randf_range(-0.08, 0.08), rng.randf_range(-0.02, 0.1),
                                          rng.randf_range(-0.08, 0.08));
      // Three cards at right angles to each other, turned at random: a clump from every side.
      Vec3 axis(rng.randf_range(-1, 1), rng.randf_range(-0.4, 1), rng.randf_range(-1, 1));
      if (glm::length(axis) < 1e-3) axis = Vec3(0, 1, 0);
      axis = glm::normalize(axis);
      Vec3 side = glm::cross(axis, Vec3(0.3, 0.1, 0.9));
      // An axis almost parallel to the fixed helper vector gives no usable direction, so a second
      // helper steps in before normalizing.
      if (glm::length(side) < 1e-3) side = glm::cross(axis, Vec3(1, 0, 0));
      side = glm::normalize(side);
      const double spin = rng.randf_range(0, TAU);
      side = basis_from_axis_angle(axis, spin) * side;
      const Vec3 other = glm::cross(axis, side);
      cards.push_back({centre, axis * s, side * s});
      cards.push_back({centre, axis * s, other * s});
      cards.push_back({centre, side * s, other * s});
    }
  }
}

MeshPtr build_foliage(const TreeSkeleton& sk, int64_t seed) {
  // The changed seed keeps the card placement from starting on the same random sequence as the
  // leaf texture, which uses the plain seed.
  Rng rng(static_cast<uint64_t>(seed) ^ 0x5eedf011a9eull);
  std::vector<Card> cards;
  add_clusters(sk, rng, cards);
  Vec3 centre(0.0);
  for (const Card& c : cards) centre += c.centre;
  if (!cards.empty()) centre /= static_cast<double>(cards.size());
  centre.y -= 0.4;  // lower centre: the underside of the crown faces down less steeply
  Surface s;
  for (const Card& c : cards) {
    const uint32_t base = static_cast<uint32_t>(s.positions.size());
    const Vec3 corners[4] = {c.centre - c.a - c.b, c.centre - c.a + c.b, c.centre + c.a + c.b, c.centre + c.a - c.b};
    const glm::vec2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // The card's front (counter-clockwise) side faces out of the crown: a renderer that flips
    // normals on back faces then shades the outside of the canopy lit and its inside darker.
    Vec3 front = glm::normalize(glm::cross(c.b, c.a));
    const bool flip = glm::dot(front, c.centre - centre) < 0;
    if (flip) front = -front;
    for (int k = 0; k < 4; ++k) {
      Vec3 out = corners[k] - centre;
      out = glm::length(out) > 1e-6 ? glm::normalize(out) : Vec3(0, 1, 0);
      // Mirrors a normal that points behind the card to its front side: a dot product of -0.2
      // becomes 0.2. The blend below then cannot end up facing backwards.
      if (glm::dot(out, front) < 0) out -= front * (2 * glm::dot(out, front));
      s.positions.push_back(fv(corners[k]));
      s.normals.push_back(fv(glm::normalize(out * 0.7 + front * 0.3)));
      s.uvs.push_back(uvs[k]);
    }
    // Corners 0, 1, 2 run counter-clockwise around cross(b, a); when the front was negated, the
    // order must be reversed with it.
    if (flip) {
      s.indices.insert(s.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    } else {
      s.indices.insert(s.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  auto mesh = std::make_shared<Mesh>();
  mesh->surfaces.push_back(std::move(s));
  return mesh;
}

}  // namespace

int tube_sides(double radius) {
  if (radius >= 0.12) return 12;
  if (radius >= 0.06) return 9;
  if (radius >= 0.03) return 7;
  if (radius >= 0.012) return 5;
  return 4;
}

TreeMeshes build_tree_meshes(const TreeSkeleton& skeleton, int64_t seed) {
  TreeMeshes out;
  Surface wood;
  std::vector<Vec3> unused;
  for (const TreeBranch& b : skeleton.branches) {
    // Finer twigs still need a list to write to, so their triangles go into one that is dropped on
    // return.
    add_tube(b, wood, b.level <= TREE_COLLISION_MAX_LEVEL ? out.collision : unused);
  }
  out.wood = std::make_shared<Mesh>();
  out.wood->surfaces.push_back(std::move(wood));
  out.foliage = build_foliage(skeleton, seed);
  return out;
}

}  // namespace flink
