// Flat items drawn over the finished desktop view: filled rectangles and text blocks on
// optional panels, placed in screen units that scale with the window. The owner rewrites
// `items` whenever what it shows changes; the renderer draws every visible overlay after the
// scene (headset eyes never show them), lower `layer` first, items in list order.
//
// Screen units: the view is UNITS_HIGH units tall at any size, so one unit is one pixel at
// 1280x720 and 1.5 pixels at 1920x1080; the width in units follows the window's shape.
#pragma once

#include "engine/mesh.h"
#include "engine/node.h"
#include "engine/visual_nodes.h"

#include <optional>
#include <string>
#include <vector>

namespace flink {

struct OverlayItem {
  enum class Kind { Rect, Text };
  Kind kind = Kind::Text;
  // Which point of the view the item hangs from: x and y each -1 (left, top), 0 (centre) or
  // 1 (right, bottom). The same point of the item sits there, moved by `offset`.
  int anchor_x = 0, anchor_y = 0;
  // The item's own point that sits there, when it differs from the anchor (a cell whose left
  // end sits at a column of a centred table: anchor 0, pivot -1).
  static constexpr int AS_ANCHOR = 2;
  int pivot_x = AS_ANCHOR, pivot_y = AS_ANCHOR;
  Vec2 offset{0.0, 0.0};  // units, y down
  // Names hang from this world point instead: the item's bottom centre sits where it shows,
  // moved by `offset`; an item behind the eye is not drawn.
  std::optional<Vec3> world;

  // Rect: its size in units.
  Vec2 size{0.0, 0.0};
  Color color{1, 1, 1, 1};  // the rectangle's fill or the text's colour

  // Text: lines split at "\n", drawn at `font_units` (the font's em size) with `align`
  // inside the block. A panel of `panel` colour (alpha 0: none) reaches `padding` units
  // beyond the block; `highlight_line` (0-based, -1 none) gets a band of `highlight`.
  std::string text;
  double font_units = 24.0;
  HAlign align = HAlign::Left;
  Color panel{0, 0, 0, 0};
  double padding = 0.0;
  int highlight_line = -1;
  Color highlight{0, 0, 0, 0};
  // The block is at least this wide (units), so panels of changing text keep their size.
  double min_width = 0.0;
  // A second column, its lines beside the text's and ending at the block's right edge
  // (values of a settings list); empty: none.
  std::string right_text;
  Color right_color{1, 1, 1, 1};
};

class ScreenOverlay : public Node {
 public:
  static constexpr double UNITS_HIGH = 720.0;

  explicit ScreenOverlay(std::string name = "ScreenOverlay") : Node(std::move(name)) { _draw_kind = DrawKind::ScreenOverlay; }
  std::vector<OverlayItem> items;
  int layer = 0;
  bool visible = true;

  // Pixels per unit for a view `height_px` tall.
  static double scale_for(int height_px) { return height_px / UNITS_HIGH; }
};

}  // namespace flink
