#pragma once

#include <QImage>

namespace kelvaro::bench {

// A deterministic desktop screenshot: a gradient wallpaper, flat window chrome, sidebars and
// buttons, paragraphs of Latin and Chinese text, a dark code editor, a dock with shaded icons
// and one photo-like region with fine noise. Opaque, Format_ARGB32_Premultiplied. Needs a
// QGuiApplication for the fonts.
QImage screenshotLikeImage(int width = 5120, int height = 2880);

// A busy desktop: a photographic wallpaper (smooth colour fields with fine detail and the slight
// grain of a decoded JPEG) under a panel, a taskbar and a few opaque windows holding text, lists,
// lines and flat areas (a file manager, a web page, a terminal, a settings dialog). Opaque,
// Format_ARGB32_Premultiplied. Needs a QGuiApplication for the fonts.
QImage busyDesktopImage(int width = 3840, int height = 2160);

} // namespace kelvaro::bench
