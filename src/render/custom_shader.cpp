/*
 * Scans shader text line by line for render directives and turns their key=value tokens into
 * optional state, while the text itself is passed on whole. Settings that are not mentioned stay
 * empty, so a caller can tell them from explicit ones.
 */
#include "render/custom_shader.h"

#include <sstream>

namespace flink {
namespace {

std::optional<bool> on_off(const std::string& v) {
  if (v == "on" || v == "true") return true;
  if (v == "off" || v == "false") return false;
  return std::nullopt;
}

}  // namespace

CustomShaderFile parse_custom_shader(const std::string& text) {
  CustomShaderFile out;
  out.body = text;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t p = line.find_first_not_of(" \t");
    // The prefix is 10 characters long and may be indented, but must come first on its line.
    if (p == std::string::npos || line.compare(p, 10, "// render:") != 0) continue;
    std::istringstream toks(line.substr(p + 10));
    std::string tok;
    while (toks >> tok) {
      // "cull=none" splits at 4 into "cull" and "none"; a token without '=' gets an empty value,
      // which no key accepts.
      size_t eq = tok.find('=');
      std::string key = eq == std::string::npos ? tok : tok.substr(0, eq);
      std::string val = eq == std::string::npos ? "" : tok.substr(eq + 1);
      bool ok = true;
      if (key == "blend") {
        if (val == "opaque") out.state.blend = ShaderBlend::Opaque;
        else if (val == "mix") out.state.blend = ShaderBlend::Mix;
        else if (val == "add") out.state.blend = ShaderBlend::Add;
        else ok = false;
      } else if (key == "cull") {
        if (val == "back") out.state.cull = CullMode::Back;
        else if (val == "front") out.state.cull = CullMode::Front;
        else if (val == "none") out.state.cull = CullMode::Disabled;
        else ok = false;
      } else if (key == "depth_test" || key == "depth_write" || key == "shadow") {
        std::optional<bool> b = on_off(val);
        if (!b) ok = false;
        else if (key == "depth_test") out.state.depth_test = b;
        else if (key == "depth_write") out.state.depth_write = b;
        else out.state.cast_shadow = b;
      } else {
        ok = false;
      }
      // Parsing goes on after a bad token, so later settings still apply; a repeated key keeps its
      // last valid value.
      if (!ok && out.error.empty()) out.error = "unknown render setting '" + tok + "'";
    }
  }
  return out;
}

}  // namespace flink
