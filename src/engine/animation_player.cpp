/*
 * Samples keyframed tracks at a point in time and writes the result to a skeleton's bones. The
 * player keeps its clips in a list and remembers the current one by name, so each use looks it up
 * again. Starting a clip captures the bones' pose if a fade is wanted, resets the clock and writes
 * the first pose at once. Each advance then moves the clock, shrinks the remaining fade and writes
 * the pose again, mixing in the captured one until the fade runs out.
 */
#include "engine/animation_player.h"

#include "engine/skeleton.h"

#include <algorithm>
#include <cmath>

namespace flink {
namespace {

// Index of the last key at or before t and the blend toward the next one.
void locate(const std::vector<double>& keys, size_t n, double t, size_t& i, double& f) {
  const double* times = keys.data();
  if (t <= times[0]) {
    i = 0;
    f = 0.0;
    return;
  }
  if (t >= times[n - 1]) {
    i = n - 1;
    f = 0.0;
    return;
  }
  // Here t lies strictly between the first and last key, so i + 1 is a valid index. With keys 0,
  // 1, 3 and t = 2, i is 1 and f is 0.5.
  i = static_cast<size_t>(std::upper_bound(times, times + n, t) - times) - 1;
  double span = times[i + 1] - times[i];
  f = span > 1e-12 ? (t - times[i]) / span : 0.0;
}

}  // namespace

Vec3 sample_vector_track(const AnimationTrack& track, double t) {
  size_t n = std::min(track.times.size(), track.vectors.size());
  if (n == 0) return Vec3(0.0);
  size_t i;
  double f;
  locate(track.times, n, t, i, f);
  // At or past the last key f is 0 and i is the last index, so returning here also keeps i + 1
  // from being read out of range.
  if (track.interp == TrackInterp::Step || f == 0.0) return track.vectors[i];
  return glm::mix(track.vectors[i], track.vectors[i + 1], f);
}

Quat sample_rotation_track(const AnimationTrack& track, double t) {
  size_t n = std::min(track.times.size(), track.rotations.size());
  if (n == 0) return Quat(1, 0, 0, 0);
  size_t i;
  double f;
  locate(track.times, n, t, i, f);
  if (track.interp == TrackInterp::Step || f == 0.0) return glm::normalize(track.rotations[i]);
  return glm::normalize(glm::slerp(track.rotations[i], track.rotations[i + 1], f));
}

// A clip of the same name is replaced in place, keeping its position in the list. Adding a new one
// may reallocate the list and invalidate pointers obtained from find_clip.
void AnimationPlayer::add_clip(AnimationClip clip) {
  for (AnimationClip& c : _clips) {
    if (c.name == clip.name) {
      c = std::move(clip);
      return;
    }
  }
  _clips.push_back(std::move(clip));
}

std::vector<std::string> AnimationPlayer::animation_names() const {
  std::vector<std::string> out;
  for (const AnimationClip& c : _clips) out.push_back(c.name);
  return out;
}

const AnimationClip* AnimationPlayer::find_clip(const std::string& name) const {
  for (const AnimationClip& c : _clips)
    if (c.name == name) return &c;
  return nullptr;
}

Skeleton3D* AnimationPlayer::_skeleton() const { return dynamic_cast<Skeleton3D*>(get_node(skeleton_path)); }

bool AnimationPlayer::play(const std::string& name, double blend_s) {
  if (!find_clip(name)) return false;
  if (_playing && _current == name) return true;
  // The capture must come before _apply below, which overwrites the bones.
  _from.clear();
  Skeleton3D* sk = _skeleton();
  if (blend_s > 0.0 && sk) {
    for (int b = 0; b < sk->bone_count(); ++b)
      _from.push_back({b, sk->bone_pose_position(b), sk->bone_pose_rotation(b), sk->bone_pose_scale(b)});
  }
  _current = name;
  _playing = true;
  _time = 0.0;
  _blend_total = _from.empty() ? 0.0 : blend_s;
  _blend_left = _blend_total;
  if (sk) _apply(*sk);
  return true;
}

void AnimationPlayer::stop() {
  _playing = false;
  _blend_left = 0.0;
  _from.clear();
}

void AnimationPlayer::advance(double delta) {
  if (!_playing) return;
  const AnimationClip* clip = find_clip(_current);
  if (!clip) {
    stop();
    return;
  }
  double step = delta * speed_scale;
  _time += step;
  if (clip->length > 0.0) {
    if (clip->loop)
      _time = std::fmod(_time, clip->length);
    else if (_time >= clip->length) {
      _time = clip->length;
    }
  }
  // The fade runs on scaled time: at speed_scale 2, a 0.5 s blend lasts 0.25 s.
  _blend_left = std::max(0.0, _blend_left - std::abs(step));
  if (Skeleton3D* sk = _skeleton()) _apply(*sk);
  // A non-looping clip shorter than its fade holds its last pose until the fade completes.
  if (!clip->loop && clip->length > 0.0 && _time >= clip->length && _blend_left <= 0.0) _playing = false;
}

void AnimationPlayer::_apply(Skeleton3D& sk) {
  const AnimationClip* clip = find_clip(_current);
  if (!clip) return;
  // Weight of the clip against the pose captured when the fade began.
  double w = _blend_total > 0.0 ? 1.0 - _blend_left / _blend_total : 1.0;
  for (const AnimationTrack& tr : clip->tracks) {
    int b = sk.find_bone(tr.bone);
    if (b < 0) continue;
    // With a 0.4 s fade and 0.1 s left, w is 0.75: a quarter captured pose, the rest clip.
    const BonePose* from = nullptr;
    if (w < 1.0)
      for (const BonePose& p : _from)
        if (p.bone == b) from = &p;
    switch (tr.path) {
      case TrackPath::Position: {
        Vec3 v = sample_vector_track(tr, _time);
        sk.set_bone_pose_position(b, from ? glm::mix(from->position, v, w) : v);
        break;
      }
      case TrackPath::Scale: {
        Vec3 v = sample_vector_track(tr, _time);
        sk.set_bone_pose_scale(b, from ? glm::mix(from->scale, v, w) : v);
        break;
      }
      case TrackPath::Rotation: {
        Quat q = sample_rotation_track(tr, _time);
        sk.set_bone_pose_rotation(b, from ? glm::slerp(from->rotation, q, w) : q);
        break;
      }
    }
  }
}

}  // namespace flink
