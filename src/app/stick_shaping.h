// Stick shaping of device frames (keyboard and mouse, XR controllers): deadzones on the
// physical sticks, the optional swap of the sticks' y axes, sensitivities and pitch inversion.
// The synthetic pilot's frames are never shaped.
#pragma once

#include "sim/bird_input_frame.h"

namespace flink {

struct AppSettings;

// 0 within the deadzone `d`; beyond it the live range is stretched back to reach +-1.
double apply_deadzone(double v, double d);

// Shapes both sticks of `frame` in place by the player's settings.
void shape_sticks(BirdInputFrame& frame, const AppSettings& settings);

}  // namespace flink
