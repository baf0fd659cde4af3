// The arrow on the popup's back button.
#pragma once

namespace widgetutil {

// The back button's arrow and blank, pointing to the leading edge: "◀ " in
// left-to-right text, the mirrored "▶ " in right-to-left text.
inline const char* backArrow(bool rtl) { return rtl ? "\u25B6 " : "\u25C0 "; }

}  // namespace widgetutil
