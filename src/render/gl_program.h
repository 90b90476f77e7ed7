// Compiling and linking GLSL programs, with their uniform locations looked up once.
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <unordered_map>

namespace flink {

class GlProgram {
 public:
  GlProgram() = default;
  ~GlProgram();
  GlProgram(const GlProgram&) = delete;
  GlProgram& operator=(const GlProgram&) = delete;

  // Compiles and links; on failure returns false and puts the compiler's first lines in `error`.
  bool build(const std::string& vertex_src, const std::string& fragment_src, std::string* error);
  GLuint id() const { return _id; }
  bool valid() const { return _id != 0; }
  // Location of a uniform, -1 when the program has none by that name (cached).
  GLint uniform(const char* name);
  // Binds a uniform block to a binding point when the program uses it.
  void bind_block(const char* name, GLuint binding);

 private:
  GLuint _id = 0;
  std::unordered_map<std::string, GLint> _locations;
};

}  // namespace flink
