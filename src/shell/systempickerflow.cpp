#include "shell/systempickerflow.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

Rect systemImageFrame(const QRect& screen, const QRect& available, QSize picturePixels)
{
    const Rect area =
        Rect(available.x() - screen.x(), available.y() - screen.y(), available.width(), available.height())
            .insetBy(16, 20);
    double s = std::min(area.width() / picturePixels.width(), area.height() / picturePixels.height());
    // An empty picture divides by zero: it is shown at no size.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    const double width = picturePixels.width() * s;
    const double height = picturePixels.height() * s;
    return Rect(area.midX() - width / 2, area.midY() - height / 2, width, height);
}

} // namespace kelvaro
