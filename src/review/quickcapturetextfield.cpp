/*
 * Styles the in-place line edit for a mark's text and works out its frame. The constructor and
 * frameFor() share fontSize(), so the field's height follows the letters shown in it.
 */
#include "review/quickcapturetextfield.h"

#include "capture/captureplacement.h"
#include "capture/overlaystyle.h"
#include "kit/palette.h"

#include <algorithm>

namespace kelvaro {

namespace {

double fontSize(const Markup& mark, double pixelScale)
{
    // The size is set in picture pixels, then divided into view points: at scale 2, width 4 gives
    // 27.2 and so 13.6, while width 1 is raised to 12 and gives 6.
    return std::max(6.8 * mark.width, 12.0) / pixelScale;
}

} // namespace

QuickCaptureTextField::QuickCaptureTextField(const Markup& mark, bool editing, double pixelScale,
                                             QWidget* parent)
    : QLineEdit(parent)
{
    setPlaceholderText(QStringLiteral("输入文字，按回车确认"));
    setText(mark.text.value_or(QString()));
    setFont(overlaystyle::interfaceFont(fontSize(mark, pixelScale), QFont::Normal));
    // Black ink would vanish on the dark background, so it gets a white one.
    const bool light = mark.ink == InkColor::black;
    const QColor background = light ? QColor(Qt::white) : Palette::chromeColor(Appearance::dark);
    setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3;"
                                 " border-radius: 6px; padding: 0 6px; }")
                      .arg(color(mark.ink).name(), background.name(),
                           light ? QStringLiteral("#c8ced6") : QStringLiteral("#4a5058")));
    setAccessibleName(editing ? QStringLiteral("编辑标注文字") : QStringLiteral("输入标注文字"));
}

Rect QuickCaptureTextField::frameFor(const Markup& mark, Point point, bool editing, double pixelScale,
                                     const Rect& selection, const Rect& safeArea)
{
    const double h = std::max(fontSize(mark, pixelScale) + 12, 31.0);
    Rect limit = selection.insetBy(5, 5).intersected(safeArea);
    // A selection too small to hold the field gives way to the whole safe area.
    if (limit.isNull() || limit.width() < 125 || limit.height() < h)
        limit = safeArea;
    const double w = std::min(limit.width(), editing ? 340.0 : 260.0);
    return CapturePlacement::moved(Rect(point.x, point.y, w, h), Size(0, 0), limit);
}

} // namespace kelvaro
