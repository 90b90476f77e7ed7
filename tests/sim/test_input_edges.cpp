#include "sim/input_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace flink {
namespace {

// A frame's held buttons as text: 'l'/'r' grips, 'a' attack, 'm' mode, 'c' chirp.
BirdInputFrame held(const std::string& buttons) {
  BirdInputFrame f;
  for (char c : buttons) {
    if (c == 'l') f.grab_left = true;
    if (c == 'r') f.grab_right = true;
    if (c == 'a') f.attack = true;
    if (c == 'm') f.mode_held = true;
    if (c == 'c') f.chirp_held = true;
  }
  return f;
}

// The derived fields as text: 'g' grab, 'G' grab_pressed, 'A' attack_pressed, 'M' mode_toggle,
// 'C' chirp.
std::string derived(const BirdInputFrame& f) {
  std::string s;
  if (f.grab) s += 'g';
  if (f.grab_pressed) s += 'G';
  if (f.attack_pressed) s += 'A';
  if (f.mode_toggle) s += 'M';
  if (f.chirp) s += 'C';
  return s;
}

TEST(InputEdges, SequencesThroughOneDetector) {
  const struct {
    const char* what;
    std::vector<std::string> frames;
    std::vector<std::string> expected;
  } cases[] = {
      {"held attack edges once", {"a", "a", "a"}, {"A", "", ""}},
      {"release and press again", {"a", "", "a"}, {"A", "", "A"}},
      {"second grip adds no edge", {"l", "lr", "r", ""}, {"gG", "g", "g", ""}},
      {"either grip presses", {"r", "", "l"}, {"gG", "", "gG"}},
      {"all buttons at once", {"lamc", "lamc"}, {"gGAMC", "g"}},
      {"neutral frames clear memory", {"m", "", "", "m"}, {"M", "", "", "M"}},
      {"buttons are independent", {"a", "ac", "c", "mc"}, {"A", "C", "", "M"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputEdges edges;
    ASSERT_EQ(c.frames.size(), c.expected.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      BirdInputFrame f = held(c.frames[i]);
      edges.apply(f);
      EXPECT_EQ(derived(f), c.expected[i]) << "frame " << i;
    }
  }
}

TEST(InputEdges, OverwritesStaleDerivedFields) {
  // A replayed or decoded frame may carry derived values; the detector decides them afresh.
  InputEdges edges;
  BirdInputFrame f;
  f.grab = f.grab_pressed = f.attack_pressed = f.mode_toggle = f.chirp = true;
  edges.apply(f);
  EXPECT_EQ(derived(f), "");
}

TEST(BirdInputFrame, ClampSticks) {
  const struct { double in, out; } cases[] = {
      {-128.0 / 127.0, -1.0}, {1.5, 1.0}, {-1.0, -1.0}, {0.25, 0.25}, {NAN, 0.0}, {INFINITY, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    BirdInputFrame f;
    f.left = Vec2(c.in, c.in);
    f.right = Vec2(c.in, c.in);
    f.head_yaw = 5.0;
    f.clamp_sticks();
    EXPECT_EQ(f.left, Vec2(c.out, c.out));
    EXPECT_EQ(f.right, Vec2(c.out, c.out));
    EXPECT_EQ(f.head_yaw, 5.0);  // only the sticks
  }
}

}  // namespace
}  // namespace flink
