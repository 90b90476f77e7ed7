// The rig's presentation: the nodes set-up builds, the HUD's items and their layout, the bars,
// the results board, the match source the HUD reads, the landed-hit event, and the headset's
// comfort options (snap turning, the comfort vignette) through the rig.
#include "app/app_settings.h"
#include "app/hud.h"
#include "app/hud_match_source.h"
#include "app/player_rig.h"
#include "engine/visual_nodes.h"
#include "sim/flight_model.h"
#include "sim/match_director.h"
#include "sim/test_bird_world.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace flink {
namespace {

using namespace testing_bird;
using Bar = Hud::Bar;

// A bird, a camera and a HUD hung on that camera, without a rig. Nothing drives the HUD here, so a
// test calls update itself. The camera is declared before the HUD because the HUD's constructor
// takes it.
struct HudWorld : BareWorld {
  AppSettings s;
  Bird* bird = add_bird(Vec3(1, 2, 3));
  Camera3D* cam = tree.root()->emplace_child<Camera3D>("Cam");
  Hud hud{*cam};
  HudWorld() : BareWorld(false) {}
};

// A match whose state and time a test sets by hand. It starts as ended with 7.5 s left, and its
// empty results are what makes the board say that there are no players.
struct FixedMatch : MatchSource {
  int state = static_cast<int>(MatchDirector::State::ENDED);
  double left = 7.5;
  int match_state() const override { return state; }
  double match_time_left() const override { return left; }
  nlohmann::ordered_json match_results() const override { return nlohmann::ordered_json::array(); }
};

TEST(Hud, ItemsHangOnTheCameraWithoutDepthTestInTheirOrder) {
  HudWorld w;
  const Hud& h = w.hud;
  ASSERT_EQ(h.text()->parent(), w.cam);
  EXPECT_EQ(h.text()->position(), Vec3(0, -0.18, -0.5));
  EXPECT_EQ(h.results_board()->position(), Vec3(0, 0.06, -0.6));
  EXPECT_EQ(h.text()->pixel_size, 0.0005);
  EXPECT_TRUE(h.text()->no_depth_test && h.results_board()->no_depth_test);
  // Without a depth test, distance does not settle what covers what, so the render priority does:
  // the board at 11 is drawn over the text at 10.
  EXPECT_EQ(h.text()->render_priority, 10);
  EXPECT_EQ(h.results_board()->render_priority, 11);
  // The bars lie 0.011 apart and a border is 0.0084 high, which leaves a gap of 0.0026 between
  // them.
  EXPECT_EQ(h.energy_bar().root->position(), Vec3(0, -0.205, 0));
  EXPECT_EQ(h.aura_bar().root->position(), Vec3(0, -0.216, 0));
  struct Quad {
    MeshInstance3D* mi;
    double w, h, z;
    int order;
    Color color;
  };
  const Bar& e = h.energy_bar();
  // The border is 0.0024 larger than the trough in both directions, so it shows as a frame of
  // 0.0012 on each side. The layers come 0.0004 closer to the eye one after the other, and their
  // priorities 10, 11 and 12 rise in the same order.
  const Quad quads[] = {{e.border, 0.1024, 0.0084, -0.5, 10, {0.9f, 0.9f, 0.9f, 1}},
                        {e.trough, 0.1, 0.006, -0.4996, 11, {0.08f, 0.08f, 0.1f, 1}},
                        {e.fill, 0.1, 0.006, -0.4992, 12, {0.35f, 0.9f, 0.4f, 1}},
                        {h.aura_bar().fill, 0.1, 0.006, -0.4992, 12, {1.0f, 0.85f, 0.3f, 1}}};
  for (const Quad& q : quads) {
    const Aabb box = q.mi->mesh->aabb();
    EXPECT_NEAR(box.size.x, q.w, 1e-6) << q.mi->name();
    EXPECT_NEAR(box.size.y, q.h, 1e-6) << q.mi->name();
    EXPECT_NEAR(q.mi->position().z, q.z, 1e-12) << q.mi->name();
    const Material& m = *q.mi->mesh->surfaces[0].material;
    EXPECT_EQ(m.render_priority, q.order) << q.mi->name();
    EXPECT_EQ(m.albedo, q.color) << q.mi->name();
    EXPECT_TRUE(m.unshaded && m.no_depth_test && !m.cast_shadow && !q.mi->cast_shadow) << q.mi->name();
  }
  struct Overlay {
    MeshInstance3D* mi;
    int order;
  };
  // All three overlays use one shader and start hidden. Their priorities lie above those of the
  // text, board and bars, with the hit vignette last, so it is drawn over the other two. What sets
  // them apart is their parameters, such as the tint.
  for (const Overlay& o : {Overlay{h.comfort_vignette(), 18}, Overlay{h.heartbeat(), 19}, Overlay{h.vignette(), 20}}) {
    const Material& m = *o.mi->mesh->surfaces[0].material;
    EXPECT_EQ(m.shader, "hit_vignette");
    EXPECT_EQ(m.render_priority, o.order);
    EXPECT_NEAR(o.mi->mesh->aabb().size.x, 2.0, 1e-6);
    EXPECT_FALSE(o.mi->cast_shadow);
    EXPECT_FALSE(o.mi->visible());
  }
  const auto& hb = h.heartbeat()->mesh->surfaces[0].material->params;
  EXPECT_EQ(std::get<Vec3>(hb.at("tint")), Vec3(0.55, 0.02, 0.06));
  EXPECT_EQ(std::get<double>(hb.at("inner")), 0.75);
  EXPECT_EQ(std::get<double>(hb.at("outer")), 1.35);
  const auto& comfort = h.comfort_vignette()->mesh->surfaces[0].material->params;
  EXPECT_EQ(std::get<Vec3>(comfort.at("tint")), Vec3(0, 0, 0));
}

TEST(Hud, BarsFollowTheMetersAndTheSwitch) {
  HudWorld w;
  w.bird->energy = 50.0;
  w.bird->aura = 0.0;
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  const Bar& e = w.hud.energy_bar();
  EXPECT_TRUE(e.border->visible() && e.trough->visible() && e.fill->visible());
  // At 50 of 100 the fill is scaled to half its width of 0.1 about its centre. Moving the centre
  // by -0.025 keeps the left end at -0.05.
  EXPECT_NEAR(e.fill->position().x, -0.025, 1e-12);  // the left end stays put
  EXPECT_NEAR(e.fill->transform().basis[0].x, 0.5, 1e-12);
  const Bar& a = w.hud.aura_bar();
  EXPECT_TRUE(a.border->visible() && a.trough->visible());
  EXPECT_FALSE(a.fill->visible());  // empty: frame and trough only

  w.bird->energy = 250.0;  // over the maximum: a full bar
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  EXPECT_NEAR(e.fill->position().x, 0.0, 1e-12);
  EXPECT_NEAR(e.fill->transform().basis[0].x, 1.0, 1e-12);

  // The switch hides the whole bar, frame and trough included, unlike an empty meter, which hides
  // only the fill.
  w.s.hud_bars = false;
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  for (const Bar* b : {&e, &a}) EXPECT_FALSE(b->border->visible() || b->trough->visible() || b->fill->visible());
}

TEST(Hud, TextAndBoardFollowTheMatch) {
  HudWorld w;
  w.s.debug_coords = false;
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  EXPECT_EQ(w.hud.text()->text, "HOVER");  // sandbox: the mode text alone
  EXPECT_FALSE(w.hud.results_board()->visible());

  FixedMatch m;
  // Passing a source instead of null is what turns the match lines on. Seconds are rounded up, so
  // 7.5 left reads as 8 here and 4.2 reads as 5 in the countdown below, and a running clock does
  // not show 0 early.
  w.hud.update(1.0 / 60, *w.bird, &m, w.s);
  EXPECT_EQ(w.hud.text()->text, "MATCH OVER\nHOVER");
  EXPECT_TRUE(w.hud.results_board()->visible());
  EXPECT_EQ(w.hud.results_board()->text, "— FINAL —\n\n(no players)\n\nnext match in 8 s");

  m.state = static_cast<int>(MatchDirector::State::COUNTDOWN);
  m.left = 4.2;
  w.s.debug_coords = true;
  w.hud.update(1.0 / 60, *w.bird, &m, w.s);
  EXPECT_EQ(w.hud.text()->text, "GET READY — 5\nHOVER\nx 1.0  y 2.0  z 3.0   0.0 m/s");
  EXPECT_FALSE(w.hud.results_board()->visible());
}

TEST(Hud, OverlaysShowAfterAHitAndWhileEnergyIsLow) {
  HudWorld w;
  w.bird->energy = 80.0;
  LogCapture log;
  // The first update only records the energy as a reference. The drop from 80 to 20 in the second
  // is then reported as a hit of 60.
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  w.bird->energy = 20.0;
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  EXPECT_TRUE(log.has_line("[combat] TOOK a hit: -60.0 energy  (self: E 20 A 0)"));
  EXPECT_TRUE(w.hud.vignette()->visible());
  EXPECT_TRUE(w.hud.heartbeat()->visible());
  // Thirty frames are half a second, longer than the 0.3 s the hit vignette takes to fade. The
  // heartbeat depends on the energy level and not on time, so it ends only when the energy is
  // raised.
  for (int i = 0; i < 30; ++i) w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  EXPECT_FALSE(w.hud.vignette()->visible());
  w.bird->energy = 90.0;
  w.hud.update(1.0 / 60, *w.bird, nullptr, w.s);
  EXPECT_FALSE(w.hud.heartbeat()->visible());
}

// The rig is in the tree but not yet set up, because some tests have to change its fields before
// they call setup.
struct RigWorld : BareWorld {
  Bird* bird = add_bird(Vec3(0, 2, 3), 0.5);
  PlayerRig* rig = tree.root()->emplace_child<PlayerRig>();
};

TEST(PlayerRigPresentation, SetupBuildsTheDesktopViewOrTheHeadsetOne) {
  for (bool xr : {false, true}) {
    RigWorld w;
    w.rig->setup(w.bird, xr);
    ASSERT_NE(w.rig->chase_camera(), nullptr);
    ASSERT_NE(w.rig->xr_camera(), nullptr);
    EXPECT_NE(w.rig->xr_rig()->find_child("LeftHand"), nullptr);
    EXPECT_NE(w.rig->xr_rig()->find_child("RightHand"), nullptr);
    // Both cameras are built in either mode. Only the choice of the current one and the visibility
    // of the headset's rig differ, and the HUD hangs on whichever camera is active.
    EXPECT_EQ(w.rig->chase_camera()->current, !xr);
    EXPECT_EQ(w.rig->xr_camera()->current, xr);
    EXPECT_EQ(w.rig->xr_rig()->visible(), xr);
    EXPECT_EQ(w.rig->active_camera(), xr ? w.rig->xr_camera() : w.rig->chase_camera());
    ASSERT_NE(w.rig->hud(), nullptr);
    EXPECT_EQ(w.rig->hud()->text()->parent(), w.rig->active_camera());
    // The follow camera starts at the bird's own yaw of 0.5 and so does not have to swing round
    // first.
    EXPECT_DOUBLE_EQ(w.rig->follow_camera().view_yaw, 0.5);
    w.tree.step();
    EXPECT_FALSE(w.rig->hud()->text()->text.empty());
  }
}

// The program's settings for one test, put back afterwards.
struct GlobalSettings {
  // The copy is made before the test can write through the reference below, and the destructor
  // puts it back even when an assertion leaves the test early.
  AppSettings saved = AppSettings::global();
  AppSettings& s = AppSettings::global();
  ~GlobalSettings() { s = saved; }
};

// A bird spun by hand (the rig does not fly it) and dropping fast, with both comfort options on:
// in the headset the origin turns in 45 degree steps and the edges darken in the fast part,
// while on the desktop neither option does anything.
TEST(PlayerRigPresentation, HeadsetComfortSnapsTheOriginAndDarkensFastMotion) {
  GlobalSettings g;
  g.s.snap_turn_deg = 45;
  g.s.comfort_vignette = true;
  for (bool xr : {true, false}) {
    RigWorld w;
    w.rig->networked = true;
    w.rig->setup(w.bird, xr);
    std::set<long> origin_steps;
    bool darkened = false;
    // The bird turns for 60 frames, 3 radians or about 172 degrees in all, and then holds its
    // heading for 30 more.
    for (int i = 1; i <= 90; ++i) {
      // A second of turning at three radians per second, then half a second level.
      w.bird->set_basis(basis_from_yaw(0.5 + 3.0 * std::min(i, 60) / 60.0));
      w.tree.step();
      const double origin_yaw = FlightModel::get_yaw(w.rig->xr_rig()->global_transform().basis);
      // The turn since the start, in thousandths of a 45 degree step. At 90 degrees this gives
      // 2000, while an origin caught between steps, at 60 degrees say, gives 1333 and fails the
      // remainder check below.
      if (xr) origin_steps.insert(std::lround(rad_to_deg(wrap_angle(origin_yaw - 0.5)) / 45.0 * 1000.0));
      darkened = darkened || w.rig->hud()->comfort_vignette()->visible();
    }
    EXPECT_EQ(w.rig->hud()->comfort_vignette()->visible(), false) << "it opens again once the turn is over";
    if (!xr) {
      EXPECT_FALSE(darkened) << "the desktop has no comfort vignette";
      continue;
    }
    // Snapped: no turn for the eye, so only a dive darkens the view.
    EXPECT_FALSE(darkened);
    for (long k : origin_steps) EXPECT_EQ(k % 1000, 0) << "the origin stands on whole steps";
    // Whole steps alone would also hold for an origin that never turned, so at least three
    // different headings must have been seen.
    EXPECT_GE(origin_steps.size(), 3u);
  }
  // Smooth turning darkens the turn; a dive darkens it too.
  g.s.snap_turn_deg = 0;
  RigWorld w;
  w.rig->networked = true;
  w.rig->setup(w.bird, true);
  // Six radians per second for a third of a second. The vignette closes at 6 per second, so a
  // sixth of a second is enough to take it from open to full.
  for (int i = 1; i <= 20; ++i) {
    w.bird->set_basis(basis_from_yaw(0.5 + 6.0 * i / 60.0));
    w.tree.step();
  }
  EXPECT_TRUE(w.rig->hud()->comfort_vignette()->visible());
  EXPECT_GT(std::get<double>(w.rig->hud()->comfort_vignette()->mesh->surfaces[0].material->params.at("strength")), 0.9);
  // With the turn over it opens at 2 per second, so a full vignette is gone after half of these 60
  // frames.
  for (int i = 0; i < 60; ++i) w.tree.step();
  EXPECT_FALSE(w.rig->hud()->comfort_vignette()->visible());
  w.bird->set_velocity(Vec3(0, -12, 0));
  for (int i = 0; i < 10; ++i) {
    w.tree.step();
    // Set again after each step, so that the next frame sees the full dive whatever the step did
    // to the velocity.
    w.bird->set_velocity(Vec3(0, -12, 0));
  }
  EXPECT_TRUE(w.rig->hud()->comfort_vignette()->visible());
}

TEST(PlayerRigPresentation, MatchSourceAndLandedHits) {
  RigWorld w;
  w.rig->setup(w.bird, false);
  EXPECT_EQ(w.rig->match_source(), nullptr);
  MatchDirector d;
  d.enabled = false;
  w.rig->attach_match_director(&d);
  EXPECT_EQ(w.rig->match_source(), nullptr);  // a disabled director: sandbox
  EXPECT_TRUE(w.rig->match_inputs_live());
  d.enabled = true;
  d.state = MatchDirector::State::COUNTDOWN;
  d.time_left = 2.5;
  ASSERT_NE(w.rig->match_source(), nullptr);
  // The source hands out the state as a plain number, and COUNTDOWN is 1.
  EXPECT_EQ(w.rig->match_source()->match_state(), 1);
  EXPECT_EQ(w.rig->match_source()->match_time_left(), 2.5);
  EXPECT_FALSE(w.rig->match_inputs_live());
  auto client = std::make_unique<FixedMatch>();
  // Kept to compare identity, since ownership passes to the rig in the next call.
  const FixedMatch* c = client.get();
  w.rig->set_client_match_source(std::move(client));
  EXPECT_EQ(w.rig->match_source(), c);  // the client wins
  w.rig->attach_match_director(nullptr);
  EXPECT_FALSE(w.rig->match_inputs_live);

  double now = 5.0;
  // The clock is moved by hand. The second hit comes 0.1 s after the first, within the 0.2 s in
  // which landed hits share one report, so only one line is logged.
  w.rig->clock = [&] { return now; };
  w.bird->energy = 64.0;
  LogCapture log;
  w.bird->hit_landed.emit(18.2);
  now += 0.1;
  w.bird->hit_landed.emit(18.2);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[combat] landed a hit: 18 dmg  (self: E 64 A 0)"});
  // The rig goes first: the bird's event no longer reaches it.
  w.tree.root()->remove_child(w.rig).reset();
  // A full second on, so the silence that follows cannot come from the spacing between reports; it
  // shows that the rig's connection is gone.
  now += 1.0;
  w.bird->hit_landed.emit(5.0);
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace flink
