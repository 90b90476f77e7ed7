#include "render/renderer.h"

#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/skeleton.h"
#include "engine/visual_nodes.h"
#include "render/custom_shader.h"
#include "render/font_atlas.h"
#include "render/gl_program.h"
#include "render/gpu_mesh.h"
#include "render/shader_sources.h"
#include "render/static_batcher.h"
#include "render/texture_cache.h"
#include "render/overlay_pass.h"
#include "engine/screen_overlay.h"

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace flink {
namespace {

constexpr int SHADOW_SIZE = 2048;
constexpr int MAX_PASS_DEPTH = 4;  // next_pass chains longer than this are cut

glm::dmat4 to_dmat4(const Transform& t) {
  glm::dmat4 m(1.0);
  m[0] = glm::dvec4(t.basis[0], 0.0);
  m[1] = glm::dvec4(t.basis[1], 0.0);
  m[2] = glm::dvec4(t.basis[2], 0.0);
  m[3] = glm::dvec4(t.origin, 1.0);
  return m;
}

float to_lin(float c) { return std::pow(std::max(c, 0.0f), 2.2f); }
glm::vec3 lin(const Color& c) { return {to_lin(c.r), to_lin(c.g), to_lin(c.b)}; }
glm::vec3 rgb(const Color& c) { return {c.r, c.g, c.b}; }
Color mix(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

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

struct LabelMesh {
  std::string text;
  int font_size = 0;
  int outline = 0;
  double width = 0, pixel_size = 0;
  HAlign align = HAlign::Center;
  GLuint vao = 0, vbo = 0;
  GLsizei count = 0;
  float outline_texels = 0;
  uint64_t frame = 0;
};

struct InstanceBuffer {
  GLuint vbo = 0;
  size_t count = 0;
  size_t hash = 0;
  uint64_t frame = 0;
  glm::vec3 lo{0.0f}, hi{0.0f};  // instance origins' box, node space
};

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

std::array<Plane, 6> frustum_planes(const glm::mat4& vp) {
  std::array<Plane, 6> out;
  glm::mat4 t = glm::transpose(vp);
  glm::vec4 rows[6] = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] + t[2], t[3] - t[2]};
  for (int i = 0; i < 6; ++i) {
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

std::array<float, 4> param_value(const ShaderParam& p) {
  return std::visit(
      [](const auto& v) -> std::array<float, 4> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) return {static_cast<float>(v), 0, 0, 1};
        else if constexpr (std::is_same_v<T, Vec2>) return {static_cast<float>(v.x), static_cast<float>(v.y), 0, 1};
        else if constexpr (std::is_same_v<T, Vec3>)
          return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 1};
        else if constexpr (std::is_same_v<T, Vec4>)
          return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), static_cast<float>(v.w)};
        else return {v.r, v.g, v.b, v.a};
      },
      p);
}

const Material& default_material() {
  static const Material m;
  return m;
}

}  // namespace

struct Renderer::Impl {
  bool ok = false;
  GLuint frame_ubo = 0, bones_ubo = 0, empty_vao = 0;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<ProgramEntry>> programs;
  std::map<std::string, CustomEntry> customs;
  GlProgram sky, text, text_bb;
  GLuint shadow_fbo = 0, shadow_tex = 0;

  bool offscreen = false;
  int samples = 4;
  GLuint ms_fbo = 0, ms_color = 0, ms_depth = 0, res_fbo = 0, res_color = 0;
  int target_w = 0, target_h = 0, target_samples = 0;

  std::unique_ptr<FontAtlas> font;
  GLuint font_tex = 0;
  bool font_tried = false;

  MeshCache meshes;
  TextureCache textures;
  StaticBatcher batcher;
  std::map<const Label3D*, LabelMesh> labels;
  std::map<const MultiMeshInstance3D*, InstanceBuffer> instances;

  RenderStats stats;
  int last_w = 0, last_h = 0;
  uint64_t frame_no = 0;
  std::set<std::string> warned;

  // Per-frame scratch.
  std::vector<Item> items;
  std::vector<std::vector<glm::mat4>> bone_sets;
  std::vector<BatchCandidate> candidates;
  struct Pending {
    const MeshInstance3D* mi;
    size_t surface;
    MaterialPtr material;
    glm::dmat4 world;
  };
  std::vector<Pending> pending;
  std::vector<std::pair<const MultiMeshInstance3D*, glm::dmat4>> multis;
  std::vector<std::pair<const Label3D*, glm::dmat4>> label_nodes;
  std::vector<const ScreenOverlay*> screen_overlays;
  std::unique_ptr<OverlayPass> overlay_pass;  // made with the first overlay
  const Camera3D* camera = nullptr;
  Transform camera_xform;
  const DirectionalLight3D* light = nullptr;
  Transform light_xform;
  const WorldEnvironment* env = nullptr;
  glm::vec3 cam_pos{0.0f};
  std::array<Plane, 6> planes{};
  std::array<Plane, 6> shadow_planes{};
  bool shadows_on = false;

  // GL state cache, so repeated draws do not re-send unchanged state.
  int st_blend = -1, st_depth_test = -1, st_depth_write = -1, st_cull = -1, st_cw = -1, st_offset = -1;
  GLuint st_program = 0;

  void warn_once(const std::string& key, const std::string& line) {
    if (warned.insert(key).second) log_line(line);
  }

  // ---- GL state ----
  void set_blend(Blend b) {
    int v = static_cast<int>(b);
    if (st_blend == v) return;
    st_blend = v;
    if (b == Blend::Opaque) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      if (b == Blend::Mix) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    }
  }
  void set_depth(bool test, bool write) {
    if (st_depth_test != static_cast<int>(test)) {
      st_depth_test = test;
      test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    }
    if (st_depth_write != static_cast<int>(write)) {
      st_depth_write = write;
      glDepthMask(write ? GL_TRUE : GL_FALSE);
    }
  }
  void set_cull(CullMode c, bool flip) {
    int v = static_cast<int>(c);
    if (st_cull != v) {
      st_cull = v;
      if (c == CullMode::Disabled) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        glCullFace(c == CullMode::Back ? GL_BACK : GL_FRONT);
      }
    }
    if (st_cw != static_cast<int>(flip)) {
      st_cw = flip;
      glFrontFace(flip ? GL_CW : GL_CCW);
    }
  }
  void set_offset(bool on) {
    if (st_offset == static_cast<int>(on)) return;
    st_offset = on;
    if (on) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(-1.0f, -2.0f);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
  }
  void use(GLuint p) {
    if (st_program != p) {
      st_program = p;
      glUseProgram(p);
    }
  }
  void reset_state_cache() {
    st_blend = st_depth_test = st_depth_write = st_cull = st_cw = st_offset = -1;
    st_program = 0;
  }

  // ---- programs ----
  const CustomEntry* custom(const std::string& name) {
    auto it = customs.find(name);
    if (it != customs.end()) return &it->second;
    CustomEntry e;
    std::string path = app_path("shaders/" + name + ".glsl");
    std::optional<std::string> text = read_file(path);
    if (!text) {
      log_line(strfmt("[render] shader %s not found (%s); drawing it plain", name.c_str(), path.c_str()));
    } else {
      e.file = parse_custom_shader(*text);
      e.ok = true;
      if (!e.file.error.empty()) log_line(strfmt("[render] shader %s: %s", name.c_str(), e.file.error.c_str()));
    }
    return &customs.emplace(name, std::move(e)).first->second;
  }

  void setup_program(GlProgram& p) {
    p.bind_block("Frame", FRAME_BLOCK);
    p.bind_block("Bones", BONES_BLOCK);
    glUseProgram(p.id());
    st_program = p.id();
    if (GLint l = p.uniform("u_texture"); l >= 0) glUniform1i(l, 0);
    if (GLint l = p.uniform("u_atlas"); l >= 0) glUniform1i(l, 0);
    if (GLint l = p.uniform("u_shadow_map"); l >= 0) glUniform1i(l, SHADOW_TEXTURE_UNIT);
  }

  ProgramEntry* program(const std::string& shader, uint32_t flags) {
    auto key = std::make_pair(shader, flags);
    auto it = programs.find(key);
    if (it != programs.end()) return it->second->failed ? nullptr : it->second.get();
    auto e = std::make_unique<ProgramEntry>();
    std::string body;
    if (!shader.empty()) body = custom(shader)->file.body;
    std::string err;
    if (!e->prog.build(material_vertex_source(flags, body), material_fragment_source(flags, body), &err)) {
      e->failed = true;
      warn_once("prog:" + shader, strfmt("[render] shader %s does not build: %s", shader.empty() ? "(material)" : shader.c_str(),
                                         err.c_str()));
    } else {
      setup_program(e->prog);
      if (!shader.empty()) read_params(*e);
    }
    ProgramEntry* out = e->failed ? nullptr : e.get();
    programs.emplace(key, std::move(e));
    return out;
  }

  // The custom shader's own uniforms and their declared defaults.
  static void read_params(ProgramEntry& e) {
    GLint n = 0;
    glGetProgramiv(e.prog.id(), GL_ACTIVE_UNIFORMS, &n);
    for (GLint i = 0; i < n; ++i) {
      char name[128];
      GLsizei len = 0;
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(e.prog.id(), static_cast<GLuint>(i), sizeof name, &len, &size, &type, name);
      std::string nm(name, static_cast<size_t>(len));
      if (nm.rfind("u_", 0) == 0) continue;
      GLint loc = glGetUniformLocation(e.prog.id(), nm.c_str());
      if (loc < 0) continue;
      ProgramEntry::Param p{nm, loc, type, {0, 0, 0, 1}};
      if (type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 || type == GL_FLOAT_VEC4) {
        glGetUniformfv(e.prog.id(), loc, p.def.data());
      } else if (type == GL_INT || type == GL_BOOL) {
        GLint v = 0;
        glGetUniformiv(e.prog.id(), loc, &v);
        p.def[0] = static_cast<float>(v);
      } else {
        continue;
      }
      e.params.push_back(p);
    }
  }

  // ---- setup ----
  bool init() {
    glGenBuffers(1, &frame_ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, frame_ubo);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(FrameBlock), nullptr, GL_DYNAMIC_DRAW);
    glGenBuffers(1, &bones_ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, bones_ubo);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(glm::mat4) * MAX_BONES, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, FRAME_BLOCK, frame_ubo);
    glBindBufferBase(GL_UNIFORM_BUFFER, BONES_BLOCK, bones_ubo);
    glGenVertexArrays(1, &empty_vao);

    glGenTextures(1, &shadow_tex);
    glBindTexture(GL_TEXTURE_2D, shadow_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, SHADOW_SIZE, SHADOW_SIZE, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadow_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    bool shadow_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!shadow_ok) log_line("[render] no shadow map framebuffer; drawing without shadows");
    if (!shadow_ok) {
      glDeleteFramebuffers(1, &shadow_fbo);
      shadow_fbo = 0;
    }

    std::string err;
    if (!sky.build(sky_vertex_source(), sky_fragment_source(), &err)) {
      log_line("[render] sky shader does not build: " + err);
      return false;
    }
    setup_program(sky);
    if (!text.build(text_vertex_source(false), text_fragment_source(), &err) ||
        !text_bb.build(text_vertex_source(true), text_fragment_source(), &err)) {
      log_line("[render] text shader does not build: " + err);
      return false;
    }
    setup_program(text);
    setup_program(text_bb);
    if (!program("", 0)) return false;
    // Surfaces without vertex colours read this constant instead.
    glVertexAttrib4f(ATTR_COLOR, 1, 1, 1, 1);
    glVertexAttrib4f(ATTR_INSTANCE_COLOR, 1, 1, 1, 1);
    glDepthFunc(GL_LEQUAL);
    return true;
  }

  ~Impl() {
    for (auto& [k, l] : labels) free_label(l);
    for (auto& [k, b] : instances)
      if (b.vbo) glDeleteBuffers(1, &b.vbo);
    if (font_tex) glDeleteTextures(1, &font_tex);
    if (shadow_fbo) glDeleteFramebuffers(1, &shadow_fbo);
    if (shadow_tex) glDeleteTextures(1, &shadow_tex);
    free_target();
    if (frame_ubo) glDeleteBuffers(1, &frame_ubo);
    if (bones_ubo) glDeleteBuffers(1, &bones_ubo);
    if (empty_vao) glDeleteVertexArrays(1, &empty_vao);
  }

  static void free_label(LabelMesh& l) {
    if (l.vao) glDeleteVertexArrays(1, &l.vao);
    if (l.vbo) glDeleteBuffers(1, &l.vbo);
    l.vao = l.vbo = 0;
  }

  // ---- off-screen target ----
  void free_target() {
    if (ms_fbo) glDeleteFramebuffers(1, &ms_fbo);
    if (res_fbo) glDeleteFramebuffers(1, &res_fbo);
    GLuint rbs[] = {ms_color, ms_depth, res_color};
    for (GLuint r : rbs)
      if (r) glDeleteRenderbuffers(1, &r);
    ms_fbo = res_fbo = ms_color = ms_depth = res_color = 0;
    target_w = target_h = 0;
  }

  bool ensure_target(int w, int h) {
    if (ms_fbo && target_w == w && target_h == h && target_samples == samples) return true;
    free_target();
    GLint max_samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    int s = std::min(samples, static_cast<int>(max_samples));
    glGenFramebuffers(1, &ms_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, ms_fbo);
    glGenRenderbuffers(1, &ms_color);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ms_color);
    glGenRenderbuffers(1, &ms_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, ms_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_DEPTH_COMPONENT24, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ms_depth);
    bool ok1 = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glGenFramebuffers(1, &res_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, res_fbo);
    glGenRenderbuffers(1, &res_color);
    glBindRenderbuffer(GL_RENDERBUFFER, res_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, res_color);
    bool ok2 = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok1 || !ok2) {
      warn_once("target", strfmt("[render] cannot make a %dx%d off-screen target", w, h));
      free_target();
      return false;
    }
    target_w = w;
    target_h = h;
    target_samples = samples;
    return true;
  }

  // ---- fonts and labels ----
  bool ensure_font() {
    if (font_tried) return font != nullptr;
    font_tried = true;
    font = FontAtlas::load_default();
    if (!font) return false;
    glGenTextures(1, &font_tex);
    glBindTexture(GL_TEXTURE_2D, font_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, font->width(), font->height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                 font->pixels().data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
  }

  LabelMesh* label_mesh(const Label3D& l) {
    LabelMesh& m = labels[&l];
    m.frame = frame_no;
    int fs = std::max(1, l.font_size);
    if (m.vao && m.text == l.text && m.font_size == fs && m.outline == l.outline_size && m.width == l.width &&
        m.align == l.align && m.pixel_size == l.pixel_size)
      return m.count ? &m : nullptr;
    free_label(m);
    m.text = l.text;
    m.font_size = fs;
    m.outline = l.outline_size;
    m.width = l.width;
    m.align = l.align;
    m.pixel_size = l.pixel_size;
    m.count = 0;
    float texels = static_cast<float>(std::max(0, l.outline_size)) * FontAtlas::BAKE_PX / static_cast<float>(fs);
    // Taps reach this far beyond the quad, which reaches half the padding beyond the glyph.
    m.outline_texels = std::min(texels, static_cast<float>(FontAtlas::PADDING / 2) - 0.5f);
    std::vector<GlyphQuad> quads = font->layout(l.text, fs, l.align, l.width, m.outline_texels + 1.0f);
    std::vector<float> v;
    v.reserve(quads.size() * 30);
    float ps = static_cast<float>(l.pixel_size);
    for (const GlyphQuad& q : quads) {
      float corners[6][4] = {{q.x0, q.y0, q.u0, q.v0}, {q.x1, q.y0, q.u1, q.v0}, {q.x1, q.y1, q.u1, q.v1},
                             {q.x0, q.y0, q.u0, q.v0}, {q.x1, q.y1, q.u1, q.v1}, {q.x0, q.y1, q.u0, q.v1}};
      for (auto& c : corners) v.insert(v.end(), {c[0] * ps, c[1] * ps, 0.0f, c[2], c[3]});
    }
    glGenVertexArrays(1, &m.vao);
    glBindVertexArray(m.vao);
    glGenBuffers(1, &m.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(ATTR_POSITION);
    glVertexAttribPointer(ATTR_POSITION, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glEnableVertexAttribArray(ATTR_UV);
    glVertexAttribPointer(ATTR_UV, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glBindVertexArray(0);
    m.count = static_cast<GLsizei>(v.size() / 5);
    return m.count ? &m : nullptr;
  }

  // ---- instance buffers ----
  InstanceBuffer* instance_buffer(const MultiMeshInstance3D& mm) {
    InstanceBuffer& b = instances[&mm];
    b.frame = frame_no;
    size_t h = mm.instances.size() * 1000003u + mm.instance_colors.size();
    auto mixin = [&h](double d) { h = (h ^ std::hash<double>()(d)) * 1099511628211ull; };
    for (const Transform& t : mm.instances) {
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) mixin(t.basis[c][r]);
      mixin(t.origin.x), mixin(t.origin.y), mixin(t.origin.z);
    }
    for (const Color& c : mm.instance_colors) mixin(c.r), mixin(c.g), mixin(c.b), mixin(c.a);
    if (b.vbo && b.hash == h && b.count == mm.instances.size()) return &b;
    b.hash = h;
    b.count = mm.instances.size();
    std::vector<float> data;
    data.reserve(b.count * 20);
    bool colours = mm.instance_colors.size() == mm.instances.size();
    b.lo = glm::vec3(1e30f);
    b.hi = glm::vec3(-1e30f);
    for (size_t i = 0; i < b.count; ++i) {
      glm::mat4 m(to_dmat4(mm.instances[i]));
      const float* p = glm::value_ptr(m);
      data.insert(data.end(), p, p + 16);
      Color c = colours ? mm.instance_colors[i] : Color{};
      data.insert(data.end(), {c.r, c.g, c.b, c.a});
      glm::vec3 o(m[3]);
      b.lo = glm::min(b.lo, o);
      b.hi = glm::max(b.hi, o);
    }
    if (!b.vbo) glGenBuffers(1, &b.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
    return &b;
  }

  static void bind_instances(const InstanceBuffer& b) {
    glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
    for (GLuint i = 0; i < 4; ++i) {
      glEnableVertexAttribArray(ATTR_INSTANCE + i);
      glVertexAttribPointer(ATTR_INSTANCE + i, 4, GL_FLOAT, GL_FALSE, 20 * sizeof(float),
                            reinterpret_cast<const void*>(i * 4 * sizeof(float)));
      glVertexAttribDivisor(ATTR_INSTANCE + i, 1);
    }
    glEnableVertexAttribArray(ATTR_INSTANCE_COLOR);
    glVertexAttribPointer(ATTR_INSTANCE_COLOR, 4, GL_FLOAT, GL_FALSE, 20 * sizeof(float),
                          reinterpret_cast<const void*>(16 * sizeof(float)));
    glVertexAttribDivisor(ATTR_INSTANCE_COLOR, 1);
  }
  static void unbind_instances() {
    for (GLuint i = 0; i < 5; ++i) {
      GLuint loc = i < 4 ? ATTR_INSTANCE + i : ATTR_INSTANCE_COLOR;
      glDisableVertexAttribArray(loc);
      glVertexAttribDivisor(loc, 0);
    }
  }

  // ---- materials ----
  DrawState state_of(const Material& m) {
    DrawState s;
    const ShaderRenderState* ss = nullptr;
    if (!m.shader.empty()) {
      const CustomEntry* c = custom(m.shader);
      if (c->ok) ss = &c->file.state;
    }
    if (ss && ss->blend) s.blend = *ss->blend == ShaderBlend::Opaque ? Blend::Opaque : *ss->blend == ShaderBlend::Mix ? Blend::Mix : Blend::Add;
    else s.blend = m.blend == BlendMode::Add ? Blend::Add : m.transparency == Transparency::AlphaBlend ? Blend::Mix : Blend::Opaque;
    s.depth_test = !m.no_depth_test && !(ss && ss->depth_test == false);
    s.depth_write = ss && ss->depth_write ? *ss->depth_write : (s.blend == Blend::Opaque && s.depth_test);
    s.cull = ss && ss->cull ? *ss->cull : m.cull;
    bool custom_casts = ss ? ss->cast_shadow.value_or(false) : true;
    s.cast_shadow = s.blend == Blend::Opaque && m.cast_shadow && custom_casts && !m.no_depth_test;
    return s;
  }

  static Phase phase_of(const DrawState& s) {
    if (!s.depth_test) return Phase::NoDepth;
    return s.blend == Blend::Opaque ? Phase::Opaque : Phase::Transparent;
  }

  // Binds the program and per-draw material uniforms for `m`; returns the program, or nullptr.
  GlProgram* bind_material(const Material& m, bool skinned, bool instanced, bool shadow, GLuint* tex_out) {
    GLuint tex = m.albedo_texture ? textures.get(m.albedo_texture) : 0;
    bool custom_ok = !m.shader.empty() && custom(m.shader)->ok;
    uint32_t f = 0;
    if (skinned) f |= SF_SKINNED;
    if (instanced) f |= SF_INSTANCED;
    if (m.billboard) f |= SF_BILLBOARD;
    if (custom_ok) f |= SF_CUSTOM;
    if (shadow) {
      f |= SF_SHADOW;
      if (tex && m.transparency == Transparency::AlphaScissor) f |= SF_TEXTURED | SF_ALPHA_SCISSOR;
    } else {
      if (m.unshaded) f |= SF_UNSHADED;
      if (m.vertex_color) f |= SF_VERTEX_COLOR;
      if (tex) f |= SF_TEXTURED;
      if (m.transparency == Transparency::AlphaScissor) f |= SF_ALPHA_SCISSOR;
      if (state_of(m).cull == CullMode::Disabled) f |= SF_DOUBLE_SIDED;
    }
    ProgramEntry* pe = program(custom_ok ? m.shader : std::string(), f);
    if (!pe && custom_ok) pe = program("", f & ~SF_CUSTOM);
    if (!pe) return nullptr;
    GlProgram& p = pe->prog;
    use(p.id());
    glUniform4f(p.uniform("u_albedo"), m.albedo.r, m.albedo.g, m.albedo.b, m.albedo.a);
    glm::vec3 e = lin(m.emission) * static_cast<float>(m.emission_energy);
    glUniform4f(p.uniform("u_emission"), e.x, e.y, e.z, 0.0f);
    glUniform4f(p.uniform("u_surface"), static_cast<float>(m.roughness), static_cast<float>(m.metallic),
                static_cast<float>(m.alpha_scissor), 0.0f);
    for (const ProgramEntry::Param& prm : pe->params) {
      auto it = m.params.find(prm.name);
      std::array<float, 4> v = it != m.params.end() ? param_value(it->second) : prm.def;
      switch (prm.type) {
        case GL_FLOAT: glUniform1f(prm.loc, v[0]); break;
        case GL_FLOAT_VEC2: glUniform2f(prm.loc, v[0], v[1]); break;
        case GL_FLOAT_VEC3: glUniform3f(prm.loc, v[0], v[1], v[2]); break;
        case GL_FLOAT_VEC4: glUniform4f(prm.loc, v[0], v[1], v[2], v[3]); break;
        default: glUniform1i(prm.loc, static_cast<GLint>(v[0])); break;
      }
    }
    if (tex) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, tex);
    }
    if (tex_out) *tex_out = tex;
    return &p;
  }

  // ---- scene walk ----
  void visit(Node* n, const Transform& parent) {
    if (auto* env_node = dynamic_cast<WorldEnvironment*>(n)) {
      if (!env) env = env_node;
    }
    if (auto* so = dynamic_cast<ScreenOverlay*>(n)) {
      if (so->visible && !so->items.empty()) screen_overlays.push_back(so);
    }
    Transform g = parent;
    if (auto* n3 = dynamic_cast<Node3D*>(n)) {
      if (!n3->visible()) return;
      g = parent * n3->display_transform();
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n3)) {
        if (mi->mesh) {
          glm::dmat4 w = to_dmat4(g);
          for (size_t s = 0; s < mi->mesh->surfaces.size(); ++s) {
            MaterialPtr mat = mi->material_override ? mi->material_override : mi->mesh->surfaces[s].material;
            pending.push_back({mi, s, mat, w});
          }
        }
      } else if (auto* mm = dynamic_cast<MultiMeshInstance3D*>(n3)) {
        if (mm->mesh && !mm->instances.empty()) multis.emplace_back(mm, to_dmat4(g));
      } else if (auto* lb = dynamic_cast<Label3D*>(n3)) {
        if (!lb->text.empty()) label_nodes.emplace_back(lb, to_dmat4(g));
      } else if (auto* cam = dynamic_cast<Camera3D*>(n3)) {
        if (cam->current && !camera) {
          camera = cam;
          camera_xform = g;
        }
      } else if (auto* dl = dynamic_cast<DirectionalLight3D*>(n3)) {
        if (!light) {
          light = dl;
          light_xform = g;
        }
      }
    }
    for (const auto& c : n->children()) visit(c.get(), g);
  }

  void add_item(Item it) {
    it.order = static_cast<uint32_t>(items.size());
    items.push_back(it);
  }

  // Adds a material's passes (itself, then its next passes) for one piece of geometry.
  void add_passes(Item base, const Material* m, const Material* overlay, float radius, const glm::vec3& centre) {
    glm::vec3 c = glm::vec3(base.model * glm::vec4(centre, 1.0f));
    float scale = std::max({glm::length(glm::vec3(base.model[0])), glm::length(glm::vec3(base.model[1])),
                            glm::length(glm::vec3(base.model[2]))});
    bool custom_vertex = false;
    for (const Material* p = m; p; p = p->next_pass.get())
      if (!p->shader.empty()) custom_vertex = true;
    if (overlay && !overlay->shader.empty()) custom_vertex = true;
    // Custom shaders may move vertices anywhere (full-view overlays): never cull those.
    if (!custom_vertex && base.bones < 0 && !sphere_visible(planes, c, radius * scale + 0.01f)) {
      ++stats.culled;
      return;
    }
    base.distance = glm::length(c - cam_pos);
    int depth = 0;
    bool first = true;
    auto push = [&](const Material* pm) {
      Item it = base;
      it.material = pm;
      it.state = state_of(*pm);
      it.phase = phase_of(it.state);
      it.priority = pm->render_priority;
      it.overlay = !first;
      if (!first) it.distance -= 0.001f * static_cast<float>(depth);
      add_item(it);
      first = false;
      ++depth;
    };
    for (const Material* p = m; p && depth < MAX_PASS_DEPTH; p = p->next_pass.get()) push(p);
    for (const Material* p = overlay; p && depth < MAX_PASS_DEPTH * 2; p = p->next_pass.get()) push(p);
  }

  int skin_bones(const MeshInstance3D& mi) {
    if (!mi.skin) return -1;
    auto* sk = dynamic_cast<Skeleton3D*>(mi.get_node(mi.skeleton_path));
    if (!sk) {
      warn_once("skel:" + mi.name(), strfmt("[render] %s: no skeleton at '%s'; drawing unskinned", mi.name().c_str(),
                                            mi.skeleton_path.c_str()));
      return -1;
    }
    const Skin& skin = *mi.skin;
    size_t joints = std::min(skin.joint_bones.size(), skin.inverse_binds.size());
    if (joints > static_cast<size_t>(MAX_BONES)) {
      warn_once("bones:" + mi.name(), strfmt("[render] %s has %zu joints (at most %d are drawn)", mi.name().c_str(), joints,
                                             MAX_BONES));
      joints = MAX_BONES;
    }
    std::vector<Transform> poses = sk->global_poses();
    glm::dmat4 base = to_dmat4(sk->global_display_transform());
    std::vector<glm::mat4> out(joints, glm::mat4(1.0f));
    for (size_t j = 0; j < joints; ++j) {
      int b = skin.joint_bones[j];
      glm::dmat4 pose = b >= 0 && b < static_cast<int>(poses.size()) ? to_dmat4(poses[static_cast<size_t>(b)]) : glm::dmat4(1.0);
      out[j] = glm::mat4(base * pose * to_dmat4(skin.inverse_binds[j]));
    }
    bone_sets.push_back(std::move(out));
    return static_cast<int>(bone_sets.size()) - 1;
  }

  void build_items() {
    candidates.clear();
    std::vector<size_t> cand_of;  // pending index of each candidate
    std::vector<bool> skinned(pending.size(), false);
    for (size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      const Material& m = p.material ? *p.material : default_material();
      bool sk = p.mi->skin && p.mi->mesh->surfaces[p.surface].joints.size() == p.mi->mesh->surfaces[p.surface].positions.size();
      skinned[i] = sk;
      if (!sk && !p.mi->material_overlay && p.material && StaticBatcher::mergeable(m) &&
          !p.mi->mesh->surfaces[p.surface].positions.empty()) {
        candidates.push_back({p.mi, p.mi->mesh, p.surface, p.material, p.world, p.mi->cast_shadow && m.cast_shadow});
        cand_of.push_back(i);
      }
    }
    std::vector<size_t> loose;
    std::vector<StaticBatch> batches = batcher.update(candidates, loose);
    std::vector<bool> in_batch(pending.size(), false);
    {
      std::vector<bool> loose_c(candidates.size(), false);
      for (size_t l : loose) loose_c[l] = true;
      for (size_t c = 0; c < candidates.size(); ++c)
        if (!loose_c[c]) in_batch[cand_of[c]] = true;
    }
    for (const StaticBatch& b : batches) {
      Item it;
      it.mesh = b.mesh;
      it.material = b.material.get();
      it.state = state_of(*b.material);
      it.state.cast_shadow = b.cast_shadow;
      it.phase = Phase::Opaque;
      add_item(it);
      stats.batched_pieces += static_cast<int>(b.pieces);
    }
    std::map<const MeshInstance3D*, int> bones_of;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (in_batch[i]) continue;
      const Pending& p = pending[i];
      GpuMesh* gm = meshes.get(p.mi->mesh, p.surface);
      if (!gm) continue;
      Item it;
      it.mesh = gm;
      if (skinned[i] && gm->has_skin) {
        auto f = bones_of.find(p.mi);
        it.bones = f != bones_of.end() ? f->second : (bones_of[p.mi] = skin_bones(*p.mi));
      }
      it.model = it.bones >= 0 ? glm::mat4(1.0f) : glm::mat4(p.world);
      it.flip = it.bones < 0 && glm::determinant(glm::mat3(it.model)) < 0.0f;
      const Material* m = p.material ? p.material.get() : &default_material();
      size_t before = items.size();
      add_passes(it, m, p.mi->material_overlay.get(), gm->radius, gm->centre);
      if (!p.mi->cast_shadow)
        for (size_t k = before; k < items.size(); ++k) items[k].state.cast_shadow = false;
    }
    for (auto& [mm, world] : multis) {
      InstanceBuffer* ib = instance_buffer(*mm);
      for (size_t s = 0; s < mm->mesh->surfaces.size(); ++s) {
        GpuMesh* gm = meshes.get(mm->mesh, s);
        if (!gm) continue;
        Item it;
        it.mesh = gm;
        it.inst = ib;
        it.model = glm::mat4(world);
        MaterialPtr mat = mm->material_override ? mm->material_override : mm->mesh->surfaces[s].material;
        const Material* m = mat ? mat.get() : &default_material();
        glm::vec3 centre = (ib->lo + ib->hi) * 0.5f + gm->centre;
        float radius = glm::length(ib->hi - ib->lo) * 0.5f + gm->radius * 1.5f;
        size_t before = items.size();
        add_passes(it, m, nullptr, radius, centre);
        if (!mm->cast_shadow)
          for (size_t k = before; k < items.size(); ++k) items[k].state.cast_shadow = false;
      }
    }
    if (!label_nodes.empty() && ensure_font()) {
      for (auto& [lb, world] : label_nodes) {
        LabelMesh* lm = label_mesh(*lb);
        if (!lm) continue;
        Item it;
        it.label = lm;
        it.label_node = lb;
        it.model = glm::mat4(world);
        it.state.blend = Blend::Mix;
        it.state.depth_test = !lb->no_depth_test;
        it.state.depth_write = false;
        it.state.cull = CullMode::Disabled;
        it.state.cast_shadow = false;
        it.phase = lb->no_depth_test ? Phase::NoDepth : Phase::Transparent;
        it.priority = lb->render_priority;
        it.distance = glm::length(glm::vec3(it.model[3]) - cam_pos);
        add_item(it);
      }
    }
  }

  // ---- drawing ----
  void draw_item(const Item& it, bool shadow) {
    if (it.label) {
      GlProgram& p = it.label_node->billboard ? text_bb : text;
      use(p.id());
      glUniformMatrix4fv(p.uniform("u_model"), 1, GL_FALSE, glm::value_ptr(it.model));
      const Color& mc = it.label_node->modulate;
      const Color& oc = it.label_node->outline_modulate;
      glUniform4f(p.uniform("u_modulate"), mc.r, mc.g, mc.b, mc.a);
      glUniform4f(p.uniform("u_outline_color"), oc.r, oc.g, oc.b, oc.a);
      glUniform1f(p.uniform("u_outline"), it.label->outline_texels);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, font_tex);
      glBindVertexArray(it.label->vao);
      glDrawArrays(GL_TRIANGLES, 0, it.label->count);
      ++stats.draw_calls;
      return;
    }
    GlProgram* p = bind_material(*it.material, it.bones >= 0, it.inst != nullptr, shadow, nullptr);
    if (!p) return;
    glUniformMatrix4fv(p->uniform("u_model"), 1, GL_FALSE, glm::value_ptr(it.model));
    glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(it.model)));
    glUniformMatrix3fv(p->uniform("u_normal_matrix"), 1, GL_FALSE, glm::value_ptr(nm));
    if (it.bones >= 0) {
      const std::vector<glm::mat4>& b = bone_sets[static_cast<size_t>(it.bones)];
      glBindBuffer(GL_UNIFORM_BUFFER, bones_ubo);
      glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(b.size() * sizeof(glm::mat4)), b.data());
    }
    if (it.inst) {
      glBindVertexArray(it.mesh->vao);
      bind_instances(*it.inst);
      it.mesh->draw(static_cast<GLsizei>(it.inst->count));
      unbind_instances();
    } else {
      it.mesh->draw();
    }
    ++stats.draw_calls;
    if (shadow) ++stats.shadow_draws;
  }

  void apply_state(const Item& it) {
    set_blend(it.state.blend);
    set_depth(it.state.depth_test, it.state.depth_write);
    set_cull(it.state.cull, it.flip);
    set_offset(it.overlay);
  }

  void fill_frame(const glm::mat4& view, const glm::mat4& proj, int w, int h, double time, bool reuse_shadow = false) {
    FrameBlock fb{};
    fb.view = view;
    fb.proj = proj;
    fb.view_proj = proj * view;
    fb.inv_view_proj = glm::inverse(fb.view_proj);
    SkyParams sky_p = env ? env->sky : SkyParams{};
    glm::vec3 ldir(0.3f, 0.8f, 0.4f);
    glm::vec3 lcol(0.0f);
    if (light) {
      ldir = glm::normalize(glm::vec3(light_xform.basis[2]));
      lcol = lin(light->color) * static_cast<float>(light->energy);
    }
    fb.camera_pos = glm::vec4(cam_pos, static_cast<float>(time));
    fb.light_dir = glm::vec4(ldir, 0.0f);
    fb.light_color = glm::vec4(lcol, 0.0f);
    fb.sky_top = glm::vec4(rgb(sky_p.sky_top), static_cast<float>(sky_p.sky_curve));
    fb.sky_horizon = glm::vec4(rgb(sky_p.sky_horizon), static_cast<float>(sky_p.ground_curve));
    fb.ground_bottom = glm::vec4(rgb(sky_p.ground_bottom), static_cast<float>(deg_to_rad(sky_p.sun_angle_max_deg) * 0.35));
    fb.ground_horizon = glm::vec4(rgb(sky_p.ground_horizon), static_cast<float>(sky_p.tonemap_exposure));
    float ae = static_cast<float>(sky_p.ambient_energy);
    if (sky_p.ambient_from_sky) {
      fb.ambient_up = glm::vec4(lin(mix(sky_p.sky_horizon, sky_p.sky_top, 0.5f)) * ae * 1.4f, 0.0f);
      fb.ambient_down = glm::vec4(lin(mix(sky_p.ground_horizon, sky_p.ground_bottom, 0.5f)) * ae * 1.4f, 0.0f);
    } else {
      glm::vec3 a = lin(sky_p.ambient_color) * ae;
      fb.ambient_up = glm::vec4(a, 0.0f);
      fb.ambient_down = glm::vec4(a * 0.6f, 0.0f);
    }
    fb.fog = glm::vec4(rgb(sky_p.fog_color), sky_p.fog ? static_cast<float>(sky_p.fog_density) : 0.0f);
    fb.viewport = glm::vec4(static_cast<float>(w), static_cast<float>(h), 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));

    // Shadow map: an orthographic box along the sun over the area in front of the camera,
    // snapped to whole texels so the edges do not crawl as the camera moves.
    const bool had_shadow = shadows_on;
    shadows_on = false;
    shadow_reused = false;
    if (reuse_shadow && had_shadow && light && light->shadow && shadow_fbo) {
      // The map drawn for the other eye of this frame serves this one too.
      const glm::mat4 bias = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
      fb.shadow_matrix = bias * light_vp;
      fb.light_view_proj = light_vp;
      fb.light_dir.w = 1.0f;
      fb.light_color.w = shadow_texel;
      shadows_on = true;
      shadow_reused = true;
    } else if (light && light->shadow && shadow_fbo) {
      float r = static_cast<float>(std::max(1.0, light->shadow_max_distance * 0.5));
      glm::vec3 fwd = -glm::vec3(camera_xform.basis[2]);
      if (glm::length(fwd) < 1e-6f) fwd = glm::vec3(0, 0, -1);
      glm::vec3 centre = cam_pos + glm::normalize(fwd) * r * 0.8f;
      glm::vec3 up = std::abs(ldir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
      float back = r + 120.0f;
      glm::mat4 lview = glm::lookAt(centre + ldir * back, centre, up);
      float texel = 2.0f * r / SHADOW_SIZE;
      glm::vec4 lc = lview * glm::vec4(centre, 1.0f);
      glm::vec2 snap = glm::vec2(std::fmod(lc.x, texel), std::fmod(lc.y, texel));
      lview = glm::translate(glm::mat4(1.0f), glm::vec3(-snap, 0.0f)) * lview;
      glm::mat4 lproj = glm::ortho(-r, r, -r, r, 0.5f, back + r * 2.0f);
      glm::mat4 bias = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
      light_vp = lproj * lview;
      fb.shadow_matrix = bias * light_vp;
      fb.light_view_proj = light_vp;
      fb.light_dir.w = 1.0f;
      fb.light_color.w = texel;
      shadow_texel = texel;
      shadows_on = true;
      shadow_planes = frustum_planes(light_vp);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, frame_ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof fb, &fb);
  }
  glm::mat4 light_vp{1.0f};
  float shadow_texel = 0.0f;
  bool shadow_reused = false;

  void shadow_pass() {
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
    glViewport(0, 0, SHADOW_SIZE, SHADOW_SIZE);
    set_depth(true, true);
    glClear(GL_DEPTH_BUFFER_BIT);
    set_blend(Blend::Opaque);
    set_offset(false);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 3.0f);
    st_offset = -1;
    for (const Item& it : items) {
      if (it.label || it.overlay || it.phase != Phase::Opaque || !it.state.cast_shadow) continue;
      if (it.bones < 0 && !it.inst && it.mesh->radius > 0.0f) {
        glm::vec3 c = glm::vec3(it.model * glm::vec4(it.mesh->centre, 1.0f));
        float s = std::max({glm::length(glm::vec3(it.model[0])), glm::length(glm::vec3(it.model[1])),
                            glm::length(glm::vec3(it.model[2]))});
        if (!sphere_visible(shadow_planes, c, it.mesh->radius * s)) continue;
      }
      // Both faces go into the map: thin open shapes (cones, quads) cast shadows too.
      set_cull(CullMode::Disabled, false);
      draw_item(it, true);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    st_offset = 0;
  }

  void render(SceneTree& tree, int w, int h, const EyeView* eye = nullptr) {
    ++frame_no;
    stats = {};
    auto t0 = std::chrono::steady_clock::now();
    w = std::max(1, w);
    h = std::max(1, h);
    last_w = w;
    last_h = h;
    reset_state_cache();
    items.clear();
    bone_sets.clear();
    pending.clear();
    multis.clear();
    label_nodes.clear();
    screen_overlays.clear();
    camera = nullptr;
    light = nullptr;
    env = nullptr;

    visit(tree.root(), Transform());

    // The view.
    double aspect = static_cast<double>(w) / h;
    glm::mat4 proj, view;
    if (eye) {
      // A headset eye: its own pose and its own (often lopsided) field of view.
      camera_xform = eye->pose;
      const double n = eye->near_m, f = eye->far_m;
      proj = glm::mat4(glm::frustum(n * std::tan(eye->angle_left), n * std::tan(eye->angle_right),
                                    n * std::tan(eye->angle_down), n * std::tan(eye->angle_up), n, f));
    } else if (camera) {
      proj = glm::perspective(static_cast<float>(deg_to_rad(camera->fov_deg)), static_cast<float>(aspect),
                              static_cast<float>(camera->near), static_cast<float>(camera->far));
    } else {
      camera_xform = Transform(basis_looking(Vec3(0, 1, 0) - Vec3(0, 6, 14)), Vec3(0, 6, 14));
      proj = glm::perspective(static_cast<float>(deg_to_rad(70.0)), static_cast<float>(aspect), 0.05f, 500.0f);
    }
    // Scale in the camera's transform must not squash the view: use its rotation only.
    Transform cam = camera_xform;
    Vec3 s = basis_scale(cam.basis);
    if (s.x > 1e-12 && s.y > 1e-12 && s.z > 1e-12) cam.basis = Basis(cam.basis[0] / s.x, cam.basis[1] / s.y, cam.basis[2] / s.z);
    view = glm::mat4(glm::inverse(to_dmat4(cam)));
    cam_pos = glm::vec3(cam.origin);
    planes = frustum_planes(proj * view);

    build_items();
    stats.prepare_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    double time = tree.sim_time() + tree.tick_fraction() * SceneTree::TICK;
    fill_frame(view, proj, w, h, time, eye && eye->reuse_shadow);

    GLint prev_fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fbo);
    GLuint target = static_cast<GLuint>(prev_fbo);
    if (offscreen && !eye && ensure_target(w, h)) target = ms_fbo;

    if (shadows_on && !shadow_reused) shadow_pass();
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glBindTexture(GL_TEXTURE_2D, shadow_tex);
    glActiveTexture(GL_TEXTURE0);

    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, w, h);
    set_depth(true, true);
    glClearColor(0.5f, 0.6f, 0.7f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!ok) {
      glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));
      return;
    }

    std::vector<const Item*> opaque, transparent, nodepth;
    for (const Item& it : items) {
      (it.phase == Phase::Opaque ? opaque : it.phase == Phase::Transparent ? transparent : nodepth).push_back(&it);
    }
    // Opaque: front to back (cheap early depth rejection), overlays after their base.
    std::stable_sort(opaque.begin(), opaque.end(), [](const Item* a, const Item* b) {
      if (a->overlay != b->overlay) return !a->overlay;
      return a->distance < b->distance;
    });
    auto back_to_front = [](const Item* a, const Item* b) {
      if (a->priority != b->priority) return a->priority < b->priority;
      if (a->distance != b->distance) return a->distance > b->distance;
      return a->order < b->order;
    };
    std::stable_sort(transparent.begin(), transparent.end(), back_to_front);
    std::stable_sort(nodepth.begin(), nodepth.end(), back_to_front);

    for (const Item* it : opaque) {
      apply_state(*it);
      draw_item(*it, false);
    }
    // The sky fills what is left, at the far plane.
    set_blend(Blend::Opaque);
    set_depth(true, false);
    set_cull(CullMode::Disabled, false);
    set_offset(false);
    use(sky.id());
    glBindVertexArray(empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++stats.draw_calls;
    for (const Item* it : transparent) {
      apply_state(*it);
      draw_item(*it, false);
    }
    for (const Item* it : nodepth) {
      apply_state(*it);
      draw_item(*it, false);
    }
    // Screen overlays belong to the desktop view; a headset eye shows the world-space HUD.
    if (!eye && !screen_overlays.empty()) {
      if (!overlay_pass) overlay_pass = std::make_unique<OverlayPass>();
      overlay_pass->draw(screen_overlays, w, h, proj * view);
      reset_state_cache();
    }
    glBindVertexArray(0);
    set_depth(true, true);
    set_blend(Blend::Opaque);
    set_offset(false);
    if (target == ms_fbo && ms_fbo) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, ms_fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, res_fbo);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));

    // Forget GPU copies of what is gone.
    if (frame_no % 30 == 0) {
      meshes.collect();
      textures.collect();
    }
    for (auto it = labels.begin(); it != labels.end();) {
      if (it->second.frame != frame_no) {
        free_label(it->second);
        it = labels.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = instances.begin(); it != instances.end();) {
      if (it->second.frame != frame_no) {
        if (it->second.vbo) glDeleteBuffers(1, &it->second.vbo);
        it = instances.erase(it);
      } else {
        ++it;
      }
    }
  }

  Image read_pixels() {
    int w = last_w, h = last_h;
    Image img(w, h);
    if (w <= 0 || h <= 0) return img;
    GLint prev = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
    if (offscreen && res_fbo) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, res_fbo);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
    } else {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glReadBuffer(GL_BACK);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev));
    size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
      std::memcpy(&img.rgba[static_cast<size_t>(y) * row], &raw[static_cast<size_t>(h - 1 - y) * row], row);
    }
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    return img;
  }
};

Renderer::Renderer() : _impl(std::make_unique<Impl>()) { _impl->ok = _impl->init(); }
Renderer::~Renderer() = default;
bool Renderer::ok() const { return _impl->ok; }
void Renderer::render(SceneTree& tree, int width, int height) { _impl->render(tree, width, height); }
void Renderer::render_eye(SceneTree& tree, int width, int height, const EyeView& eye) {
  _impl->render(tree, width, height, &eye);
}
void Renderer::set_offscreen(bool on, int samples) {
  _impl->offscreen = on;
  _impl->samples = std::max(1, samples);
}
Image Renderer::read_pixels() { return _impl->read_pixels(); }
int Renderer::draw_calls() const { return _impl->stats.draw_calls; }
const RenderStats& Renderer::stats() const { return _impl->stats; }

}  // namespace flink
