#include "bird_model.h"

#include "bird_shapes.h"

#include <cmath>

namespace flink::birdmodel {
namespace {

enum BoneId { BODY = 0, NECK, HEAD, SHOULDER_L, SHOULDER_R, TAIL, FEET };

// Plumage.
constexpr Color BROWN{0.43f, 0.32f, 0.2f, 1};
constexpr Color DARK_BROWN{0.25f, 0.19f, 0.14f, 1};
constexpr Color RED{0.8f, 0.1f, 0.09f, 1};
constexpr Color BELLY{0.94f, 0.91f, 0.83f, 1};
constexpr Color BUFF{0.8f, 0.68f, 0.52f, 1};
constexpr Color CREAM{0.9f, 0.86f, 0.76f, 1};
constexpr Color GREY_FACE{0.5f, 0.44f, 0.36f, 1};
constexpr Color UNDERWING{0.8f, 0.72f, 0.6f, 1};
constexpr Color BEAK{0.17f, 0.15f, 0.14f, 1};
constexpr Color GAPE{0.42f, 0.36f, 0.3f, 1};
constexpr Color LEG{0.52f, 0.41f, 0.36f, 1};
constexpr Color EYE{0.02f, 0.02f, 0.025f, 1};

// Shape of the bird, in model units.
const Vec3 HEAD_CENTRE{0.0, 0.31, -0.44};
const Vec3 HEAD_RADII{0.19, 0.185, 0.21};  // half-width, half-height, half-length
const Vec3 SHOULDER_L_POS{-0.21, 0.17, -0.14};
const Vec3 TAIL_ROOT{0.0, 0.08, 0.38};
const Vec3 FOLDED_SHOULDER{-0.3, -0.1, -0.16};  // the left shoulder with the wing folded
// Folded, the feathers slide over each other: the wing is narrower across its chord and
// thinner. In the shoulder's axes, whose y runs along the span.
const Vec3 FOLDED_WING_SCALE{0.6, 1.0, 0.6};
// The shoulders turn the wings about one axis for the beat and the fold alike: tilted this far
// from the body's forward axis toward its down axis, a turn of -1.2 rad takes the spread wing
// back and down along the flank, while a turn of about ±1 rad still beats it up and down
// (sweeping forward on the upstroke, back on the downstroke).
constexpr double WING_AXIS_TILT = 0.7;  // radians
const Vec3 NECK_POS{0.0, 0.17, -0.3};
constexpr double PERCHED_TILT = 0.3;  // radians the chest rises when perched
constexpr double FOOT_Y = -0.357;  // the perch sit height below the centre
const Vec3 THROAT{0.0, 0.13, -0.54};  // middle of the red patch over chin, throat and upper breast

// How red the plumage is at `p`: full over the throat, fading out across the breast.
double throat_red(const Vec3& p) {
  Vec3 d = (p - THROAT) * Vec3(1.25, 1.0, 1.0);
  return 1.0 - smoothstep(0.16, 0.24, glm::length(d));
}

Color scaled(const Color& c, double f) {
  return {static_cast<float>(c.r * f), static_cast<float>(c.g * f), static_cast<float>(c.b * f), c.a};
}

Quat quat_of_axes(const Vec3& x, const Vec3& y, const Vec3& z) { return quat_from_basis(Basis(x, y, z)); }

// A bone frame whose y axis is `along` and whose z axis is as close to `z_hint` as allows.
Quat frame_along(const Vec3& along, const Vec3& z_hint) {
  Vec3 y = glm::normalize(along);
  Vec3 z = glm::normalize(z_hint - y * glm::dot(y, z_hint));
  return quat_of_axes(glm::cross(y, z), y, z);
}

// The rest frame of a shoulder (side -1 left, +1 right): its y axis runs out along the spread
// wing, its x axis is the wing's turning axis, pointing so that a positive turn lifts the wing.
Quat shoulder_rest(double side) {
  const double s = std::sin(WING_AXIS_TILT), c = std::cos(WING_AXIS_TILT);
  const Vec3 x = side < 0 ? Vec3(0, -s, -c) : Vec3(0, s, c);
  const Vec3 y(side, 0, 0);
  return quat_of_axes(x, y, glm::cross(x, y));
}

// The frame of the spread wing as authored: span out along y, upper side along z.
Quat spread_wing_frame(double side) { return quat_of_axes(Vec3(0, 0, side), Vec3(side, 0, 0), Vec3(0, 1, 0)); }

MaterialPtr material(double roughness, bool two_sided) {
  auto m = std::make_shared<Material>();
  m->roughness = roughness;
  m->vertex_color = true;
  if (two_sided) m->cull = CullMode::Disabled;
  return m;
}

void add_body(ShapeBuilder& b) {
  Loft body;
  body.stations = 40;
  body.around = 36;
  body.centre = [](double t) {
    double th = PI * t;
    return Vec3(0.0, 0.02 + 0.06 * std::cos(th), 0.04 - 0.54 * std::cos(th));
  };
  body.radii = [](double t) {
    double th = PI * t;
    double r = std::sin(th) * (1.0 + 0.12 * std::cos(th));
    return Vec3(0.29 * r, 0.28 * r, 0.33 * r);
  };
  auto paint = [](const ShapePoint& p) {
    double side = std::abs(std::cos(p.v));
    double upper = smoothstep(-0.1, 0.35, p.top);
    Color c = mix(BELLY, BUFF, smoothstep(0.45, 0.95, side) * (1.0 - upper) * 0.8);
    // Fine streaks on the back.
    double streak = 0.95 + 0.05 * std::sin(48.0 * p.pos.z + 9.0 * std::abs(p.pos.x));
    c = mix(c, scaled(BROWN, streak), upper);
    return mix(c, RED, throat_red(p.pos));
  };
  // The front of the body, where the neck meets it, follows the neck a little.
  auto skin = [](const Vec3& p) {
    JointWeights w;
    double n = smoothstep(-0.2, -0.42, p.z) * smoothstep(0.0, 0.2, p.y) * 0.5;
    w.joints = {BODY, NECK, 0, 0};
    w.weights = {static_cast<float>(1.0 - n), static_cast<float>(n), 0, 0};
    return w;
  };
  b.add_loft(body, paint, skin);
}

void add_head(ShapeBuilder& b) {
  Loft head;
  head.stations = 30;
  head.around = 32;
  head.centre = [](double t) { return HEAD_CENTRE + Vec3(0, 0, -HEAD_RADII.z * std::cos(PI * t)); };
  head.radii = [](double t) {
    double r = std::sin(PI * t);
    return Vec3(HEAD_RADII.x * r, HEAD_RADII.y * r, HEAD_RADII.y * r * 0.95);
  };
  auto paint = [](const ShapePoint& p) {
    Vec3 d = (p.pos - HEAD_CENTRE) / HEAD_RADII;
    // Brown crown and nape, a greyer face, the red throat below the beak.
    Color c = mix(GREY_FACE, BROWN, smoothstep(0.05, 0.35, d.y));
    c = mix(c, RED, throat_red(p.pos));
    // A pale stripe over the eye.
    double brow = smoothstep(0.52, 0.62, std::abs(d.x)) * (1.0 - smoothstep(0.72, 0.82, std::abs(d.x))) *
                  smoothstep(0.22, 0.32, d.y) * (1.0 - smoothstep(0.42, 0.52, d.y)) * smoothstep(0.3, -0.2, d.z);
    return mix(c, CREAM, brow * 0.8);
  };
  b.add_loft(head, paint, rigid(HEAD));
}

void add_beak(ShapeBuilder& b) {
  const Vec3 base = HEAD_CENTRE + Vec3(0, -0.035, -0.14);
  const Vec3 tip = HEAD_CENTRE + Vec3(0, -0.075, -0.37);
  Loft beak;
  beak.stations = 12;
  beak.around = 16;
  beak.round_ends = false;
  beak.centre = [=](double t) {
    Vec3 p = glm::mix(base, tip, t);
    p.y += 0.02 * std::sin(PI * t);  // a slight arch
    return p;
  };
  beak.radii = [](double t) {
    double f = std::pow(1.0 - t, 0.9) + 0.02;
    return Vec3(0.068 * f, 0.064 * f, 0.056 * f);
  };
  auto paint = [](const ShapePoint& p) { return mix(GAPE, BEAK, smoothstep(0.0, 0.35, p.u)); };
  b.add_loft(beak, paint, rigid(HEAD));
}

void add_eyes(ShapeBuilder& b) {
  for (double side : {-1.0, 1.0}) {
    Vec3 dir = glm::normalize(Vec3(0.74 * side, 0.2, -0.64));
    Vec3 on_head = HEAD_CENTRE + dir * HEAD_RADII;
    Vec3 centre = on_head - dir * 0.022;
    auto sphere = [](const Vec3& c, double r, int n) {
      Loft s;
      s.stations = n;
      s.around = n;
      s.centre = [=](double t) { return c + Vec3(0, 0, -r * std::cos(PI * t)); };
      s.radii = [=](double t) { return Vec3(r * std::sin(PI * t)); };
      return s;
    };
    b.add_loft(sphere(centre, 0.043, 14), [](const ShapePoint&) { return EYE; }, rigid(HEAD));
    // A glint so the eye reads as wet at a glance.
    Vec3 glint = centre + glm::normalize(dir + Vec3(0, 0.45, -0.35)) * 0.037;
    b.add_loft(sphere(glint, 0.011, 8), [](const ShapePoint&) { return Color{1, 1, 1, 1}; }, rigid(HEAD));
  }
}

void add_legs(ShapeBuilder& b) {
  auto rod = [](Vec3 from, Vec3 to, double r0, double r1) {
    Loft l;
    l.stations = 4;
    l.around = 8;
    l.round_ends = false;
    l.centre = [=](double t) { return glm::mix(from, to, t); };
    l.radii = [=](double t) { return Vec3(lerpd(r0, r1, t)); };
    l.up_hint = glm::length(glm::cross(to - from, Vec3(0, 1, 0))) < 1e-6 ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    return l;
  };
  auto paint = [](const ShapePoint&) { return LEG; };
  for (double side : {-1.0, 1.0}) {
    const Vec3 knee(0.075 * side, -0.18, 0.06);
    const Vec3 foot(0.08 * side, FOOT_Y + 0.015, 0.0);
    b.add_loft(rod(knee, foot, 0.022, 0.017), paint, rigid(FEET));
    for (double a : {-0.42, 0.0, 0.42}) {
      Vec3 dir(std::sin(a) * 0.13, -0.008, -std::cos(a) * 0.13);
      b.add_loft(rod(foot, foot + dir, 0.013, 0.006), paint, rigid(FEET));
    }
    b.add_loft(rod(foot, foot + Vec3(0, -0.008, 0.1), 0.013, 0.006), paint, rigid(FEET));
  }
}

void add_tail(ShapeBuilder& b) {
  const Vec3 along = glm::normalize(Vec3(0, -0.16, 1));
  const Vec3 up = glm::normalize(Vec3(0, 1, 0.16));
  const Vec3 across(1, 0, 0);
  Panel tail;
  tail.span_steps = 36;
  tail.chord_steps = 10;
  tail.under = 0.7;
  tail.up = up;
  tail.mid = [=](double s, double c) {
    double x = 2.0 * s - 1.0;
    double width = 0.075 + 0.13 * std::pow(c, 0.8);
    // A shallow notch in the middle and rounded feather ends.
    double len = 0.66 * (1.0 - 0.09 * (1.0 - std::abs(x)) - 0.05 * x * x) *
                 (1.0 + 0.025 * std::pow(std::abs(std::cos(PI * x * 3.0)), 3.0));
    return TAIL_ROOT + across * (x * width) + along * (len * c) + up * (0.02 * (1.0 - x * x) * c);
  };
  tail.thickness = [](double, double c) { return 0.028 * (1.0 - 0.7 * c) + 0.004; };
  auto paint = [](const ShapePoint& p) {
    double x = 2.0 * p.u - 1.0;
    double feather = 0.86 + 0.14 * std::abs(std::sin(PI * x * 3.0));
    Color c = mix(BROWN, DARK_BROWN, smoothstep(0.1, 0.6, p.v));
    if (p.top < 0) c = mix(c, UNDERWING, 0.35);
    return scaled(c, feather);
  };
  b.add_panel(tail, paint, rigid(TAIL));
}

void add_wing(ShapeBuilder& b, double side, int bone) {
  const Vec3 root = Vec3(SHOULDER_L_POS.x * -side, SHOULDER_L_POS.y, SHOULDER_L_POS.z);
  const Vec3 out(side, 0, 0), back(0, 0, 1), up(0, 1, 0);
  Panel wing;
  wing.span_steps = 48;
  wing.chord_steps = 12;
  wing.under = 0.45;
  wing.up = up;
  auto chord = [](double s) {
    double c = 0.07 + 0.47 * std::pow(std::max(0.0, 1.0 - std::pow(s, 2.4)), 0.55);
    c *= 0.6 + 0.4 * smoothstep(0.0, 0.22, s);  // a rounded shoulder where the wing meets the body
    // Feather tips along the trailing edge.
    return c * (1.0 + 0.045 * std::pow(std::abs(std::cos(PI * s * 8.5)), 2.0));
  };
  wing.mid = [=](double s, double c) {
    double le = -0.06 + 0.08 * s + 0.22 * s * s;
    return root + out * (0.02 + 0.94 * s) + back * (le + chord(s) * c) + up * (0.05 * s * s + 0.035 * 4 * c * (1 - c));
  };
  wing.thickness = [](double s, double c) { return (0.045 * (1.0 - 0.75 * s) + 0.006) * std::sqrt(1.0 - 0.85 * c); };
  auto paint = [](const ShapePoint& p) {
    if (p.top < 0) return scaled(UNDERWING, 0.9 + 0.1 * std::abs(std::sin(PI * p.u * 8.5)) * smoothstep(0.4, 0.6, p.v));
    // Brown coverts, a pale bar, dark flight feathers with paler edges.
    Color c = mix(BROWN, DARK_BROWN, smoothstep(0.42, 0.58, p.v));
    double bar = smoothstep(0.36, 0.42, p.v) * (1.0 - smoothstep(0.46, 0.52, p.v)) * (1.0 - smoothstep(0.55, 0.8, p.u));
    c = mix(c, CREAM, bar * 0.9);
    double edge = 0.84 + 0.16 * std::abs(std::sin(PI * p.u * 8.5));
    return p.v > 0.5 ? scaled(c, edge) : c;
  };
  b.add_panel(wing, paint, rigid(bone));
}

AnimationTrack rotation_track(const std::string& bone, std::vector<double> times, std::vector<Quat> keys) {
  AnimationTrack t;
  t.bone = bone;
  t.path = TrackPath::Rotation;
  t.times = std::move(times);
  t.rotations = std::move(keys);
  return t;
}

AnimationTrack position_track(const std::string& bone, std::vector<double> times, std::vector<Vec3> keys) {
  AnimationTrack t;
  t.bone = bone;
  t.path = TrackPath::Position;
  t.times = std::move(times);
  t.vectors = std::move(keys);
  return t;
}

AnimationClip perched_clip(const RiggedModel& m) {
  AnimationClip clip;
  clip.name = "perched";
  clip.length = 3.0;
  clip.loop = true;
  // Wings folded against the flanks: the span runs back to the tail, the upper side faces out
  // and leans in a little toward the back, the leading edge low along the flank. The shoulder
  // drops to mid-flank so the folded wing covers it and tucks under the back feathers.
  for (double side : {-1.0, 1.0}) {
    const ModelBone& sh = m.bones[side < 0 ? SHOULDER_L : SHOULDER_R];
    const double in = -side;  // toward the middle
    // The folded wing's frame, turned into the shoulder's pose: the turn from the spread wing
    // to the folded one, applied to the shoulder's rest.
    const Vec3 span = Vec3(0.12 * in, 0.16, 1.0);
    const Quat fold = frame_along(span, Vec3(-0.9 * in, 0.42, 0.0)) * glm::inverse(spread_wing_frame(side));
    const Quat folded = fold * sh.rotation;
    const Quat shrug = glm::angleAxis(0.06, glm::normalize(span)) * folded;
    clip.tracks.push_back(rotation_track(sh.name, {0.0, 1.6, 1.75, 1.95, 3.0}, {folded, folded, shrug, folded, folded}));
    clip.tracks.push_back(position_track(sh.name, {0.0, 3.0}, {FOLDED_SHOULDER * Vec3(-side, 1, 1), FOLDED_SHOULDER * Vec3(-side, 1, 1)}));
    AnimationTrack narrow = position_track(sh.name, {0.0, 3.0}, {FOLDED_WING_SCALE, FOLDED_WING_SCALE});
    narrow.path = TrackPath::Scale;
    clip.tracks.push_back(narrow);
  }
  // Chest up, rising and falling with each breath. The neck is a bone of its own so the head
  // keeps its aim; it rides along with the chest.
  auto pitch = [](double a) { return glm::angleAxis(a, Vec3(1, 0, 0)); };
  const double breath = 0.025;
  clip.tracks.push_back(rotation_track("body", {0.0, 0.75, 1.5, 2.25, 3.0},
                                       {pitch(PERCHED_TILT), pitch(PERCHED_TILT + breath), pitch(PERCHED_TILT),
                                        pitch(PERCHED_TILT + breath), pitch(PERCHED_TILT)}));
  auto neck_at = [&](double tilt) { return pitch(tilt) * NECK_POS; };
  clip.tracks.push_back(position_track("neck", {0.0, 0.75, 1.5, 2.25, 3.0},
                                       {neck_at(PERCHED_TILT), neck_at(PERCHED_TILT + breath), neck_at(PERCHED_TILT),
                                        neck_at(PERCHED_TILT + breath), neck_at(PERCHED_TILT)}));
  // A tail flick.
  clip.tracks.push_back(rotation_track("tail", {0.0, 0.9, 1.0, 1.15, 1.35, 3.0},
                                       {pitch(0.0), pitch(0.0), pitch(-0.32), pitch(0.06), pitch(0.0), pitch(0.0)}));
  return clip;
}

}  // namespace

RiggedModel make_red_throated_bird() {
  RiggedModel m;
  m.mesh_name = "RedThroatedBird";
  const Vec3 head_pos = HEAD_CENTRE + Vec3(0, -0.06, 0.06);
  m.bones = {
      {"body", -1, Vec3(0.0), Quat(1, 0, 0, 0)},
      {"neck", -1, NECK_POS, Quat(1, 0, 0, 0)},
      {"head", NECK, head_pos - NECK_POS, Quat(1, 0, 0, 0)},
      {"shoulder.L", BODY, SHOULDER_L_POS, shoulder_rest(-1.0)},
      {"shoulder.R", BODY, Vec3(-SHOULDER_L_POS.x, SHOULDER_L_POS.y, SHOULDER_L_POS.z), shoulder_rest(1.0)},
      {"tail", BODY, TAIL_ROOT, Quat(1, 0, 0, 0)},
      {"feet", -1, Vec3(0.0), Quat(1, 0, 0, 0)},
  };

  ShapeBuilder plumage;
  add_body(plumage);
  add_head(plumage);
  add_tail(plumage);
  add_legs(plumage);
  Surface feathers = plumage.take();
  feathers.material = material(0.9, false);

  ShapeBuilder wings;
  add_wing(wings, -1.0, SHOULDER_L);
  add_wing(wings, 1.0, SHOULDER_R);
  Surface wing_surface = wings.take();
  wing_surface.material = material(0.85, true);

  ShapeBuilder glossy;
  add_beak(glossy);
  add_eyes(glossy);
  Surface glossy_surface = glossy.take();
  glossy_surface.material = material(0.25, false);

  m.surfaces = {std::move(feathers), std::move(wing_surface), std::move(glossy_surface)};
  m.clips = {perched_clip(m)};
  return m;
}

}  // namespace flink::birdmodel
