// Keyframed animation clips and their playback onto a Skeleton3D, with cross-fades.
//
// A track drives one bone's position, rotation or scale. Playback advances once per rendered
// frame; starting a clip with a blend fades from the pose shown at that moment into the clip
// over the blend time, whichever clip (or none) was playing before.
#pragma once

#include "core/math.h"
#include "engine/node.h"

#include <string>
#include <vector>

namespace flink {

class Skeleton3D;

enum class TrackPath { Position, Rotation, Scale };
enum class TrackInterp { Linear, Step };

struct AnimationTrack {
  std::string bone;  // bone name in the skeleton
  TrackPath path = TrackPath::Rotation;
  TrackInterp interp = TrackInterp::Linear;
  std::vector<double> times;  // ascending seconds
  std::vector<Vec3> vectors;  // Position / Scale keys, parallel to times
  std::vector<Quat> rotations;  // Rotation keys, parallel to times
};

struct AnimationClip {
  std::string name;
  double length = 0.0;  // seconds
  bool loop = true;
  std::vector<AnimationTrack> tracks;
};

// The value of a Position/Scale track at `t` (clamped to its keys); (0,0,0) for an empty track.
Vec3 sample_vector_track(const AnimationTrack& track, double t);
Quat sample_rotation_track(const AnimationTrack& track, double t);

class AnimationPlayer : public Node {
 public:
  explicit AnimationPlayer(std::string name = "AnimationPlayer") : Node(std::move(name)) {}

  // Path from this node to the skeleton it drives.
  std::string skeleton_path = "../Skeleton3D";
  double speed_scale = 1.0;

  void add_clip(AnimationClip clip);
  // Clip names in the order they were added.
  std::vector<std::string> animation_names() const;
  bool has_animation(const std::string& name) const { return find_clip(name) != nullptr; }
  const AnimationClip* find_clip(const std::string& name) const;

  // Starts `name` from its beginning (or keeps it running when it is already the current
  // clip), fading in over `blend_s` seconds. An unknown name changes nothing and returns false.
  bool play(const std::string& name, double blend_s = 0.0);
  // Stops playback; the skeleton keeps the pose it has.
  void stop();
  bool is_playing() const { return _playing; }
  // The clip playing (or last played), empty when none.
  const std::string& current_animation() const { return _current; }
  double current_position() const { return _time; }

  // Moves playback on by `delta` seconds and writes the pose; runs every frame by itself.
  void advance(double delta);

 protected:
  void _process(double delta) override { advance(delta); }

 private:
  struct BonePose {
    int bone;
    Vec3 position;
    Quat rotation;
    Vec3 scale;
  };
  Skeleton3D* _skeleton() const;
  void _apply(Skeleton3D& sk);

  std::vector<AnimationClip> _clips;
  std::string _current;
  bool _playing = false;
  double _time = 0.0;
  double _blend_total = 0.0;
  double _blend_left = 0.0;
  std::vector<BonePose> _from;  // pose captured when the fade began
};

}  // namespace flink
