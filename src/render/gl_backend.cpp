/*
 * Turns materials, labels and instance sets into GL objects and draw calls, and keeps the results
 * cached. After init, each frame asks for label meshes and instance buffers, uploads the frame
 * block, and for each item sets fixed state with apply_state before draw_item binds a program and
 * draws. Programs are built on first use, one per shader name and flag set. The setters skip GL
 * calls by comparing with the _st_ fields, so GL code that bypasses them must be followed by
 * reset_state_cache. collect_unused then frees what the frame did not ask for.
 */
#include "render/gl_backend.h"

#include "core/log.h"
#include "core/platform.h"
#include "render/renderer.h"
#include "render/shader_sources.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>
#include <variant>

namespace flink {
namespace {

// Widens any parameter type to four floats so bind_material can handle them alike. Missing parts
// become 0 and the last becomes 1: the number 0.5 gives {0.5, 0, 0, 1}. The final branch takes the
// remaining type, which has r, g, b and a.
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

}  // namespace

// The key decides what counts as a repeat, not the text, so a message whose numbers change is
// still logged once per key.
void GlBackend::warn_once(const std::string& key, const std::string& line) {
  if (_warned.insert(key).second) log_line(line);
}

void GlBackend::set_blend(Blend b) {
  int v = static_cast<int>(b);
  if (_st_blend == v) return;
  _st_blend = v;
  if (b == Blend::Opaque) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    // Alpha has its own factors. Mix accumulates coverage: alpha 0.5 over 0.5 gives 0.5 + 0.5 *
    // 0.5 = 0.75. Add leaves the target's alpha as it was.
    if (b == Blend::Mix) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
  }
}
void GlBackend::set_depth(bool test, bool write) {
  if (_st_depth_test != static_cast<int>(test)) {
    _st_depth_test = test;
    test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
  }
  if (_st_depth_write != static_cast<int>(write)) {
    _st_depth_write = write;
    // The mask also applies to glClear, so a depth clear has no effect while writing is off.
    glDepthMask(write ? GL_TRUE : GL_FALSE);
  }
}
// A mirroring transform reverses the winding of triangles. flip then makes clockwise the front
// side, so that culling still removes the intended faces.
void GlBackend::set_cull(CullMode c, bool flip) {
  int v = static_cast<int>(c);
  if (_st_cull != v) {
    _st_cull = v;
    if (c == CullMode::Disabled) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(c == CullMode::Back ? GL_BACK : GL_FRONT);
    }
  }
  if (_st_cw != static_cast<int>(flip)) {
    _st_cw = flip;
    glFrontFace(flip ? GL_CW : GL_CCW);
  }
}
void GlBackend::set_offset(bool on) {
  if (_st_offset == static_cast<int>(on)) return;
  _st_offset = on;
  if (on) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Negative values pull the surface towards the viewer, so an overlay wins the depth test
    // against the surface it lies on. The first factor grows with the polygon's slope, the second
    // is a constant bias.
    glPolygonOffset(-1.0f, -2.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
}
void GlBackend::use(GLuint p) {
  if (_st_program != p) {
    _st_program = p;
    glUseProgram(p);
  }
}
// Sets the cache to values no setter can ask for, so the next call of each one reaches GL. Program
// 0 does this for use(), since a built program's name is not 0.
void GlBackend::reset_state_cache() {
  _st_blend = _st_depth_test = _st_depth_write = _st_cull = _st_cw = _st_offset = -1;
  _st_program = 0;
}


// ---- _programs ----
const GlBackend::CustomEntry* GlBackend::custom(const std::string& name) {
  auto it = _customs.find(name);
  if (it != _customs.end()) return &it->second;
  CustomEntry e;
  std::string path = app_path("shaders/" + name + ".glsl");
  std::optional<std::string> text = read_file(path);
  if (!text) {
    log_line(strfmt("[render] shader %s not found (%s); drawing it plain", name.c_str(), path.c_str()));
  } else {
    e.file = parse_custom_shader(*text);
    // A parse error does not clear ok. The shader is still used, with whatever the parser
    // returned.
    e.ok = true;
    if (!e.file.error.empty()) log_line(strfmt("[render] shader %s: %s", name.c_str(), e.file.error.c_str()));
  }
  return &_customs.emplace(name, std::move(e)).first->second;
}

// Block bindings and sampler units belong to the program object, so setting them once after the
// build is enough. glUseProgram is called directly here, and _st_program is updated along with it
// to keep the cache true.
void GlBackend::setup_program(GlProgram& p) {
  p.bind_block("Frame", FRAME_BLOCK);
  p.bind_block("Bones", BONES_BLOCK);
  glUseProgram(p.id());
  _st_program = p.id();
  if (GLint l = p.uniform("u_texture"); l >= 0) glUniform1i(l, 0);
  if (GLint l = p.uniform("u_atlas"); l >= 0) glUniform1i(l, 0);
  if (GLint l = p.uniform("u_shadow_map"); l >= 0) glUniform1i(l, SHADOW_TEXTURE_UNIT);
}

// An empty shader name means the built-in material. Failed builds stay in the cache as well, so a
// broken variant returns nullptr at once on later draws and is not compiled again.
GlBackend::ProgramEntry* GlBackend::program(const std::string& shader, uint32_t flags) {
  auto key = std::make_pair(shader, flags);
  auto it = _programs.find(key);
  if (it != _programs.end()) return it->second->failed ? nullptr : it->second.get();
  auto e = std::make_unique<ProgramEntry>();
  std::string body;
  if (!shader.empty()) body = custom(shader)->file.body;
  std::string err;
  if (!e->prog.build(material_vertex_source(flags, body), material_fragment_source(flags, body), &err)) {
    e->failed = true;
    // The flags are left out of the key, so several failing variants of one shader give a single
    // line.
    warn_once("prog:" + shader, strfmt("[render] shader %s does not build: %s", shader.empty() ? "(material)" : shader.c_str(),
                                       err.c_str()));
  } else {
    setup_program(e->prog);
    if (!shader.empty()) read_params(*e);
  }
  ProgramEntry* out = e->failed ? nullptr : e.get();
  _programs.emplace(key, std::move(e));
  return out;
}

// The custom shader's own uniforms and their declared defaults.
void GlBackend::read_params(ProgramEntry& e) {
  GLint n = 0;
  glGetProgramiv(e.prog.id(), GL_ACTIVE_UNIFORMS, &n);
  for (GLint i = 0; i < n; ++i) {
    char name[128];
    GLsizei len = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(e.prog.id(), static_cast<GLuint>(i), sizeof name, &len, &size, &type, name);
    std::string nm(name, static_cast<size_t>(len));
    // Names starting with "u_" are the ones this backend sets itself. Members of uniform blocks
    // have no location and drop out at the check below.
    if (nm.rfind("u_", 0) == 0) continue;
    GLint loc = glGetUniformLocation(e.prog.id(), nm.c_str());
    if (loc < 0) continue;
    ProgramEntry::Param p{nm, loc, type, {0, 0, 0, 1}};
    if (type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 || type == GL_FLOAT_VEC4) {
      // After linking, a uniform holds the initial value from its declaration. A float declared
      // with 2.0 therefore gives the default {2, 0, 0, 1}.
      glGetUniformfv(e.prog.id(), loc, p.def.data());
    } else if (type == GL_INT || type == GL_BOOL) {
      GLint v = 0;
      glGetUniformiv(e.prog.id(), loc, &v);
      p.def[0] = static_cast<float>(v);
    } else {
      // Types that bind_material has no call for, such as matrices and samplers, are not offered
      // as parameters.
      continue;
    }
    e.params.push_back(p);
  }
}


// Needs a current GL context. A shadow framebuffer that cannot be made leaves _shadow_fbo at 0 and
// init goes on, while a sky, text or plain material shader that does not build makes it return
// false.
bool GlBackend::init() {
  glGenBuffers(1, &_frame_ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, _frame_ubo);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(FrameBlock), nullptr, GL_DYNAMIC_DRAW);
  glGenBuffers(1, &_bones_ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, _bones_ubo);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(glm::mat4) * MAX_BONES, nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, FRAME_BLOCK, _frame_ubo);
  glBindBufferBase(GL_UNIFORM_BUFFER, BONES_BLOCK, _bones_ubo);
  glGenVertexArrays(1, &_empty_vao);

  glGenTextures(1, &_shadow_tex);
  glBindTexture(GL_TEXTURE_2D, _shadow_tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, SHADOW_SIZE, SHADOW_SIZE, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Sampling compares a reference depth with the stored one and gives 1 where the reference is not
  // farther. With linear filtering the results of neighbouring texels can be blended, which
  // softens shadow edges.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glGenFramebuffers(1, &_shadow_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _shadow_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, _shadow_tex, 0);
  // The framebuffer has depth but no colour attachment. GL 3.3 would report it incomplete if a
  // draw or read buffer still named one.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  bool shadow_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!shadow_ok) log_line("[render] no shadow map framebuffer; drawing without shadows");
  if (!shadow_ok) {
    glDeleteFramebuffers(1, &_shadow_fbo);
    _shadow_fbo = 0;
  }

  std::string err;
  if (!_sky.build(sky_vertex_source(), sky_fragment_source(), &err)) {
    log_line("[render] sky shader does not build: " + err);
    return false;
  }
  setup_program(_sky);
  if (!_text.build(text_vertex_source(false), text_fragment_source(), &err) ||
      !_text_bb.build(text_vertex_source(true), text_fragment_source(), &err)) {
    log_line("[render] text shader does not build: " + err);
    return false;
  }
  setup_program(_text);
  setup_program(_text_bb);
  // Builds the plain variant up front, so a driver that cannot compile the material shader fails
  // here and not at the first draw.
  if (!program("", 0)) return false;
  // Surfaces without vertex colours read this constant instead.
  glVertexAttrib4f(ATTR_COLOR, 1, 1, 1, 1);
  glVertexAttrib4f(ATTR_INSTANCE_COLOR, 1, 1, 1, 1);
  glDepthFunc(GL_LEQUAL);
  return true;
}

// The deletes act on the current context, so the one used in init must still exist and be current.
GlBackend::~GlBackend() {
  for (auto& [k, l] : _labels) free_label(l);
  for (auto& [k, b] : _instances)
    if (b.vbo) glDeleteBuffers(1, &b.vbo);
  if (_font_tex) glDeleteTextures(1, &_font_tex);
  if (_shadow_fbo) glDeleteFramebuffers(1, &_shadow_fbo);
  if (_shadow_tex) glDeleteTextures(1, &_shadow_tex);
  free_target();
  if (_frame_ubo) glDeleteBuffers(1, &_frame_ubo);
  if (_bones_ubo) glDeleteBuffers(1, &_bones_ubo);
  if (_empty_vao) glDeleteVertexArrays(1, &_empty_vao);
}


void GlBackend::free_label(LabelMesh& l) {
  if (l.vao) glDeleteVertexArrays(1, &l.vao);
  if (l.vbo) glDeleteBuffers(1, &l.vbo);
  // Zeroed names make a second call harmless and tell label_mesh that the mesh has to be built.
  l.vao = l.vbo = 0;
}

// ---- off-screen target ----
void GlBackend::free_target() {
  if (_ms_fbo) glDeleteFramebuffers(1, &_ms_fbo);
  if (_res_fbo) glDeleteFramebuffers(1, &_res_fbo);
  GLuint rbs[] = {_ms_color, _ms_depth, _res_color};
  for (GLuint r : rbs)
    if (r) glDeleteRenderbuffers(1, &r);
  _ms_fbo = _res_fbo = _ms_color = _ms_depth = _res_color = 0;
  _target_w = _target_h = 0;
}

// Returns the multisampled framebuffer, or 0 on failure. It is not left bound, so the caller binds
// it. The second framebuffer has one sample per pixel because glReadPixels cannot read a
// multisampled one.
GLuint GlBackend::ensure_target(int w, int h) {
  if (_ms_fbo && _target_w == w && _target_h == h && _target_samples == _samples) return _ms_fbo;
  free_target();
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  int s = std::min(_samples, static_cast<int>(max_samples));
  glGenFramebuffers(1, &_ms_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _ms_fbo);
  glGenRenderbuffers(1, &_ms_color);
  glBindRenderbuffer(GL_RENDERBUFFER, _ms_color);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_RGBA8, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _ms_color);
  glGenRenderbuffers(1, &_ms_depth);
  glBindRenderbuffer(GL_RENDERBUFFER, _ms_depth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_DEPTH_COMPONENT24, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _ms_depth);
  bool ok1 = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glGenFramebuffers(1, &_res_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _res_fbo);
  glGenRenderbuffers(1, &_res_color);
  glBindRenderbuffer(GL_RENDERBUFFER, _res_color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _res_color);
  bool ok2 = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok1 || !ok2) {
    warn_once("target", strfmt("[render] cannot make a %dx%d off-screen target", w, h));
    free_target();
    return 0;
  }
  _target_w = w;
  _target_h = h;
  // Stores the requested count, not the clamped one. With 8 requested and a driver limit of 4, the
  // next call compares 8 with 8 and keeps the target; storing 4 would rebuild it on every call.
  _target_samples = _samples;
  return _ms_fbo;
}

// ---- fonts and labels ----
bool GlBackend::ensure_font() {
  if (_font_tried) return _font != nullptr;
  // Set before loading, so a missing font is looked for once. Later calls just report whether
  // _font exists.
  _font_tried = true;
  _font = FontAtlas::load_default();
  if (!_font) return false;
  glGenTextures(1, &_font_tex);
  glBindTexture(GL_TEXTURE_2D, _font_tex);
  // Rows hold one byte per texel. With the default alignment of 4, GL would expect padding after
  // each row whose width is not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, _font->width(), _font->height(), 0, GL_RED, GL_UNSIGNED_BYTE,
               _font->pixels().data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

// Call only after ensure_font has returned true, because _font is used unchecked. Returns nullptr
// for a label without quads, whose empty mesh stays cached so the text is not laid out again.
// Colours and billboard are not compared below, since draw_item reads them from the node at each
// draw.
LabelMesh* GlBackend::label_mesh(const Label3D& l, uint64_t frame) {
  LabelMesh& m = _labels[&l];
  m.frame = frame;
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
  // Converts the outline from text pixels to atlas texels: size 2 at font size 32 gives 2 * 64 /
  // 32 = 4. The limit is 16 / 2 - 0.5 = 7.5 texels.
  float texels = static_cast<float>(std::max(0, l.outline_size)) * FontAtlas::BAKE_PX / static_cast<float>(fs);
  // Taps reach this far beyond the quad, which reaches half the padding beyond the glyph.
  m.outline_texels = std::min(texels, static_cast<float>(FontAtlas::PADDING / 2) - 0.5f);
  std::vector<GlyphQuad> quads = _font->layout(l.text, fs, l.align, l.width, m.outline_texels + 1.0f);
  std::vector<float> v;
  v.reserve(quads.size() * 30);
  float ps = static_cast<float>(l.pixel_size);
  for (const GlyphQuad& q : quads) {
    // Two triangles per quad, six corners of five floats each (x, y, z, u, v), which is where the
    // 30 in the reserve comes from.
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
InstanceBuffer* GlBackend::instance_buffer(const MultiMeshInstance3D& mm, uint64_t frame) {
  InstanceBuffer& b = _instances[&mm];
  b.frame = frame;
  // Moving or recolouring an instance in place changes neither count, so it is noticed only
  // through mm.revision.
  if (b.vbo && b.revision == mm.revision && b.count == mm.instances.size() && b.colours == mm.instance_colors.size())
    return &b;
  b.revision = mm.revision;
  b.colours = mm.instance_colors.size();
  b.count = mm.instances.size();
  std::vector<float> data;
  data.reserve(b.count * 20);
  // Colours apply only when there is exactly one per instance; otherwise each instance gets a
  // default Color.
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
    // The bounds cover the instance origins, not the extent of the mesh around them. With no
    // instances lo stays at 1e30 and hi at -1e30, so lo > hi marks an empty set.
    b.lo = glm::min(b.lo, o);
    b.hi = glm::max(b.hi, o);
  }
  if (!b.vbo) glGenBuffers(1, &b.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
  return &b;
}

// Works on the bound vertex array, so the mesh's own must be bound first. A mat4 attribute fills
// four locations, one per column, at byte offsets 0, 16, 32 and 48, with the colour at 64 of the
// 80-byte stride. Divisor 1 moves on once per instance.
void GlBackend::bind_instances(const InstanceBuffer& b) {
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
// The mesh's vertex array is shared with draws that are not instanced. Once the arrays are off,
// the colour comes from the constant white set in init again.
void GlBackend::unbind_instances() {
  for (GLuint i = 0; i < 5; ++i) {
    GLuint loc = i < 4 ? ATTR_INSTANCE + i : ATTR_INSTANCE_COLOR;
    glDisableVertexAttribArray(loc);
    glVertexAttribDivisor(loc, 0);
  }
}

// ---- materials ----
DrawState GlBackend::state_of(const Material& m) {
  DrawState s;
  const ShaderRenderState* ss = nullptr;
  if (!m.shader.empty()) {
    const CustomEntry* c = custom(m.shader);
    if (c->ok) ss = &c->file.state;
  }
  if (ss && ss->blend) s.blend = *ss->blend == ShaderBlend::Opaque ? Blend::Opaque : *ss->blend == ShaderBlend::Mix ? Blend::Mix : Blend::Add;
  else s.blend = m.blend == BlendMode::Add ? Blend::Add : m.transparency == Transparency::AlphaBlend ? Blend::Mix : Blend::Opaque;
  // An optional without a value does not equal false, so only an explicit "off" in the shader file
  // disables the test.
  s.depth_test = !m.no_depth_test && !(ss && ss->depth_test == false);
  s.depth_write = ss && ss->depth_write ? *ss->depth_write : (s.blend == Blend::Opaque && s.depth_test);
  s.cull = ss && ss->cull ? *ss->cull : m.cull;
  // A loaded custom shader casts no shadow unless its file asks for it; built-in materials follow
  // their own flag.
  bool custom_casts = ss ? ss->cast_shadow.value_or(false) : true;
  s.cast_shadow = s.blend == Blend::Opaque && m.cast_shadow && custom_casts && !m.no_depth_test;
  return s;
}

Phase GlBackend::phase_of(const DrawState& s) {
  // Tested first, so an item without depth test lands in NoDepth whatever its blend mode.
  if (!s.depth_test) return Phase::NoDepth;
  return s.blend == Blend::Opaque ? Phase::Opaque : Phase::Transparent;
}

// Binds the program and per-draw material uniforms for `m`; returns the program, or nullptr.
GlProgram* GlBackend::bind_material(const Material& m, bool skinned, bool instanced, bool shadow) {
  GLuint tex = m.albedo_texture ? _textures.get(m.albedo_texture) : 0;
  bool custom_ok = !m.shader.empty() && custom(m.shader)->ok;
  uint32_t f = 0;
  if (skinned) f |= SF_SKINNED;
  if (instanced) f |= SF_INSTANCED;
  if (m.billboard) f |= SF_BILLBOARD;
  if (custom_ok) f |= SF_CUSTOM;
  // The shadow pass writes depth alone, so lighting flags are left out and materials share fewer
  // variants. The texture matters only with AlphaScissor, where it cuts holes into the shadow.
  if (shadow) {
    f |= SF_SHADOW;
    if (tex && m.transparency == Transparency::AlphaScissor) f |= SF_TEXTURED | SF_ALPHA_SCISSOR;
  } else {
    if (m.unshaded) f |= SF_UNSHADED;
    if (m.vertex_color) f |= SF_VERTEX_COLOR;
    if (tex) f |= SF_TEXTURED;
    if (m.transparency == Transparency::AlphaScissor) f |= SF_ALPHA_SCISSOR;
    // Uses the resolved state, so a cull mode set by the shader file counts as well.
    if (state_of(m).cull == CullMode::Disabled) f |= SF_DOUBLE_SIDED;
  }
  ProgramEntry* pe = program(custom_ok ? m.shader : std::string(), f);
  // A custom shader that does not build is drawn with the built-in material and the same remaining
  // flags. That entry has no params, so the loop below does nothing for it.
  if (!pe && custom_ok) pe = program("", f & ~SF_CUSTOM);
  if (!pe) return nullptr;
  GlProgram& p = pe->prog;
  use(p.id());
  glUniform4f(p.uniform("u_albedo"), m.albedo.r, m.albedo.g, m.albedo.b, m.albedo.a);
  glm::vec3 e = linear_rgb(m.emission) * static_cast<float>(m.emission_energy);
  glUniform4f(p.uniform("u_emission"), e.x, e.y, e.z, 0.0f);
  glUniform4f(p.uniform("u_surface"), static_cast<float>(m.roughness), static_cast<float>(m.metallic),
              static_cast<float>(m.alpha_scissor), 0.0f);
  // Each parameter is written on each draw, with its default if the material does not set it.
  // Uniforms keep their value in the program, so a skipped one would show the value of the
  // material drawn before.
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
  return &p;
}


// Sets no blend, depth or cull state, so apply_state has to run for the item first. An item whose
// program cannot be had is skipped and not counted.
void GlBackend::draw_item(const Item& it, bool shadow, const std::vector<std::vector<glm::mat4>>& bone_sets,
                        RenderStats& stats) {
  if (it.label) {
    GlProgram& p = it.label_node->billboard ? _text_bb : _text;
    use(p.id());
    glUniformMatrix4fv(p.uniform("u_model"), 1, GL_FALSE, glm::value_ptr(it.model));
    const Color& mc = it.label_node->modulate;
    const Color& oc = it.label_node->outline_modulate;
    glUniform4f(p.uniform("u_modulate"), mc.r, mc.g, mc.b, mc.a);
    glUniform4f(p.uniform("u_outline_color"), oc.r, oc.g, oc.b, oc.a);
    glUniform1f(p.uniform("u_outline"), it.label->outline_texels);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _font_tex);
    glBindVertexArray(it.label->vao);
    glDrawArrays(GL_TRIANGLES, 0, it.label->count);
    ++stats.draw_calls;
    return;
  }
  GlProgram* p = bind_material(*it.material, it.bones >= 0, it.inst != nullptr, shadow);
  if (!p) return;
  glUniformMatrix4fv(p->uniform("u_model"), 1, GL_FALSE, glm::value_ptr(it.model));
  // The inverse transpose keeps normals perpendicular under uneven scale. Scaling x by 2 scales
  // the normal's x by 0.5.
  glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(it.model)));
  glUniformMatrix3fv(p->uniform("u_normal_matrix"), 1, GL_FALSE, glm::value_ptr(nm));
  if (it.bones >= 0) {
    const std::vector<glm::mat4>& b = bone_sets[static_cast<size_t>(it.bones)];
    glBindBuffer(GL_UNIFORM_BUFFER, _bones_ubo);
    // Replaces the matrices of the previous skinned draw from offset 0. The set may hold at most
    // MAX_BONES, the size init gave the buffer.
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

void GlBackend::apply_state(const Item& it) {
  set_blend(it.state.blend);
  set_depth(it.state.depth_test, it.state.depth_write);
  set_cull(it.state.cull, it.flip);
  set_offset(it.overlay);
}


// Off-screen reads take the resolved framebuffer, so resolve_target must have run. Window reads
// take the back buffer, whose content is undefined after a swap. A size of zero or less skips GL
// and returns the image as constructed.
Image GlBackend::read_pixels(int w, int h, bool offscreen) {
  Image img(w, h);
  if (w <= 0 || h <= 0) return img;
  GLint prev = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
  if (offscreen && _res_fbo) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _res_fbo);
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
    // GL delivers the bottom row first and the image starts at the top. With h = 3, row 0 is
    // copied from raw row 2.
    std::memcpy(&img.rgba[static_cast<size_t>(y) * row], &raw[static_cast<size_t>(h - 1 - y) * row], row);
  }
  // Blending leaves varying alpha in the target, so the image is made fully opaque.
  for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

void GlBackend::upload_frame(const FrameBlock& fb) {
  glBindBuffer(GL_UNIFORM_BUFFER, _frame_ubo);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof fb, &fb);
}

void GlBackend::upload_bones(const std::vector<glm::mat4>& bones) {
  glBindBuffer(GL_UNIFORM_BUFFER, _bones_ubo);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bones.size() * sizeof(glm::mat4)), bones.data());
}

// Use only when init made the framebuffer: with _shadow_fbo at 0 this would bind the window's own.
// The viewport stays at the shadow map's size until the caller sets another.
void GlBackend::begin_shadow_map() {
  glBindFramebuffer(GL_FRAMEBUFFER, _shadow_fbo);
  glViewport(0, 0, SHADOW_SIZE, SHADOW_SIZE);
}

void GlBackend::bind_shadow_texture() {
  glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
  glBindTexture(GL_TEXTURE_2D, _shadow_tex);
  // Back to unit 0, because ensure_font binds its texture on whichever unit is active and would
  // otherwise replace the shadow map.
  glActiveTexture(GL_TEXTURE0);
}

void GlBackend::draw_sky(RenderStats& stats) {
  set_blend(Blend::Opaque);
  // Tested but not written, so the sky leaves the depth buffer unchanged for whatever is drawn
  // after it.
  set_depth(true, false);
  set_cull(CullMode::Disabled, false);
  set_offset(false);
  use(_sky.id());
  // The three vertices come without any buffer, but the core profile refuses to draw unless some
  // vertex array is bound.
  glBindVertexArray(_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats.draw_calls;
}

// Averages the samples into the readable framebuffer. Both rectangles must match in size for a
// multisampled source. The two framebuffers stay bound for reading and drawing, so the caller
// binds its next target itself.
void GlBackend::resolve_target(int w, int h) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _ms_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _res_fbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Call after the frame's items were gathered, with the same number that label_mesh and
// instance_buffer received; with another number every label and instance buffer would be freed.
// Meshes and textures are checked only on each 30th frame.
void GlBackend::collect_unused(uint64_t frame) {
  if (frame % 30 == 0) {
    _meshes.collect();
    _textures.collect();
  }
  for (auto it = _labels.begin(); it != _labels.end();) {
    if (it->second.frame != frame) {
      free_label(it->second);
      it = _labels.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = _instances.begin(); it != _instances.end();) {
    if (it->second.frame != frame) {
      if (it->second.vbo) glDeleteBuffers(1, &it->second.vbo);
      it = _instances.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace flink
