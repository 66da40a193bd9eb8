#pragma once

#include "capture/screencapture.h"
#include "capture/screenpixelcolor.h"
#include "capture/selectionresult.h"
#include "platform/geometry.h"

#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kelvaro {

// The content of one selection-overlay surface: it covers one screen, dims everything outside
// the selection, draws a crosshair at the pointer, lets the user drag a region (region mode) or
// pick the window under the pointer (window mode), labels the selection, shows a prompt when
// nothing is selected and a badge with the colour under the crosshair, read from the frozen
// backdrop. Coordinates are view points with the origin at the screen's top-left corner.
class SelectionView : public QWidget {
    Q_OBJECT
public:
    struct Backdrop {
        QImage image; // device pixels
        Rect frame;   // view points
    };

    struct ColorBadge {
        QString label;
        Rect frame;
        ScreenPixelColor swatch;
        bool operator==(const ColorBadge&) const = default;
    };

    using Resolve = std::function<void(const CaptureSelectionResult&)>;

    // `pointer` is the pointer's global position when known; the crosshair starts there when it
    // lies on this screen.
    SelectionView(QScreen* screen, std::optional<Backdrop> backdrop,
                  std::optional<std::vector<SelectableWindow>> candidates, std::optional<QString> prompt,
                  Resolve resolve, std::optional<Point> pointer, QWidget* parent = nullptr);
    ~SelectionView() override;

    QScreen* display() const { return display_; }

    // Moves the crosshair (none hides it), repainting only its strips.
    void moveGuides(std::optional<Point> point);
    // Rebuilds the colour badge for the crosshair.
    void updateColorPreview();

    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen);
    ScreenPixelColor::Format colorFormat() const { return colorFormat_; }
    // Refreshes the colour badge when the format changes.
    void setColorFormat(ScreenPixelColor::Format format);

    const std::optional<ColorBadge>& colorBadge() const { return colorBadge_; }
    std::optional<Point> guidePoint() const { return guidePoint_; }
    bool dragging() const { return dragStart_.has_value(); }
    std::optional<Rect> currentRect() const { return currentRect_; }
    const std::optional<SelectableWindow>& hovered() const { return hovered_; }
    // Colours come from the frozen picture; without one there is nothing to read them from.
    bool colorSamplingUnavailable() const { return !backdrop_ || backdrop_->image.isNull(); }

    // The texts of the pills as they would be drawn now (empty when not shown).
    QString promptText() const;
    QString sizeText() const;
    // Where a pill with `text` goes for `anchor`.
    Rect pillFrame(const QString& text, Point anchor, bool centred) const;
    Rect sizePillFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Nothing shows the focus: no repaint of the whole view when it comes or goes.
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}

private:
    Rect area() const;
    Point clampToArea(Point p) const;
    void updatePointer(std::optional<Point> point);
    std::optional<Rect> hole() const;
    void drawPill(QPainter& p, const QString& text, Point anchor, bool centred) const;
    // The top centre of the screen's usable part, where the prompt pill hangs.
    Point promptAnchor() const;
    void invalidate(const Rect& r);
    // The size pill, or the prompt pill when there is no hole, with room for antialiasing.
    Rect selectionPillFrame() const;
    // Sets the dragged rectangle and repaints what that changes: the edges of the old hole and
    // the new one, what lies between them, and the pills.
    void setCurrentRect(std::optional<Rect> rect);

    QPointer<QScreen> display_;
    Point origin_; // the screen's top-left corner in global points
    std::optional<std::vector<SelectableWindow>> candidates_;
    std::optional<QString> prompt_;
    std::optional<Backdrop> backdrop_;
    std::optional<Point> dragStart_;
    std::optional<Rect> currentRect_;
    std::optional<SelectableWindow> hovered_;
    std::optional<Point> guidePoint_;
    std::optional<ColorBadge> colorBadge_;
    Resolve resolve_;
    ScreenPixelColor::Format colorFormat_ = ScreenPixelColor::Format::hex;
    bool frozen_ = false;
};

} // namespace kelvaro
