// Collision queries against a yard-sized world: a ground, a few hundred boxes and a tree-like
// triangle mesh of about 20k triangles. A bird makes up to eight sphere moves a tick and the
// bots cast rays, so each query should take microseconds.
#include "engine/collision_world.h"
#include "core/rng.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace flink {
namespace {

constexpr double R = 0.09;

// Branch-like tubes of 8 sides in 5 cm segments, both-sided like the baked trees' collision.
std::vector<Vec3> branch_mesh(Rng& rng, size_t triangle_target) {
  std::vector<Vec3> v;
  while (v.size() / 3 < triangle_target) {
    const Vec3 start(rng.randf_range(-3, 3), rng.randf_range(1, 6), rng.randf_range(-3, 3));
    const Vec3 dir = glm::normalize(Vec3(rng.randf_range(-1, 1), rng.randf_range(-0.3, 0.6), rng.randf_range(-1, 1)));
    const double radius = rng.randf_range(0.015, 0.08);
    const Vec3 side = glm::normalize(glm::cross(dir, Vec3(0, 1, 0)));
    const Vec3 up = glm::cross(side, dir);
    for (int k = 0; k < 40; ++k) {
      const Vec3 a = start + dir * (k * 0.05), b = a + dir * 0.05;
      for (int i = 0; i < 8; ++i) {
        const double t0 = TAU * i / 8, t1 = TAU * (i + 1) / 8;
        const Vec3 p0 = (side * std::cos(t0) + up * std::sin(t0)) * radius;
        const Vec3 p1 = (side * std::cos(t1) + up * std::sin(t1)) * radius;
        v.insert(v.end(), {a + p0, a + p1, b + p1, a + p0, b + p1, b + p0});
      }
    }
  }
  return v;
}

std::unique_ptr<CollisionWorld> make_world() {
  auto w = std::make_unique<CollisionWorld>();
  Rng rng(42);
  w->add_body(Transform(Basis(1.0), Vec3(0, -0.1, 0)), {CollisionShape::box(Vec3(80, 0.1, 80))});
  for (int i = 0; i < 300; ++i) {
    const Vec3 at(rng.randf_range(-20, 20), rng.randf_range(0, 8), rng.randf_range(-20, 20));
    const Vec3 half(rng.randf_range(0.1, 1.0), rng.randf_range(0.1, 1.0), rng.randf_range(0.1, 1.0));
    w->add_body(Transform(basis_from_yaw(rng.randf_range(0, TAU)), at), {CollisionShape::box(half)});
  }
  w->add_body(Transform(Basis(1.0), Vec3(0.0)), {CollisionShape::triangle_mesh(branch_mesh(rng, 20000), true)});
  return w;
}

void BM_RayAcrossYard(benchmark::State& state) {
  auto w = make_world();
  Rng rng(1);
  size_t hits = 0;
  for (auto _ : state) {
    const Vec3 a(rng.randf_range(-20, 20), rng.randf_range(0.5, 6), rng.randf_range(-20, 20));
    const Vec3 b(rng.randf_range(-20, 20), rng.randf_range(0.5, 6), rng.randf_range(-20, 20));
    hits += w->intersect_ray(a, b).hit;
  }
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RayAcrossYard);

// Short downward rays into the branches, as the perch sampler casts them.
void BM_RayDownIntoBranches(benchmark::State& state) {
  auto w = make_world();
  Rng rng(2);
  for (auto _ : state) {
    const Vec3 a(rng.randf_range(-3, 3), 6.5, rng.randf_range(-3, 3));
    benchmark::DoNotOptimize(w->intersect_ray(a, a - Vec3(0, 6, 0)));
  }
}
BENCHMARK(BM_RayDownIntoBranches);

void BM_SphereOverlap(benchmark::State& state) {
  auto w = make_world();
  Rng rng(3);
  for (auto _ : state) {
    const Vec3 c(rng.randf_range(-4, 4), rng.randf_range(0.5, 6), rng.randf_range(-4, 4));
    benchmark::DoNotOptimize(w->intersect_sphere(c, R, LAYER_WORLD, 1));
  }
}
BENCHMARK(BM_SphereOverlap);

// One bird sub-step (at most 5 cm) in open air.
void BM_MoveInOpenAir(benchmark::State& state) {
  auto w = make_world();
  Vec3 p(0, 30, 0);
  for (auto _ : state) {
    const SphereMove m = w->move_sphere(p, R, Vec3(0.04, 0, 0.02));
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MoveInOpenAir);

// Skimming the open ground (away from the boxes): moves pressed slightly into it from a
// resting contact, or level with it.
void BM_MoveAlongGround(benchmark::State& state) {
  auto w = make_world();
  const Vec3 motion(0.04, -0.001 * static_cast<double>(state.range(0)), 0.0);
  Vec3 p(-30, R + 0.001, -30);
  for (auto _ : state) {
    const SphereMove m = w->move_sphere(p, R, motion);
    p = m.position;
    if (p.x > 30) p = Vec3(-30, R + 0.001, -30);
  }
}
BENCHMARK(BM_MoveAlongGround)->Arg(0)->Arg(2)->Arg(5);

// Flying through the branches: moves of 5 cm in random directions, sliding on contacts.
void BM_MoveThroughBranches(benchmark::State& state) {
  auto w = make_world();
  Rng rng(4);
  Vec3 p(0, 3, 0);
  Vec3 dir(1, 0, 0);
  size_t contacts = 0;
  for (auto _ : state) {
    const SphereMove m = w->move_sphere(p, R, dir * 0.05);
    p = m.position;
    if (m.collided) {
      ++contacts;
      dir -= m.normal * std::min(0.0, glm::dot(dir, m.normal));
      if (glm::length(dir) < 0.1) dir = m.normal;
      dir = glm::normalize(dir);
    }
    if (rng.randf() < 0.05) dir = glm::normalize(Vec3(rng.randf_range(-1, 1), rng.randf_range(-1, 1), rng.randf_range(-1, 1)));
    if (glm::length(p - Vec3(0, 3, 0)) > 4) p = Vec3(0, 3, 0);
  }
  state.counters["contact_share"] = static_cast<double>(contacts) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MoveThroughBranches);

void BM_BuildWorld(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make_world());
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flink
