#pragma once

#include "platform/geometry.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <optional>

namespace kelvaro {

class IconContextMenuArea;

// Where a new pin goes and how large it is.
struct PinPlacement {
    // The area pins are placed in when no screen is known.
    static constexpr QSize fallbackArea{900, 700};
    static constexpr QSize minimumShown{120, 65};
    static constexpr QSize minimumContent{90, 55};
    // Pins after the first step this far left and down, and start over after `cascadeLength`.
    static constexpr int cascadeStep = 20;
    static constexpr int cascadeLength = 7;

    // The points per image pixel: the image fits in 55% of the area's height (at most 460) and
    // 48% of its width (at most 530), whichever is tighter. An image without pixels, or an area
    // without size, gives 0.
    static double scale(QSize imagePixels, const Rect& visible);
    // The content rectangle, in global points (top-left origin), of a pin of the image in the
    // visible area `visible` (none: the fallback area at the origin) while `openPins` are open:
    // the image at `scale` and at least the minimum, 24 points from the right and 64 from the
    // top of the area, moved left and down by the cascade offset.
    static Rect frame(QSize imagePixels, std::optional<Rect> visible, int openPins);
};

// A picture pinned above other windows: a small titled window with a close button that shows
// the picture scaled to the window, keeps the picture's proportions when resized, can be
// dragged anywhere on it, and stays above other windows on every desktop. Clicking it never
// activates the program. A context menu sets its opacity. It deletes itself when closed.
class PinPanel : public QWidget {
    Q_OBJECT
public:
    PinPanel(const QImage& image, const Rect& contentRect);

    const QImage& image() const { return image_; }
    // The width : height the window keeps when resized.
    QSize aspect() const { return aspect_; }
    IconContextMenuArea* contextMenuArea() const { return menuArea_; }

    // The size a resize from `previous` to `proposed` ends at: the side that moved further
    // decides, the other follows the panel's proportions, and neither is below the minimum.
    QSize constrained(QSize proposed, QSize previous) const;

    // Showing also asks the window manager for the proportions and the place above other
    // windows on every desktop.
    void setVisible(bool visible) override;

signals:
    // The panel is closing; it is deleted on the next turn of the event loop.
    void closed(kelvaro::PinPanel* panel);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage image_;
    QSize aspect_;
    IconContextMenuArea* menuArea_ = nullptr;
};

} // namespace kelvaro
