/*
 * Builds the HUD's labels, bars and full-view overlays as children of a camera and refreshes them
 * once per frame from the bird, the match and the settings. The node tree holds the items; this
 * class keeps plain pointers to them and to the overlay materials, whose shader parameters it
 * rewrites each frame. The match and bird state is turned into text first, then shown either on
 * the camera or through a screen overlay. The flash, heartbeat and comfort effects stay on the
 * camera in both cases, with their strengths worked out by HudEffects.
 */
#include "app/hud.h"

#include "app/app_settings.h"
#include "app/hud_match_source.h"
#include "app/hud_text.h"
#include "engine/primitives.h"
#include "engine/screen_overlay.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "sim/match_director.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace flink {

namespace {

// Nothing here is depth tested, so these numbers decide what covers what. The full-view effects
// come after the text, board and bars, which use 10 to 12, and the hit vignette comes last.
constexpr int TEXT_ORDER = 10;
constexpr int BOARD_ORDER = 11;
constexpr int COMFORT_ORDER = 18;
constexpr int HEARTBEAT_ORDER = 19;
constexpr int VIGNETTE_ORDER = 20;
// Smallest width scale of a bar's fill. It keeps the fill's basis from collapsing to zero width,
// which could not be inverted.
constexpr double FILL_MIN = 0.001;

const Vec3 TEXT_POS(0.0, -0.18, -0.5);
const Vec3 BOARD_POS(0.0, 0.06, -0.6);
const Vec3 ENERGY_BAR_POS(0.0, -0.205, 0.0);
const Vec3 AURA_BAR_POS(0.0, -0.216, 0.0);
const Color BORDER_COLOR{0.9f, 0.9f, 0.9f, 1};
const Color TROUGH_COLOR{0.08f, 0.08f, 0.1f, 1};
const Color ENERGY_COLOR{0.35f, 0.9f, 0.4f, 1};
const Color AURA_COLOR{1.0f, 0.85f, 0.3f, 1};

Label3D* add_label(Node3D& parent, const char* name, const Vec3& pos, int font_size, int order) {
  auto* l = parent.emplace_child<Label3D>(name);
  l->set_position(pos);
  l->pixel_size = Hud::TEXT_PIXEL_SIZE;
  l->font_size = font_size;
  // Integer division: size 26 gets an outline of 6, size 40 one of 10.
  l->outline_size = font_size / 4;
  l->no_depth_test = true;
  l->render_priority = order;
  return l;
}

MeshInstance3D* add_quad(Node3D& parent, const char* name, double w, double h, double z, const Color& c, int order) {
  // Each quad gets its own material, so colour and draw order can differ between the layers of a
  // bar.
  auto mat = std::make_shared<Material>();
  mat->albedo = c;
  mat->unshaded = true;
  mat->no_depth_test = true;
  mat->cast_shadow = false;
  mat->render_priority = order;
  auto mesh = std::make_shared<Mesh>(make_quad_mesh(w, h));
  for (Surface& s : mesh->surfaces) s.material = mat;
  auto* mi = parent.emplace_child<MeshInstance3D>(name, mesh);
  mi->cast_shadow = false;
  mi->set_position(Vec3(0, 0, z));
  return mi;
}

Hud::Bar add_bar(Node3D& camera, const char* name, const Vec3& pos, const Color& fill) {
  Hud::Bar b;
  b.root = camera.emplace_child<Node3D>(name);
  b.root->set_position(pos);
  // The border is a larger quad behind the trough, not a frame: 0.1 + 2 * 0.0012 = 0.1024 m wide
  // and 0.0084 m high, so 1.2 mm shows on each side.
  const double bw = Hud::BAR_W + 2 * Hud::BAR_BORDER, bh = Hud::BAR_H + 2 * Hud::BAR_BORDER;
  b.border = add_quad(*b.root, "Border", bw, bh, Hud::BAR_Z, BORDER_COLOR, 10);
  // The camera looks along negative z, so adding 0.0004 brings each layer slightly nearer than the
  // one behind it, in step with the draw order.
  b.trough = add_quad(*b.root, "Trough", Hud::BAR_W, Hud::BAR_H, Hud::BAR_Z + 0.0004, TROUGH_COLOR, 11);
  b.fill = add_quad(*b.root, "Fill", Hud::BAR_W, Hud::BAR_H, Hud::BAR_Z + 0.0008, fill, 12);
  return b;
}

// A 2 x 2 quad whose shader spreads it over the whole view.
MeshInstance3D* add_overlay(Node3D& camera, const char* name, int order, Material*& mat_out) {
  auto mat = std::make_shared<Material>();
  mat->shader = "hit_vignette";
  mat->params["strength"] = 0.0;
  mat->no_depth_test = true;
  mat->cast_shadow = false;
  mat->transparency = Transparency::AlphaBlend;
  mat->cull = CullMode::Disabled;
  mat->render_priority = order;
  // The caller gets a raw pointer for later parameter changes. The mesh's surfaces share ownership
  // of the material, so the pointer is good only as long as that mesh lives.
  mat_out = mat.get();
  auto mesh = std::make_shared<Mesh>(make_quad_mesh(2.0, 2.0));
  for (Surface& s : mesh->surfaces) s.material = mat;
  auto* mi = camera.emplace_child<MeshInstance3D>(name, mesh);
  mi->cast_shadow = false;
  mi->set_position(Vec3(0, 0, -0.3));
  // Starts hidden; update() shows it once its effect reports itself visible.
  mi->set_visible(false);
  return mi;
}

}  // namespace

HudMeters hud_meters(const Bird& b) {
  HudMeters m;
  m.energy = b.energy;
  m.energy_max = b.config().energy_max;
  m.aura = b.aura;
  m.attacking = b.attacking;
  m.ko = b.ko;
  m.attack_energy_cost = b.config().attack_energy_cost;
  return m;
}

Hud::Hud(Node3D& camera) {
  _text = add_label(camera, "HudText", TEXT_POS, TEXT_FONT_SIZE, TEXT_ORDER);
  _board = add_label(camera, "ResultsBoard", BOARD_POS, BOARD_FONT_SIZE, BOARD_ORDER);
  _board->set_visible(false);
  // Rows start at one edge, so the padded columns line up as far as the font allows.
  _board->align = HAlign::Left;
  _energy = add_bar(camera, "EnergyBar", ENERGY_BAR_POS, ENERGY_COLOR);
  _aura = add_bar(camera, "AuraBar", AURA_BAR_POS, AURA_COLOR);
  // add_overlay() fills in the material pointer, so the parameters can be set only after it.
  _heartbeat = add_overlay(camera, "Heartbeat", HEARTBEAT_ORDER, _heartbeat_mat);
  _heartbeat_mat->params["tint"] = Vec3(0.55, 0.02, 0.06);
  _heartbeat_mat->params["inner"] = 0.75;
  _heartbeat_mat->params["outer"] = 1.35;
  _vignette = add_overlay(camera, "HitVignette", VIGNETTE_ORDER, _vignette_mat);
  // A dark ring that narrows the view: the eye sees less of the turning world at its edges.
  _comfort = add_overlay(camera, "ComfortVignette", COMFORT_ORDER, _comfort_mat);
  _comfort_mat->params["tint"] = Vec3(0.0, 0.0, 0.0);
  _comfort_mat->params["inner"] = 0.45;
  _comfort_mat->params["outer"] = 1.05;
}

// Removing a bar's root takes its border, trough and fill along. Every pointer is then cleared,
// because the nodes may be gone. update() uses these pointers unchecked and must not be called
// afterwards; a second remove() does nothing.
void Hud::remove() {
  Node* items[] = {_text, _board, _energy.root, _aura.root, _heartbeat, _vignette, _comfort};
  for (Node* n : items)
    if (n && n->parent()) n->parent()->remove_child(n);
  _text = _board = nullptr;
  _energy = _aura = Bar{};
  _heartbeat = _vignette = _comfort = nullptr;
  _heartbeat_mat = _vignette_mat = _comfort_mat = nullptr;
}

// Without a match the state is the sandbox one with no time left. The texts are built once and
// serve both the camera label and the screen overlay.
void Hud::update(double dt, const Bird& bird, const MatchSource* match, const AppSettings& s) {
  const int state = match ? match->match_state() : MATCH_SANDBOX;
  const double time_left = match ? match->match_time_left() : 0.0;

  const Vec3 p = bird.global_position();
  const std::string coords =
      s.debug_coords ? hud_coords_line(p.x, p.y, p.z, glm::length(bird.velocity())) : std::string();
  // A redialling client says so in place of the match line.
  std::string match_line = match ? match->connection_line() : std::string();
  if (match_line.empty()) match_line = hud_match_line(state, time_left);
  HudBirdStatus status = hud_bird_status(bird);
  // The bird knows nothing of the input device, so it is added before the mode text is made.
  status.device = device;
  const std::string mode = hud_mode_text(status);
  _text->text = hud_text(match_line, mode, coords);

  _update_bars(bird, s);

  const bool ended = state == static_cast<int>(MatchDirector::State::ENDED);
  _board->set_visible(ended && !_overlay);
  // The match pointer is used unchecked here: this relies on MATCH_SANDBOX differing from the
  // ENDED state, so that a null match never counts as ended.
  if (ended) _board->text = results_board_text(match->match_results(), time_left);

  if (_overlay) {
    _view.match_line = match_line;
    _view.mode_text = mode;
    _view.coords_line = coords;
    _view.bars = s.hud_bars;
    // The lower limit of 0.001 avoids a division by zero when the configured maximum is 0. The
    // fraction is not capped at 1 here.
    _view.energy = bird.energy / std::max(bird.config().energy_max, 0.001);
    _view.aura = bird.aura / std::max(bird.config().aura_max, 0.001);
    _view.results = ended;
    _view.time_left = time_left;
    // Rows are copied only while the match is over; at other times the old rows stay in the view
    // with its results flag off.
    if (ended) _view.rows = match->match_results();
    _text->set_visible(false);
    _show_bar(_energy, false, 0.0);
    _show_bar(_aura, false, 0.0);
    _overlay->items = hud_screen_items(_view);
  }

  const HudMeters m = hud_meters(bird);
  // For each effect the step comes before the reads, so the quad gets this frame's visibility and
  // strength and not the last one's.
  _effects.hit_feedback(m, s.fx_hit_flash);
  _effects.vignette_step(dt);
  _vignette->set_visible(_effects.vignette_visible());
  _vignette_mat->params["strength"] = _effects.vignette_strength();
  _effects.heartbeat_step(dt, m, s.fx_low_energy);
  _heartbeat->set_visible(_effects.heartbeat_visible());
  _heartbeat_mat->params["strength"] = _effects.heartbeat_strength();
  // Only falling counts: a vertical speed of -3 gives 3, a climb of 2 gives 0.
  const double descent = std::max(0.0, -bird.velocity().y);
  // The step runs every frame even when the vignette is switched off or play is on the desktop;
  // the last argument tells it which.
  _effects.comfort_step(dt, view_turn_rate, descent, s.comfort_vignette && device == HudDevice::HEADSET);
  _comfort->set_visible(_effects.comfort_visible());
  _comfort_mat->params["strength"] = _effects.comfort_strength();
}

void Hud::set_screen_overlay(ScreenOverlay* overlay) {
  _overlay = overlay;
  // The text label must be shown again here because update() only ever hides it. The bars and
  // board need no such step: update() sets their visibility on each call. The check on _text
  // allows this call after remove().
  if (!overlay && _text) _text->set_visible(true);
}

void Hud::on_hit_landed(double damage, const Bird& bird, double now) { _effects.landed_hit(damage, hud_meters(bird), now); }

void Hud::_update_bars(const Bird& b, const AppSettings& s) {
  if (!s.hud_bars || _overlay) {
    _show_bar(_energy, false, 0.0);
    _show_bar(_aura, false, 0.0);
    return;
  }
  _show_bar(_energy, true, b.energy / std::max(b.config().energy_max, 0.001));
  _show_bar(_aura, true, b.aura / std::max(b.config().aura_max, 0.001));
}

void Hud::_show_bar(const Bar& bar, bool on, double fraction) {
  bar.border->set_visible(on);
  bar.trough->set_visible(on);
  if (!on) {
    bar.fill->set_visible(false);
    return;
  }
  // Written so that a NaN reading shows an empty bar.
  const double f = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;
  // At or below 0.001 the fill is hidden, so an empty bar does not show a sliver from the minimum
  // width.
  bar.fill->set_visible(f > FILL_MIN);
  const double w = std::max(f, FILL_MIN);
  Transform t = bar.fill->transform();
  t.basis = Basis(Vec3(w, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1));
  // Only x changes; the z offset that keeps the fill in front of the trough is kept.
  t.origin.x = -BAR_W / 2 + BAR_W / 2 * f;
  bar.fill->set_transform(t);
}

}  // namespace flink
