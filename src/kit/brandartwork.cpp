/*
 * Loads the program's artwork from SVG files into icons and paints the brand mark widget. Both
 * loaders rasterise through one helper; the template loader also recolours the result and turns to
 * a built-in symbol when the file is absent or invalid. The widget paints the application icon, or
 * an accent-coloured symbol without one.
 */
#include "kit/brandartwork.h"

#include "kit/palette.h"
#include "kit/symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace kelvaro {

namespace {

QPixmap renderSvg(QSvgRenderer& renderer, int side, double ratio)
{
    // The image is sized in device pixels: side 18 at ratio 2 gives 36 × 36.
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has to end before the image is moved into the pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, image.width(), image.height()));
    }
    QPixmap pm = QPixmap::fromImage(std::move(image));
    // Set after rendering, so the pixmap measures `side` in logical units again.
    pm.setDevicePixelRatio(ratio);
    return pm;
}

} // namespace

std::optional<QIcon> BrandArtwork::loadIcon(const QString& path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return std::nullopt;
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(renderSvg(renderer, side, 1.0));
    return icon;
}

std::optional<QIcon> BrandArtwork::loadTemplate(const QString& path, const QString& fallbackSymbol,
                                                double pointSize, const QColor& tint)
{
    const int side = int(std::ceil(pointSize));
    QIcon icon;
    if (QFile::exists(path)) {
        QSvgRenderer renderer(path);
        if (renderer.isValid()) {
            for (double ratio : {1.0, 2.0}) {
                QPixmap pm = renderSvg(renderer, side, ratio);
                QPainter p(&pm);
                // SourceIn keeps the artwork's alpha and replaces its colours with the tint, so
                // only the shape of the SVG matters.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(QRectF(0, 0, side, side), tint);
                p.end();
                icon.addPixmap(pm);
            }
            return icon;
        }
    }
    for (double ratio : {1.0, 2.0}) {
        const QPixmap pm = Symbols::pixmap(fallbackSymbol, pointSize, tint, ratio);
        if (pm.isNull())
            return std::nullopt;
        icon.addPixmap(pm);
    }
    return icon;
}

std::optional<QIcon> BrandArtwork::applicationIcon()
{
    // Loaded once per process; a failed load is remembered as well.
    static const std::optional<QIcon> icon = loadIcon(applicationIconPath);
    return icon;
}

std::optional<QIcon> BrandArtwork::menuBarIcon()
{
    // Tinted for the current appearance, so not made once.
    return loadTemplate(menuBarIconPath, "star.fill", 18, Palette::text());
}

BrandMark::BrandMark(QWidget* parent) : BrandMark(BrandArtwork::applicationIcon(), parent) {}

BrandMark::BrandMark(std::optional<QIcon> icon, QWidget* parent) : QWidget(parent), m_icon(std::move(icon))
{
    setFixedSize(33, 33);
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_icon) {
        // The box runs from -3 to 37 in a 33-wide widget, so 3 units at the left and top and 4 at
        // the right and bottom are cut off.
        const QRect box(-3, -3, 40, 40); // 3.5 points each side, to the nearest pixel
        m_icon->paint(&p, box);
        return;
    }
    // Centred, the symbol starts at 16.5 - 10 = 6.5 on both axes.
    const double side = 20;
    Symbols::paint(p, "star.fill", QRectF(33 / 2.0 - side / 2, 33 / 2.0 - side / 2, side, side),
                   Palette::accent());
}

} // namespace kelvaro
