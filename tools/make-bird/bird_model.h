// The red-throated songbird: a plump body with a red throat and breast, a round head with a
// short dark beak, bead eyes, legs, a notched tail and two wings, each wing skinned to its
// shoulder. Authored at 1/0.14 of its shown size (the game scales it by 0.14), facing -z with
// +y up, its centre at the origin and its feet at the perch sit height below it.
//
// Bones: "body" -> "shoulder.L", "shoulder.R", "tail"; "neck" -> "head"; "feet". The neck and
// the feet are roots of their own so the body can sit up on a perch without tipping the head's
// aim or lifting the feet. Each shoulder's y axis runs out along the spread wing and its x axis
// is the wing's one turning axis, tilted from the body's forward axis toward its down axis: a
// positive turn raises the wing (and swings it forward), a negative one lowers it back along
// the flank, so that -1.2 rad tucks it as the perched clip does. The neck and head are aligned
// with the body, so turns about their y and x axes are yaw (left) and pitch (up).
// One clip, "perched": chest up, wings folded along the flanks, breathing, a tail flick.
#pragma once

#include "skinned_glb.h"

namespace flink::birdmodel {

constexpr double AUTHORED_SCALE = 1.0 / 0.14;  // model units per metre shown

RiggedModel make_red_throated_bird();

}  // namespace flink::birdmodel
