/*
 * Pure functions that turn the selection, the safe area and measured text widths into frames,
 * label texts and a pointer shape. Nothing is stored, so results go stale when an input changes.
 * The label check and the message pill take the bars' rectangle as an argument, so the bars must
 * be placed first.
 */
#include "review/reviewlayout.h"

#include "capture/captureplacement.h"
#include "platform/numeric.h"

#include <cmath>

namespace kelvaro::reviewlayout {

namespace {
constexpr double kCopyGap = 12;
constexpr double kCopySide = 48;
constexpr double kBoxHeight = 96;
constexpr double kToolbarHeight = 48;
constexpr double kOptionsGap = 8;
} // namespace

BarFrames barFrames(double capsuleWidth, const Rect& selection, const Rect& safeArea)
{
    const double w = capsuleWidth + kCopyGap + kCopySide;
    const Rect box = CapturePlacement::toolbar(Size(w, kBoxHeight), selection, safeArea);
    const Rect toolbar(box.minX(), box.minY(), box.width(), std::min(box.height(), kToolbarHeight));
    // A box 70 high leaves 70 - 56 = 14 for the options; one 50 high would give -6, which the max
    // turns into an empty bar.
    const Rect options(toolbar.minX(), toolbar.maxY() + kOptionsGap, toolbar.width(),
                       std::max(box.maxY() - (toolbar.maxY() + kOptionsGap), 0.0));
    return BarFrames{box, toolbar, options};
}

QString sizeLabelText(const Rect& pixelRect)
{
    const double w = pixelRect.isNull() ? 0 : pixelRect.width();
    const double h = pixelRect.isNull() ? 0 : pixelRect.height();
    return QStringLiteral("%1 × %2")
        .arg(clampToInt(std::round(w), 0, 1000000000))
        .arg(clampToInt(std::round(h), 0, 1000000000));
}

Rect sizeLabelFrame(double textWidth, const Rect& selection, const Rect& safeArea)
{
    const double w = textWidth + 14;
    // 24 is the label's 19 plus a gap of 5. With the safe area at 0, a selection top of 30 gives y
    // = 6; a top of 20 has no room and gives 28.
    const double y = safeArea.minY() <= selection.minY() - 24 ? selection.minY() - 24 : selection.minY() + 8;
    // The outer min wins: a label too wide for both margins overruns the left one.
    const double x = std::min(safeArea.maxX() - w - 7, std::max(selection.minX(), safeArea.minX() + 7));
    return Rect(x, y, w, 19);
}

bool sizeLabelShown(const Rect& label, const Rect& bars)
{
    return !label.intersects(bars);
}

QString messageText(const QString& message)
{
    return message.left(60);
}

Rect messagePillFrame(double textWidth, const Rect& bars, const Rect& safeArea)
{
    const double w = textWidth + 18;
    const double y = safeArea.maxY() >= bars.maxY() + 30 ? bars.maxY() + 6 : bars.minY() - 27;
    const double x = std::min(safeArea.maxX() - w - 8, std::max(safeArea.minX() + 8, bars.maxX() - w));
    return Rect(x, y, w, 0);
}

Cursor cursor(CaptureMode mode, std::optional<MarkupTool> tool, std::optional<CaptureGrip> grip,
              bool insideSelection, bool markUnderPointer)
{
    const bool region = mode == CaptureMode::region;
    // Grips are tested before the tool, so in region mode a handle keeps its resize pointer even
    // while a tool is chosen.
    if (region && grip) {
        if (capturegrip::isCorner(*grip))
            return Cursor::crosshair;
        if (*grip == CaptureGrip::left || *grip == CaptureGrip::right)
            return Cursor::resizeLeftRight;
        return Cursor::resizeUpDown;
    }
    if (!tool) {
        if (insideSelection && (region || markUnderPointer))
            return Cursor::openHand;
        return Cursor::arrow;
    }
    if (insideSelection)
        return *tool == MarkupTool::text ? Cursor::iBeam : Cursor::crosshair;
    return region ? Cursor::crosshair : Cursor::arrow;
}

} // namespace kelvaro::reviewlayout
