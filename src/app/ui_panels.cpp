/*
 * Builds OverlayItem values for the screen overlay: each function fills a fresh item from its
 * arguments and returns it, and drawing is left to whoever receives it.
 */
#include "app/ui_panels.h"

namespace flink::ui {

OverlayItem panel_text(const std::string& text, int anchor_x, int anchor_y, Vec2 offset, double font, Color color) {
  OverlayItem it = plain_text(text, anchor_x, anchor_y, offset, font, color);
  it.panel = PANEL;
  it.padding = PAD;
  return it;
}

OverlayItem plain_text(const std::string& text, int anchor_x, int anchor_y, Vec2 offset, double font, Color color) {
  OverlayItem it;
  it.kind = OverlayItem::Kind::Text;
  it.text = text;
  it.anchor_x = anchor_x;
  it.anchor_y = anchor_y;
  it.offset = offset;
  it.font_units = font;
  it.color = color;
  // Text aligns to the edge it is anchored to, so a longer string grows into the view: anchor_x 1
  // gives Right, -1 gives Left and 0 gives Center.
  it.align = anchor_x > 0 ? HAlign::Right : anchor_x < 0 ? HAlign::Left : HAlign::Center;
  return it;
}

OverlayItem rect(int anchor_x, int anchor_y, Vec2 offset, Vec2 size, Color color) {
  OverlayItem it;
  it.kind = OverlayItem::Kind::Rect;
  it.anchor_x = anchor_x;
  it.anchor_y = anchor_y;
  it.offset = offset;
  it.size = size;
  it.color = color;
  return it;
}

}  // namespace flink::ui
