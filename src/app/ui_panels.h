// The desktop's screen-space look: text on dark translucent panels, sized in screen units
// (one unit is a pixel at 1280x720). Main lines use MAIN_FONT, whose capital letters stand
// about 17.5 px tall at 720p and 26 px at 1080p; secondary lines SMALL_FONT (about 13 px at
// 720p). Light text on these panels keeps a contrast of well over 4.5:1 whatever lies behind.
#pragma once

#include "engine/screen_overlay.h"

#include <string>

namespace flink::ui {

inline constexpr double MAIN_FONT = 28.0;
inline constexpr double SMALL_FONT = 21.0;
inline constexpr double TITLE_FONT = 32.0;
inline constexpr double PAD = 10.0;
inline constexpr double MARGIN = 16.0;  // from the view's edges

inline constexpr Color PANEL{0.03f, 0.04f, 0.06f, 0.80f};
// Menus and boards cover more of the view: the scene shows through them less, so that a white
// fence or a bright sky behind a row does not break up its letters.
inline constexpr Color MENU_PANEL{0.03f, 0.04f, 0.06f, 0.93f};
inline constexpr Color TEXT{0.97f, 0.97f, 0.97f, 1.0f};
inline constexpr Color TEXT_DIM{0.80f, 0.84f, 0.88f, 1.0f};
inline constexpr Color ACCENT{1.0f, 0.86f, 0.35f, 1.0f};    // a warning or a prompt
inline constexpr Color HIGHLIGHT{0.12f, 0.24f, 0.46f, 0.95f};  // the cursor's row, your row

// A text block on a panel hanging from the view's anchor point.
OverlayItem panel_text(const std::string& text, int anchor_x, int anchor_y, Vec2 offset, double font = MAIN_FONT,
                       Color color = TEXT);
// Text without a panel (cells of a table on a panel drawn separately).
OverlayItem plain_text(const std::string& text, int anchor_x, int anchor_y, Vec2 offset, double font = SMALL_FONT,
                       Color color = TEXT);
OverlayItem rect(int anchor_x, int anchor_y, Vec2 offset, Vec2 size, Color color);

}  // namespace flink::ui
