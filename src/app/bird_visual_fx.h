// The bird's effect pieces: the aura overlay material, the chirp and drain rings, the hit glow
// and the debug foot dot. Each is made once, on first use, and then only retuned.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"

#include <memory>
#include <string>

namespace flink {

class MeshInstance3D;

// The "aura_rim" overlay with its "strength" at 0; one per bird, shared by all its meshes.
MaterialPtr make_aura_material();

// A flat ring: a thin torus of radius 1, unshaded, see-through from both sides, no shadow.
// Its node's scale sets the radius.
std::unique_ptr<MeshInstance3D> make_bird_ring(const std::string& name);
// The ring's scale: `radius` across, a tenth in height.
Basis ring_basis(double radius);

// An additive red sphere of radius 0.13 m around the body.
std::unique_ptr<MeshInstance3D> make_hit_glow();

// An unshaded cyan dot of radius 0.012 m.
std::unique_ptr<MeshInstance3D> make_foot_dot();

// Recolours a piece made above (its override material), alpha included.
void set_fx_color(MeshInstance3D& mi, const Color& c);

}  // namespace flink
