#pragma once

#include <QFont>

namespace kelvaro::overlaystyle {

// The fonts the overlays draw their pills, badges and cards with. Sizes are in points, which
// are Qt's logical pixels.
QFont interfaceFont(double size, QFont::Weight weight);
QFont monospacedFont(double size, QFont::Weight weight);

} // namespace kelvaro::overlaystyle
