// The interaction profiles the test runtime knows: which paths each one has, of which kind,
// so that a suggested binding with a path a real controller lacks fails as it would on a real
// runtime. The pretend controllers themselves are of the Oculus Touch kind.
#pragma once

#include "script.h"

#include <string>

namespace xrt {

enum class SourceKind { NONE, BOOLEAN, FLOAT, VECTOR2, POSE, HAPTIC };

constexpr const char* TOUCH_PROFILE = "/interaction_profiles/oculus/touch_controller";

bool profile_known(const std::string& profile);
// The kind of a full binding path ("/user/hand/left/input/trigger/value") under `profile`,
// NONE when the profile has no such path.
SourceKind source_kind(const std::string& profile, const std::string& path);

// What the pretend Touch controller `hand` reads on a path of that profile: buttons as 0 or 1,
// the trigger and squeeze as given, the thumbstick as a vector or per axis.
double touch_float(const HandInput& hand, const std::string& path);
glm::dvec2 touch_vector(const HandInput& hand, const std::string& path);

}  // namespace xrt
