/*
 * Turns this frame's candidate pieces into merged world-space meshes plus a list of those still
 * drawn singly. update() first tracks how long each owner and surface has gone unchanged, then
 * groups the settled ones by material key and reuses or rebuilds one batch per group. A shared
 * frame counter stamps tracks and batches, and whatever lacks the current stamp is dropped at the
 * end of its pass. The result depends on calling update() once per frame with the full candidate
 * list.
 */
#include "render/static_batcher.h"

#include "engine/primitives.h"

#include <algorithm>

namespace flink {

// Shader, next pass, blend mode and emission are not part of the key, so pieces that differ in
// them would land in one batch if this test let them through.
bool StaticBatcher::mergeable(const Material& m) {
  return m.shader.empty() && !m.next_pass && !m.billboard && !m.no_depth_test && m.blend == BlendMode::Mix &&
         m.transparency != Transparency::AlphaBlend && m.emission_energy <= 0.0;
}

StaticBatcher::Key StaticBatcher::key_of(const Material& m, bool cast_shadow) {
  // The scissor threshold counts only for AlphaScissor; elsewhere it is 0, so an unused value does
  // not split a batch. The shadow flag must stay at index 7, where update() reads it back.
  return Key(m.albedo_texture.get(), m.unshaded, static_cast<int>(m.cull), static_cast<int>(m.transparency),
             m.transparency == Transparency::AlphaScissor ? static_cast<float>(m.alpha_scissor) : 0.0f,
             static_cast<float>(m.roughness), static_cast<float>(m.metallic), cast_shadow);
}

std::vector<StaticBatch> StaticBatcher::update(const std::vector<BatchCandidate>& cands, std::vector<size_t>& loose) {
  ++_frame;
  loose.clear();
  std::map<Key, std::vector<size_t>> groups;
  for (size_t i = 0; i < cands.size(); ++i) {
    const BatchCandidate& c = cands[i];
    Track& t = _tracks[{c.owner, c.surface}];
    // A new track has frame 0 while _frame is already at least 1, so the unset world, mesh and
    // revision are never taken as a match.
    bool same = t.frame != 0 && t.world == c.world && t.mesh == c.mesh.get() && t.revision == c.mesh->revision;
    if (same) {
      ++t.stable;
    } else {
      // Only a piece that was batched starts the cooldown; moving again while it runs resets
      // stable but does not extend it.
      if (t.batched) t.cooldown = COOLDOWN_FRAMES;
      t.stable = 0;
      t.world = c.world;
      t.mesh = c.mesh.get();
      t.revision = c.mesh->revision;
    }
    if (t.cooldown > 0) --t.cooldown;
    t.frame = _frame;
    // A new piece has stable 0 on its first frame and 3 on its fourth, which is when it first
    // qualifies.
    t.batched = t.stable >= STABLE_FRAMES && t.cooldown == 0;
    if (t.batched) groups[key_of(*c.material, c.cast_shadow)].push_back(i);
    else loose.push_back(i);
  }
  // Missing a single frame erases the track, so a piece that returns starts counting from zero.
  for (auto it = _tracks.begin(); it != _tracks.end();) {
    if (it->second.frame != _frame) it = _tracks.erase(it);
    else ++it;
  }

  std::vector<StaticBatch> out;
  for (auto& [key, idx] : groups) {
    // A lone piece gains nothing from merging. Its key is not stamped below, so an older batch
    // under it is freed in this call.
    if (idx.size() < 2) {
      loose.insert(loose.end(), idx.begin(), idx.end());
      continue;
    }
    std::vector<Member> members;
    members.reserve(idx.size());
    for (size_t i : idx) {
      const BatchCandidate& c = cands[i];
      members.push_back({c.owner, c.mesh.get(), c.surface, c.mesh->revision, c.material.get(), c.material->albedo,
                         c.material->vertex_color});
    }
    Batch& b = _batches[key];
    b.frame = _frame;
    // Albedo and vertex_color are compared because they are baked into the vertices. The transform
    // needs no entry: a move takes the piece out of its group, which changes the list or drops the
    // batch.
    if (!b.gpu || b.members != members) {
      ++_rebuilds;
      Surface merged;
      for (size_t i : idx) {
        const BatchCandidate& c = cands[i];
        const Surface& src0 = c.mesh->surfaces[c.surface];
        Surface flat;
        const Surface* src = &src0;
        if (src0.normals.size() != src0.positions.size()) {
          flat = with_flat_normals(src0);
          src = &flat;
        }
        // Counted on src, not src0, since the flat-normal copy may hold a different number of
        // vertices.
        size_t nv = src->positions.size();
        uint32_t base = static_cast<uint32_t>(merged.positions.size());
        glm::mat4 w(c.world);
        // The inverse transpose keeps normals perpendicular under uneven scale: a scale of (2, 1,
        // 1) gives factors (0.5, 1, 1).
        glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(w)));
        const Material& m = *c.material;
        glm::vec4 albedo(m.albedo.r, m.albedo.g, m.albedo.b, m.albedo.a);
        bool vc = m.vertex_color && src->colors.size() == nv;
        for (size_t v = 0; v < nv; ++v) {
          merged.positions.push_back(glm::vec3(w * glm::vec4(src->positions[v], 1.0f)));
          glm::vec3 n = nm * src->normals[v];
          float len = glm::length(n);
          // A zero or NaN length fails the test and gives an upward normal.
          merged.normals.push_back(len > 1e-20f ? n / len : glm::vec3(0, 1, 0));
          merged.uvs.push_back(v < src->uvs.size() ? src->uvs[v] : glm::vec2(0.0f));
          merged.colors.push_back(vc ? albedo * src->colors[v] : albedo);
        }
        // A mirroring transform flips the winding; flip it back so culling stays right.
        append_triangles(merged.indices, *src, base, glm::determinant(glm::mat3(w)) < 0.0f);
      }
      b.members = std::move(members);
      b.keep.clear();
      for (size_t i : idx) b.keep.push_back(cands[i].mesh);
      b.gpu = std::make_unique<GpuMesh>();
      // After a failed upload the pieces are drawn singly, and the null gpu makes the next frame
      // try again.
      if (!b.gpu->upload(merged)) b.gpu.reset();
      auto mat = std::make_shared<Material>(*cands[idx.front()].material);
      mat->albedo = Color{1, 1, 1, 1};
      mat->vertex_color = true;
      b.material = mat;
    }
    if (b.gpu) out.push_back({b.gpu.get(), b.material, std::get<7>(key), idx.size()});
    else loose.insert(loose.end(), idx.begin(), idx.end());
  }
  // Batches returned above carry this frame's stamp and survive, so their raw mesh pointers hold
  // until a later update() rebuilds or drops them.
  for (auto it = _batches.begin(); it != _batches.end();) {
    if (it->second.frame != _frame) it = _batches.erase(it);
    else ++it;
  }
  // Indices were added by three separate paths; sorting restores candidate order.
  std::sort(loose.begin(), loose.end());
  return out;
}

}  // namespace flink
