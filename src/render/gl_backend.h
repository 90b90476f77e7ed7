// The renderer's GL side: every GPU object it owns (uniform blocks, programs, the shadow map,
// the off-screen target, the font, label and instance buffers, mesh and texture copies), a
// cache of GL state so repeated draws send nothing unchanged, and the drawing of one item.
// Internal to src/render; needs a current GL 3.3 core context for its whole life.
#pragma once

#include "engine/mesh.h"
#include "render/custom_shader.h"
#include "render/draw_item.h"
#include "render/font_atlas.h"
#include "render/gl_program.h"
#include "render/gpu_mesh.h"
#include "render/texture_cache.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace flink {

struct RenderStats;

class GlBackend {
 public:
  static constexpr int SHADOW_SIZE = 2048;

  GlBackend() = default;
  ~GlBackend();
  GlBackend(const GlBackend&) = delete;
  GlBackend& operator=(const GlBackend&) = delete;

  // Builds the built-in programs and buffers; false (with a "[render]" line) when they fail.
  bool init();

  // One "[render]" line per key for the life of the backend.
  void warn_once(const std::string& key, const std::string& line);

  // ---- GL state, cached ----
  void set_blend(Blend b);
  void set_depth(bool test, bool write);
  void set_cull(CullMode c, bool flip);
  void set_offset(bool on);
  void use(GLuint program);
  // Forgets the cache (the context may have been touched by others since the last frame).
  void reset_state_cache();
  // The shadow pass sets the polygon offset itself; the next set_offset must send it again.
  void forget_offset(int value) { _st_offset = value; }
  void apply_state(const Item& it);

  // ---- materials ----
  // How a material is drawn, its custom shader's render line taken into account.
  DrawState state_of(const Material& m);
  static Phase phase_of(const DrawState& s);

  // ---- per-node GPU data ----
  GpuMesh* mesh(const MeshPtr& mesh, size_t surface) { return _meshes.get(mesh, surface); }
  bool ensure_font();
  // The laid-out text of a label (nullptr for nothing to draw); marks it used this frame.
  LabelMesh* label_mesh(const Label3D& l, uint64_t frame);
  // The instance data of a batch node, uploaded again only when its revision or counts change.
  InstanceBuffer* instance_buffer(const MultiMeshInstance3D& mm, uint64_t frame);
  // Frees what was not used in `frame`; meshes and textures of freed resources every 30 frames.
  void collect_unused(uint64_t frame);

  // ---- frame data ----
  void upload_frame(const FrameBlock& fb);
  void upload_bones(const std::vector<glm::mat4>& bones);
  bool has_shadow_map() const { return _shadow_fbo != 0; }
  void begin_shadow_map();
  void bind_shadow_texture();
  // Draws one item with its material (the shadow variant when `shadow`); counts it in `stats`.
  void draw_item(const Item& it, bool shadow, const std::vector<std::vector<glm::mat4>>& bone_sets,
                 RenderStats& stats);
  void draw_sky(RenderStats& stats);

  // ---- off-screen target ----
  void set_samples(int samples) { _samples = samples; }
  // The multisampled target of that size, made on demand; 0 when it cannot be made.
  GLuint ensure_target(int w, int h);
  // Resolves the multisampled target into the one read_pixels reads.
  void resolve_target(int w, int h);
  GLuint target() const { return _ms_fbo; }
  // The pixels of the last frame (w × h), top row first, alpha forced opaque.
  Image read_pixels(int w, int h, bool offscreen);

 private:
  struct ProgramEntry {
    GlProgram prog;
    bool failed = false;
    struct Param {
      std::string name;
      GLint loc;
      GLenum type;
      std::array<float, 4> def;
    };
    std::vector<Param> params;
  };
  struct CustomEntry {
    bool ok = false;
    CustomShaderFile file;
  };

  const CustomEntry* custom(const std::string& name);
  void setup_program(GlProgram& p);
  ProgramEntry* program(const std::string& shader, uint32_t flags);
  static void read_params(ProgramEntry& e);
  // Binds the program and per-draw material uniforms for `m`; returns the program, or nullptr.
  GlProgram* bind_material(const Material& m, bool skinned, bool instanced, bool shadow);
  static void free_label(LabelMesh& l);
  void free_target();
  static void bind_instances(const InstanceBuffer& b);
  static void unbind_instances();

  GLuint _frame_ubo = 0, _bones_ubo = 0, _empty_vao = 0;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<ProgramEntry>> _programs;
  std::map<std::string, CustomEntry> _customs;
  GlProgram _sky, _text, _text_bb;
  GLuint _shadow_fbo = 0, _shadow_tex = 0;

  int _samples = 4;
  GLuint _ms_fbo = 0, _ms_color = 0, _ms_depth = 0, _res_fbo = 0, _res_color = 0;
  int _target_w = 0, _target_h = 0, _target_samples = 0;

  std::unique_ptr<FontAtlas> _font;
  GLuint _font_tex = 0;
  bool _font_tried = false;

  MeshCache _meshes;
  TextureCache _textures;
  std::map<const Label3D*, LabelMesh> _labels;
  std::map<const MultiMeshInstance3D*, InstanceBuffer> _instances;
  std::set<std::string> _warned;

  int _st_blend = -1, _st_depth_test = -1, _st_depth_write = -1, _st_cull = -1, _st_cw = -1, _st_offset = -1;
  GLuint _st_program = 0;
};

}  // namespace flink
