/*
 * Turns vertex and fragment source into a linked program and answers uniform lookups from a
 * per-program cache. build() compiles both stages through compile(), links them, and replaces the
 * held program only after the link succeeds. A failed build therefore leaves an earlier program
 * and its locations usable. GL calls here act on the current context, which must also be current
 * when the object is destroyed.
 */
#include "render/gl_program.h"

#include <vector>

namespace flink {
namespace {

std::string shader_log(GLuint s) {
  GLint len = 0;
  glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
  std::vector<char> buf(static_cast<size_t>(len > 1 ? len : 1), '\0');
  glGetShaderInfoLog(s, len, nullptr, buf.data());
  return buf.data();
}

// The compiler's first few lines are enough to find the fault; the rest is noise.
std::string first_lines(const std::string& s, int n) {
  // With n = 3, "a\nb\nc\nd" is cut after the third newline and comes out as "a b c", so the
  // message fits on one log line.
  size_t pos = 0;
  for (int i = 0; i < n && pos != std::string::npos; ++i) {
    pos = s.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  std::string out = pos == std::string::npos ? s : s.substr(0, pos);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

GLuint compile(GLenum type, const std::string& src, std::string* error) {
  GLuint s = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (error) *error = (type == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + first_lines(shader_log(s), 3);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

GlProgram::~GlProgram() {
  if (_id) glDeleteProgram(_id);
}

bool GlProgram::build(const std::string& vertex_src, const std::string& fragment_src, std::string* error) {
  GLuint vs = compile(GL_VERTEX_SHADER, vertex_src, error);
  if (!vs) return false;
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_src, error);
  if (!fs) {
    glDeleteShader(vs);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  // An attached shader is only marked for deletion here; GL frees it together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    std::vector<char> buf(static_cast<size_t>(len > 1 ? len : 1), '\0');
    glGetProgramInfoLog(p, len, nullptr, buf.data());
    if (error) *error = "link: " + first_lines(buf.data(), 3);
    glDeleteProgram(p);
    return false;
  }
  if (_id) glDeleteProgram(_id);
  _id = p;
  // Locations belong to one linked program, so those of the replaced one must go.
  _locations.clear();
  return true;
}

GLint GlProgram::uniform(const char* name) {
  auto it = _locations.find(name);
  if (it != _locations.end()) return it->second;
  // A miss is cached as -1 too, so absent names are not queried again until the next build.
  GLint loc = _id ? glGetUniformLocation(_id, name) : -1;
  _locations.emplace(name, loc);
  return loc;
}

void GlProgram::bind_block(const char* name, GLuint binding) {
  // Linking resets block bindings, so this has to be repeated after each successful build.
  GLuint idx = glGetUniformBlockIndex(_id, name);
  if (idx != GL_INVALID_INDEX) glUniformBlockBinding(_id, idx, binding);
}

}  // namespace flink
