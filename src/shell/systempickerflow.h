#pragma once

#include "platform/geometry.h"

#include <QRect>
#include <QSize>

namespace kelvaro {

// Where a picture chosen in the system picker is shown in the overlay of a screen: centred in
// the screen's free area (the desktop's panels left out, inset by 16 points left and right and
// 20 top and bottom), as large as fits, smaller pictures enlarged. Screen and available
// geometry are global points; the frame is relative to the screen's top left.
Rect systemImageFrame(const QRect& screen, const QRect& available, QSize picturePixels);

} // namespace kelvaro
