// Perching: the search, validation of a given point, occupancy, latching and releases.
#include "test_bird_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using namespace testing_bird;

const Vec3 SIT(0.0, 0.05, 0.0);

struct PerchEvents {
  std::vector<bool> seen;
  explicit PerchEvents(Bird* b) {
    b->perched_changed.connect([this](bool on) { seen.push_back(on); });
  }
};

TEST(BirdPerch, OneGripNearABranchPerchesOnItsSeatAndLettingGoReleases) {
  YardWorld w;
  Bird* b = w.add_bird(w.branch + Vec3(0, 0.02, 0));
  b->set_velocity(Vec3(3, -2, 1));  // any approach speed stops dead
  PerchEvents ev(b);
  Pilot p(b);
  BirdInputFrame f = grips(true, false);
  p.edges.apply(f);
  b->apply_input(f, DT);
  EXPECT_TRUE(b->perched);
  EXPECT_FALSE(b->perch_latched());
  EXPECT_EQ(b->velocity(), Vec3(0.0));
  EXPECT_LT(glm::distance(b->position(), w.branch + SIT), 0.005);
  EXPECT_EQ(f.perch_point, w.branch);  // written for the server
  EXPECT_EQ(FlightModel::get_yaw(b->basis()), 0.0);

  const double e = b->energy;
  p.tick(grips(true, false));  // holding keeps it
  EXPECT_TRUE(b->perched);
  EXPECT_DOUBLE_EQ(b->energy, e);  // no drain while perched
  p.tick();
  EXPECT_FALSE(b->perched);
  EXPECT_EQ(ev.seen, (std::vector<bool>{true, false}));
}

TEST(BirdPerch, LatchTurnUnlatchAndRearm) {
  YardWorld w;
  Bird* b = w.add_bird(w.branch + Vec3(0, 0.02, 0));
  Pilot p(b);
  p.tick(grips(true, true));
  ASSERT_TRUE(b->perched);
  ASSERT_TRUE(b->perch_latched());
  const Vec3 seat = b->position();

  // Forty ticks of full sideways sticks without any grip: still seated, turning in full.
  const double yaw0 = FlightModel::get_yaw(b->basis());
  p.tick(sticks(1, 0, 1, 0));
  EXPECT_NEAR(wrap_angle(FlightModel::get_yaw(b->basis()) - yaw0), -deg_to_rad(800.0) * DT, 1e-9);
  p.ticks(39, sticks(-1, 0, -1, 0));
  EXPECT_TRUE(b->perched);
  EXPECT_EQ(b->position(), seat);
  EXPECT_EQ(b->velocity(), Vec3(0.0));

  // A single grip press unlatches; the grip held on does not perch again.
  p.tick(grips(true, false));
  EXPECT_FALSE(b->perched);
  EXPECT_FALSE(b->regrab_armed());
  for (int i = 0; i < 5; ++i) {
    p.tick(grips(true, false));
    EXPECT_FALSE(b->perched) << i;
  }
  p.tick();
  EXPECT_TRUE(b->regrab_armed());
  p.tick(grips(false, true));
  EXPECT_TRUE(b->perched);
  EXPECT_FALSE(b->perch_latched());
  p.tick(grips(true, true));
  EXPECT_TRUE(b->perch_latched());

  // Latched, a full climb lets go; just under the release climb does not.
  p.tick(sticks(0, 0.89, 0, 0));
  EXPECT_TRUE(b->perched);
  p.tick(sticks(0, 1.0, 0, 0));
  EXPECT_FALSE(b->perched);
  EXPECT_FALSE(b->perch_latched());
}

TEST(BirdPerch, ATakenSeatIsNotShared) {
  YardWorld w;
  Bird* rival = w.add_bird(w.branch + Vec3(0, 0.02, 0));
  Pilot(rival).tick(grips(true, true));
  ASSERT_TRUE(rival->perched);
  const Vec3 seat = w.branch + SIT;
  // Searching: the taken seat is passed over (another marker in reach may serve).
  Bird* b = w.add_bird(w.branch + Vec3(0, 0.08, 0));
  Pilot(b).tick(grips(true, false));
  EXPECT_TRUE(!b->perched || glm::distance(b->position(), seat) > 0.15);
  // Named in the frame (a server validating a client's point): refused outright.
  Bird* c = w.add_bird(w.branch + Vec3(0, 0.08, 0));
  BirdInputFrame f = grips(true, false);
  f.perch_point = w.branch;
  Pilot(c).tick(f);
  EXPECT_FALSE(c->perched);
}

// The first of `candidates` (offsets from `base`) with no perch marker within `clear`.
Vec3 clear_of_markers(YardWorld& w, const Vec3& base, const std::vector<Vec3>& candidates, double clear) {
  const std::vector<Vec3> perches = marker_points(w.tree, "perch");
  for (const Vec3& c : candidates) {
    bool ok = true;
    for (const Vec3& m : perches) ok = ok && glm::distance(m, base + c) > clear;
    if (ok) return base + c;
  }
  ADD_FAILURE() << "no point clear of markers";
  return base;
}

TEST(BirdPerch, GivenPointsAreValidatedNotSearched) {
  struct Case {
    const char* what;
    Vec3 point;
    bool perches;
  };
  // Offsets from the branch marker; the last one is replaced by a point within reach of the
  // bird but clear of every marker.
  const Case cases[] = {
      {"0.6 m away, a free marker in reach", Vec3(0.6, 0, 0), false},
      {"within 0.12 m of a marker", Vec3(0.06, 0, 0), true},
      {"clear of every marker, within reach", Vec3(0.0), false},
  };
  for (const Case& cs : cases) {
    YardWorld w;
    Case c = cs;
    c.point = w.branch + cs.point;
    if (cs.point == Vec3(0.0))
      c.point = clear_of_markers(w, w.branch, {{0, 0.45, 0}, {0.3, 0.3, 0}, {-0.3, 0.3, 0}, {0, 0.3, 0.3}, {0, 0.3, -0.3}},
                                 0.13);
    Bird* b = w.add_bird(w.branch + Vec3(0, 0.02, 0));
    Pilot p(b);
    BirdInputFrame f = grips(true, false);
    f.perch_point = c.point;
    p.edges.apply(f);
    b->apply_input(f, DT);
    EXPECT_EQ(b->perched, c.perches) << c.what;
    EXPECT_EQ(f.perch_point, c.point) << c.what;
    if (c.perches) {
      EXPECT_EQ(b->position(), c.point + SIT) << c.what;
    }
  }

  // A ground point is taken when the floor condition holds.
  const Vec3 near_ground(2.0, 0.0, -2.0);
  YardWorld w;
  Bird* b = w.add_bird(near_ground + Vec3(0, 0.3, 0));
  BirdInputFrame f = grips(true, false);
  f.perch_point = near_ground;
  Pilot p(b);
  p.tick(f);
  EXPECT_TRUE(b->perched);
  EXPECT_EQ(b->position(), near_ground + SIT);
}

TEST(BirdPerch, TheGroundIsGrippedUnlessTheLastContactWasAWall) {
  YardWorld w;
  // Low over open ground: the search falls through to the ground point.
  Bird* a = w.add_bird(Vec3(2, 0.25, -2));
  BirdInputFrame f = grips(true, false);
  Pilot pa(a);
  pa.edges.apply(f);
  a->apply_input(f, DT);
  ASSERT_TRUE(a->perched);
  EXPECT_EQ(f.perch_point, Vec3(2, 0, -2));
  EXPECT_EQ(a->position(), Vec3(2, 0.05, -2));

  // Too high for the ground.
  Bird* high = w.add_bird(Vec3(-2, 0.31, 2));
  Pilot(high).tick(grips(true, false));
  EXPECT_FALSE(high->perched);

  // Flown into the yard's wall at 0.25 m: no grip on the ground until a tick without contact.
  Bird* b = w.add_bird(Vec3(21.0 - Bird::COLLISION_RADIUS - 0.05, 0.25, 0.0), -PI / 2);
  Pilot p(b);
  for (int i = 0; i < 40 && !b->prev_hit(); ++i) p.tick(sticks(0, 0, 0, 1));
  ASSERT_TRUE(b->prev_hit());
  ASSERT_LE(b->prev_contact_ny(), 0.7);
  p.tick(grips(true, false));
  EXPECT_FALSE(b->perched);
  EXPECT_FALSE(b->prev_hit());
  p.tick(grips(true, false));
  EXPECT_TRUE(b->perched);
  EXPECT_NEAR(b->position().y, 0.05, 1e-12);
}

TEST(BirdPerch, TheNearestFreeMarkerWinsAndTiesGoToTheFirstListed) {
  BareWorld w;
  const Vec3 base(-3.0, 2.0, 3.0);
  Node3D* first = add_marker(w.world, base + Vec3(0.1, 0, 0), {"perch"});
  add_marker(w.world, base + Vec3(-0.1, 0, 0), {"perch"});  // same distance, listed later
  add_marker(w.world, base + Vec3(0, 0, 0.2), {"perch"});   // farther
  Bird* b = w.add_bird(base);
  Pilot(b).tick(grips(true, false));
  ASSERT_TRUE(b->perched);
  EXPECT_EQ(b->position(), first->position() + SIT);
}

TEST(BirdPerch, MarkersThatComeAndGoAreSeen) {
  BareWorld w;
  const Vec3 spot(-3.0, 2.0, -3.0);
  Bird* b = w.add_bird(spot + Vec3(0, 0.1, 0));
  Pilot p(b);
  p.tick(grips(true, false));
  ASSERT_FALSE(b->perched);
  Node3D* m = add_marker(w.world, spot, {"perch"});
  p.tick(grips(true, false));
  ASSERT_TRUE(b->perched);
  p.tick();
  b->set_position(spot + Vec3(0, 0.1, 0));
  w.world->remove_child(m).reset();
  p.tick(grips(true, false));
  EXPECT_FALSE(b->perched);
}

}  // namespace
}  // namespace flink
