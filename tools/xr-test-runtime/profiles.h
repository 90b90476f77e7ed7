// The interaction profiles the test runtime knows: every profile of the OpenXR 1.0 core and
// Valve's, which paths each one has and of which kind, so that a suggested binding with a path
// a real device lacks fails as it would on a real runtime. The pretend controllers act as
// whichever hand-held profile the script names (Oculus Touch unless it says otherwise).
#pragma once

#include "script.h"

#include <string>
#include <vector>

namespace xrt {

enum class SourceKind { NONE, BOOLEAN, FLOAT, VECTOR2, POSE, HAPTIC };

constexpr const char* TOUCH_PROFILE = "/interaction_profiles/oculus/touch_controller";

bool profile_known(const std::string& profile);
// Every profile known, by path.
std::vector<std::string> known_profiles();
// The kind of a full binding path ("/user/hand/left/input/trigger/value") under `profile`,
// NONE when the profile has no such path. A path may leave out its component
// (".../input/trigger", ".../input/grip"): it stands for the one the profile has.
SourceKind source_kind(const std::string& profile, const std::string& path);
// The path with its component filled in as `source_kind` reads it.
std::string full_source_path(const std::string& profile, const std::string& path);

// What pretend hand `hand` reads on a path: buttons as 0 or 1, trigger and squeeze (and a
// profile's select) as given, the thumbstick (or a trackpad where a profile has one instead)
// as a vector or per axis.
double hand_float(const HandInput& hand, const std::string& path);
glm::dvec2 hand_vector(const HandInput& hand, const std::string& path);

// A name for a source path as a player would read it: "Left Hand", "Trigger", or both.
std::string localized_user_path(const std::string& path);
std::string localized_component(const std::string& path);
std::string localized_profile(const std::string& profile);

}  // namespace xrt
