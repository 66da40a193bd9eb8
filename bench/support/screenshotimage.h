#pragma once

#include <QImage>

namespace kelvaro::bench {

// A deterministic desktop screenshot: a gradient wallpaper, flat window chrome, sidebars and
// buttons, paragraphs of Latin and Chinese text, a dark code editor, a dock with shaded icons
// and one photo-like region with fine noise. Opaque, Format_ARGB32_Premultiplied. Needs a
// QGuiApplication for the fonts.
QImage screenshotLikeImage(int width = 5120, int height = 2880);

} // namespace kelvaro::bench
