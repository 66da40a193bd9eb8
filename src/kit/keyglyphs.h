#pragma once

#include <QString>

namespace kelvaro {

// Renders the key glyphs of a literal interface text for this platform: ⌘ as Ctrl, ⌥ as
// Alt, ⌃ as Super and ⇧ as Shift. A run of glyphs directly followed by a key becomes one
// combination in Qt's order ("⇧⌘Z" → "Ctrl+Shift+Z"); a glyph standing alone becomes its
// name ("按住 ⇧ 对齐方向" → "按住 Shift 对齐方向"). Text without glyphs is returned as is.
QString displayKeyText(const QString& text);

} // namespace kelvaro
