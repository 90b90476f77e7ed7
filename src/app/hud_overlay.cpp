/*
 * Lays out the HUD as a flat list of overlay items, where later items lie over earlier ones, so
 * the order of the push_backs matters. hud_screen_items places name tags first, then the edge
 * panels and bars, and last the results or scoreboard table from results_table_items. Anchors of
 * -1, 0 and 1 pick the left or top, the middle, and the right or bottom; offsets grow rightward
 * and downward, so items at the bottom use negative y. Nothing is kept between calls.
 */
#include "app/hud_overlay.h"

#include "app/hud_text.h"
#include "app/lobby_menu_text.h"
#include "app/ui_panels.h"
#include "core/log.h"
#include "sim/match_scoring.h"

#include <algorithm>

namespace flink {

namespace {

constexpr double BAR_W = 240.0, BAR_H = 14.0;
constexpr double BAR_LABEL_W = 96.0;

const Color ENERGY_FILL{0.35f, 0.9f, 0.4f, 1};
const Color AURA_FILL{1.0f, 0.85f, 0.3f, 1};
const Color TROUGH{0.22f, 0.22f, 0.27f, 1};

double clamp01(double f) { return f > 0.0 ? std::min(f, 1.0) : 0.0; }  // NaN reads empty

// A labelled bar in the lower left, `row` 0 the lowest.
void add_bar(std::vector<OverlayItem>& out, const char* label, double fraction, const Color& fill, int row) {
  // Each row sits 32 units above the one before; the panel that hud_screen_items draws behind the
  // bars uses the same 32, so change them together.
  const double y = -ui::MARGIN - ui::PAD - row * 32.0;
  OverlayItem l = ui::plain_text(label, -1, 1, Vec2(ui::MARGIN + ui::PAD, y + 4.0), ui::SMALL_FONT, ui::TEXT);
  out.push_back(l);
  const double x = ui::MARGIN + ui::PAD + BAR_LABEL_W;
  // The trough goes in first at full width and the fill covers it from the left: a fraction of 0.5
  // fills 120 of the 240 units.
  out.push_back(ui::rect(-1, 1, Vec2(x, y - 4.0), Vec2(BAR_W, BAR_H), TROUGH));
  const double f = clamp01(fraction);
  if (f > 0.001) out.push_back(ui::rect(-1, 1, Vec2(x, y - 4.0), Vec2(BAR_W * f, BAR_H), fill));
}

struct Column {
  const char* heading;
  double right;  // the column's right end (left end for the name), units from the table's left
  bool left_aligned;
};
// The order here must match the `cells` array in results_table_items, which is indexed by this
// table's length: a heading added without its cell would read past the end of that array.
constexpr Column COLUMNS[] = {{"#", 30, false},      {"Name", 50, true},     {"Score", 330, false},
                              {"Damage", 440, false}, {"Fed", 530, false},    {"Feeder s", 640, false},
                              {"Unc. s", 740, false}, {"KOs", 810, false},    {"Bugs", 880, false}};
// Must stay wider than the last column's right end, 880, or its figures would leave the panel.
constexpr double TABLE_W = 900.0;
constexpr double ROW_H = 30.0;

}  // namespace

std::vector<OverlayItem> results_table_items(const std::string& title, const nlohmann::ordered_json& rows, int own_id,
                                             const std::string& footer) {
  std::vector<OverlayItem> out;
  // Anything but an array counts as no rows, and the table then shows its placeholder line.
  const size_t n = rows.is_array() ? rows.size() : 0;
  // At least one row's height is reserved, which leaves room for "(no players)".
  const double body = std::max<size_t>(n, 1) * ROW_H;
  const double h = 48.0 + ROW_H + body + 44.0;  // title, headings, rows, footer
  // Offsets are taken from the middle of the view, so the top edge lies at minus half the height.
  // Three rows give 48 + 30 + 90 + 44 = 212 and a top of -106.
  const double top = -h / 2;
  out.push_back(ui::rect(0, 0, Vec2(0, 0), Vec2(TABLE_W + 2 * ui::PAD, h + 2 * ui::PAD), ui::MENU_PANEL));
  OverlayItem t = ui::plain_text(title, 0, 0, Vec2(0, top + 4.0), ui::MAIN_FONT, ui::TEXT);
  t.pivot_y = -1;
  out.push_back(t);
  auto cell = [&](const std::string& text, const Column& c, double y, const Color& colour) {
    // Columns are measured from the table's left edge, the item from its centre: Score at 330
    // lands at -120. The pivot then makes the text end there, or start there for the name.
    OverlayItem it = ui::plain_text(text, 0, 0, Vec2(-TABLE_W / 2 + c.right, y), ui::SMALL_FONT, colour);
    it.pivot_x = c.left_aligned ? -1 : 1;
    it.pivot_y = -1;
    it.align = c.left_aligned ? HAlign::Left : HAlign::Right;
    out.push_back(it);
  };
  const double head_y = top + 48.0;
  for (const Column& c : COLUMNS) cell(c.heading, c, head_y, ui::TEXT_DIM);
  double y = head_y + ROW_H;
  if (n == 0) {
    OverlayItem none = ui::plain_text("(no players)", 0, 0, Vec2(0, y), ui::SMALL_FONT, ui::TEXT);
    none.pivot_y = -1;
    out.push_back(none);
  }
  int place = 1;
  // The place is the row's position in the array, so rows must arrive ranked; equal scores still
  // get different places.
  for (size_t i = 0; i < n; ++i, ++place, y += ROW_H) {
    const nlohmann::ordered_json& r = rows[i];
    std::string name = "?";
    double score = 0.0;
    // A row without a numeric id keeps -1 and so does not match the default own_id of 0.
    long long id = -1;
    nlohmann::ordered_json stats = nlohmann::ordered_json::object();
    if (r.is_object()) {
      // Each field's type is checked before get, which throws on a mismatch; a missing or odd
      // field just keeps its default.
      if (auto it = r.find("name"); it != r.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = r.find("score"); it != r.end() && it->is_number()) score = it->get<double>();
      if (auto it = r.find("id"); it != r.end() && it->is_number()) id = it->get<long long>();
      if (auto it = r.find("stats"); it != r.end() && it->is_object()) stats = *it;
    }
    const bool mine = id == own_id;
    if (mine) {
      // Pushed before the row's cells so that the text lies over the band.
      OverlayItem band = ui::rect(0, 0, Vec2(0, y - 3.0), Vec2(TABLE_W, ROW_H), ui::HIGHLIGHT);
      band.pivot_y = -1;
      out.push_back(band);
      // A row already named "you" would otherwise read "you  (you)".
      if (name != "you") name += "  (you)";
    }
    const std::string cells[] = {strfmt("%d", place),
                                 single_line(name),
                                 strfmt("%.0f", score),
                                 strfmt("%.0f", stat_real(stats, "damage_dealt")),
                                 strfmt("%.0f", stat_real(stats, "fed")),
                                 strfmt("%.0f", stat_real(stats, "feeder_s")),
                                 strfmt("%.0f", stat_real(stats, "uncontested_feeder_s")),
                                 strfmt("%lld", stat_whole(stats, "kos_dealt")),
                                 strfmt("%lld", stat_whole(stats, "bugs"))};
    for (size_t c = 0; c < std::size(COLUMNS); ++c) cell(cells[c], COLUMNS[c], y, ui::TEXT);
  }
  // -top is the lower edge, and a pivot of 1 rests the text's bottom 4 units above it.
  OverlayItem f = ui::plain_text(footer, 0, 0, Vec2(0, -top - 4.0), ui::SMALL_FONT, ui::TEXT_DIM);
  f.pivot_y = 1;
  out.push_back(f);
  return out;
}

std::vector<OverlayItem> hud_screen_items(const HudScreenView& v) {
  std::vector<OverlayItem> out;
  // Names first: every panel of the HUD lies over them; nearer names over farther ones.
  std::vector<NameTag> tags = v.tags;
  // Rising alpha puts the nearest tag last, on top. The stable sort keeps tags of equal strength
  // in their given order, so they do not swap between frames.
  std::stable_sort(tags.begin(), tags.end(), [](const NameTag& a, const NameTag& b) { return a.alpha < b.alpha; });
  for (const NameTag& t : tags) {
    const float a = static_cast<float>(clamp01(t.alpha));
    if (a < 0.02f) continue;
    OverlayItem it = ui::panel_text(t.text, 0, 0, Vec2(0, -6.0), ui::SMALL_FONT, ui::TEXT);
    it.world = t.position;
    it.padding = 5.0;
    // The text takes the tag's alpha outright, while the panel's own is scaled by it, so the panel
    // keeps its translucency relative to the text.
    it.color.a = a;
    it.panel.a *= a;
    out.push_back(it);
  }
  double top = ui::MARGIN;
  if (!v.match_line.empty()) {
    out.push_back(ui::panel_text(v.match_line, 0, -1, Vec2(0, top)));
    top += ui::MAIN_FONT * 1.2 + 2 * ui::PAD + 6.0;
  }
  if (!v.status_line.empty())
    out.push_back(ui::panel_text(v.status_line, -1, -1, Vec2(ui::MARGIN, ui::MARGIN), ui::SMALL_FONT, ui::TEXT_DIM));
  // The knock-out feed, upper right.
  double fy = ui::MARGIN;
  for (const std::string& line : v.feed) {
    out.push_back(ui::panel_text(line, 1, -1, Vec2(-ui::MARGIN, fy), ui::SMALL_FONT, ui::TEXT));
    // The step allows for one line of text, its padding and a gap; a line break inside an entry
    // would run into the next one.
    fy += ui::SMALL_FONT * 1.2 + 2 * ui::PAD + 4.0;
  }

  // State and prompts near the bottom, the state lowest.
  double bottom = -ui::MARGIN - 24.0;
  out.push_back(ui::panel_text(v.mode_text, 0, 1, Vec2(0, bottom)));
  bottom -= ui::MAIN_FONT * 1.2 + 2 * ui::PAD + 8.0;
  // Stacking runs upward from the mode text, so the hints are taken in reverse to read in their
  // given order from the top.
  for (auto it = v.hints.rbegin(); it != v.hints.rend(); ++it) {
    out.push_back(ui::panel_text(*it, 0, 1, Vec2(0, bottom), ui::SMALL_FONT, ui::ACCENT));
    bottom -= ui::SMALL_FONT * 1.2 + 2 * ui::PAD + 6.0;
  }

  if (v.bars) {
    // One panel behind both bars and their labels.
    out.push_back(ui::rect(-1, 1, Vec2(ui::MARGIN, -ui::MARGIN),
                           Vec2(BAR_LABEL_W + BAR_W + 2 * ui::PAD, 2 * 32.0 + 2 * ui::PAD - 10.0), ui::PANEL));
    add_bar(out, "AURA", v.aura, AURA_FILL, 0);
    add_bar(out, "ENERGY", v.energy, ENERGY_FILL, 1);
  }
  if (!v.coords_line.empty())
    out.push_back(ui::panel_text(v.coords_line, 1, 1, Vec2(-ui::MARGIN, -ui::MARGIN), ui::SMALL_FONT, ui::TEXT_DIM));

  // Both tables draw from the same rows, and the final board wins when both flags are set. Coming
  // last, the table covers whatever lies beneath it.
  if (v.results) {
    const std::vector<OverlayItem> t = results_table_items(
        "— FINAL —", v.rows, v.own_id, strfmt("next match in %d s", whole_seconds_up(v.time_left)));
    out.insert(out.end(), t.begin(), t.end());
  } else if (v.scoreboard) {
    const std::vector<OverlayItem> t = results_table_items("SCOREBOARD", v.rows, v.own_id, v.match_line);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

}  // namespace flink
