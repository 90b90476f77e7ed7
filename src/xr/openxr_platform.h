// OpenXR with its Xlib/GLX OpenGL binding, for the files of this folder only. GL and GLX come
// through epoxy, like everywhere else in the program.
#pragma once

#include <epoxy/gl.h>
#include <epoxy/glx.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "core/math.h"

namespace flink {

inline Transform transform_from_xr(const XrPosef& p) {
  const Quat q(p.orientation.w, p.orientation.x, p.orientation.y, p.orientation.z);
  return Transform(basis_from_quat(glm::normalize(q)), Vec3(p.position.x, p.position.y, p.position.z));
}

}  // namespace flink
