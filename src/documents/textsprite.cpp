/*
 * Draws one laid-out line of text over either a rounded plate or a blurred shadow. With a shaper,
 * draw() builds a key from what determines the pixels and lets the kept-image store call back to
 * render plate or shadow and then glyphs into an image. Without one, or when the store does not
 * draw, the same layers are painted straight onto the painter. Both routes share the plate, blur
 * and layout scaling, so a change to one route's geometry must be matched in the other.
 */
#include "documents/textsprite.h"

#include "documents/devicepixels.h"
#include "documents/keptimages.h"
#include "documents/markuplayout.h"
#include "platform/numeric.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kelvaro::textsprite {

namespace {

constexpr double shadowOpacity = 0.8;

// The shadow's blur in device pixels: 0.1 × the drawn font size.
double shadowBlur(const MarkupTextLayout& layout, double deviceScale)
{
    // A font size of 20 at layout scale 1 and device scale 2 gives a blur of 4 pixels.
    return 0.1 * layout.fontSize * layout.scale * deviceScale;
}

// Three box blurs of the alpha channel approximate a Gaussian of deviation `sigma`.
void blurAlpha(QImage& mask, double sigma, double opacity)
{
    // Three boxes of radius r have a variance of r(r + 1), so their deviation is close to r. A
    // sigma under 0.5 rounds to 0, which skips the passes and applies the opacity alone.
    const int radius = int(std::lround(clampFinite(sigma, 0, 256)));
    const int w = mask.width();
    const int h = mask.height();
    std::vector<std::uint8_t> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(qAlpha(line[x]));
    }
    // Holds the unblurred line during a pass, because the results overwrite alpha while the
    // running sum still needs old values. It is sized for the longer of rows and columns.
    std::vector<std::uint8_t> scratch(std::max(w, h));
    auto pass = [&](std::size_t start, std::size_t stride, int count) {
        for (int i = 0; i < count; ++i)
            scratch[std::size_t(i)] = alpha[start + std::size_t(i) * stride];
        const int window = 2 * radius + 1;
        int sum = 0;
        // Pixels beyond the ends count as transparent, so the blur fades out at the borders.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < count) ? scratch[std::size_t(i)] : 0;
        for (int i = 0; i < count; ++i) {
            // Adding half the window rounds to nearest: with radius 1, a sum of 5 gives (5 + 1) /
            // 3 = 2.
            alpha[start + std::size_t(i) * stride] = std::uint8_t((sum + window / 2) / window);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            // Sliding the window by one pixel costs one addition and one subtraction, whatever the
            // radius.
            sum += (entering < count ? scratch[std::size_t(entering)] : 0) -
                   (leaving >= 0 ? scratch[std::size_t(leaving)] : 0);
        }
    };
    for (int round = 0; round < 3 && radius >= 1; ++round) {
        for (int y = 0; y < h; ++y)
            pass(std::size_t(y) * std::size_t(w), 1, w);
        for (int x = 0; x < w; ++x)
            pass(std::size_t(x), std::size_t(w), h);
    }
    // The colour bits stay zero, which makes every pixel black at its blurred alpha and a valid
    // premultiplied value.
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = QRgb(std::lround(alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] * opacity))
                      << 24;
    }
}

// The soft dark shadow that keeps plate-less text readable on any background. Painted in
// the painter's device space, limited to what the device can show.
void drawTextShadow(QPainter& painter, const MarkupTextLayout& layout)
{
    const QTransform world = painter.deviceTransform();
    // The square root of the area factor is one scale for both axes: stretches of 1 and 4 give 2.
    const double deviceScale = std::sqrt(std::abs(world.determinant()));
    const double blur = shadowBlur(layout, deviceScale);
    // A non-finite blur could not be converted to the integer margin below.
    if (!std::isfinite(blur))
        return;
    const double sigma = blur / 2;
    // Three passes of radius sigma reach three sigma outwards; one more pixel covers rounding.
    // Sigma 2 gives 7.
    const int margin = int(std::ceil(3 * std::min(sigma, 256.0))) + 1;
    QRectF visible = world.mapRect(layout.frame.toQt()).adjusted(-margin, -margin, margin, margin);
    if (!painter.device())
        return;
    // Limiting the area before the mask is allocated keeps a strongly magnified text from needing
    // an image of its full size.
    visible &= deviceRect(painter);
    if (painter.hasClipping())
        visible &= world.mapRect(painter.clipBoundingRect());
    const QRect area = visible.toAlignedRect();
    if (area.isEmpty())
        return;

    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return;
    mask.fill(Qt::transparent);
    {
        // This painter must end with its block, before blurAlpha works on the pixels.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // Qt applies the left factor first: logical to device, then the shift that puts the area's
        // corner at the mask's origin.
        maskPainter.setTransform(world * QTransform::fromTranslate(-area.x(), -area.y()));
        maskPainter.translate(layout.baseline.toQt());
        maskPainter.scale(layout.scale, layout.scale);
        layout.line->draw(maskPainter, Qt::black);
    }
    blurAlpha(mask, sigma, shadowOpacity);
    drawInDevicePixels(painter, std::move(mask), area.topLeft());
}

void fillPlate(QPainter& painter, const MarkupTextLayout& layout, const QColor& plate)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(layout.frame.toQt(), layout.padding, layout.padding);
    painter.fillPath(path, plate);
}

void drawDirect(QPainter& painter, const MarkupTextLayout& layout, const QColor& ink,
                const std::optional<QColor>& plate)
{
    // Plate or shadow goes down first so that the ink lies on top.
    if (plate)
        fillPlate(painter, layout, *plate);
    else
        drawTextShadow(painter, layout);
    painter.save();
    painter.translate(layout.baseline.toQt());
    painter.scale(layout.scale, layout.scale);
    layout.line->draw(painter, ink);
    painter.restore();
}

} // namespace

void draw(QPainter& painter, const MarkupTextLayout& layout, const QString& text, const QColor& ink,
          const std::optional<QColor>& plate, const void* shaper)
{
    if (!shaper) {
        drawDirect(painter, layout, ink, plate);
        return;
    }
    const bool shadow = !plate;
    const TextLine& line = *layout.line;
    const double s = layout.scale;
    // Room for the blur and for glyphs that overhang their advance box, in logical units.
    const double blur = shadow ? shadowBlur(layout, 1) : 0;
    // The blur is two sigma, so 1.5 times it is the three-sigma reach. For a drawn size of 20 with
    // a shadow this is 3 + 6 + 1 = 10.
    const double room = 1.5 * blur + 0.3 * layout.fontSize * s + 1;
    const QRectF bounds =
        QRectF(layout.baseline.x - room, layout.baseline.y - s * line.ascent() - room,
               s * line.width() + 2 * room, s * (line.ascent() + line.descent()) + 2 * room) |
        layout.frame.toQt();

    // Whatever changes the pixels has to enter this key, or an outdated image would be reused. The
    // position enters only as the baseline's offset from the frame's left edge.
    QByteArray identity("text");
    keptimages::append(identity, shaper);
    keptimages::append(identity, layout.fontSize);
    keptimages::append(identity, s);
    keptimages::append(identity, ink.rgba());
    keptimages::append(identity, plate ? plate->rgba() : QRgb(0));
    keptimages::append(identity, layout.padding);
    keptimages::append(identity, layout.baseline.x - layout.frame.minX());
    identity.append(reinterpret_cast<const char*>(text.constData()), text.size() * qsizetype(sizeof(QChar)));

    const bool kept =
        keptimages::draw(painter, identity, bounds, [&](QImage& image, const QTransform& place) {
            // Repeats drawDirect's translation and scaling on top of the mapping into the image.
            QTransform at = place;
            at.translate(layout.baseline.x, layout.baseline.y);
            at.scale(s, s);
            if (plate) {
                QPainter back(&image);
                back.setRenderHint(QPainter::Antialiasing);
                back.setTransform(place);
                fillPlate(back, layout, *plate);
            }
            if (shadow) {
                {
                    QPainter mask(&image);
                    mask.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                    mask.setTransform(at);
                    line.draw(mask, Qt::black);
                }
                // Must run before the glyphs are drawn, since it rewrites the whole image as
                // black.
                blurAlpha(image, shadowBlur(layout, place.m11()) / 2, shadowOpacity);
            }
            QPainter glyphs(&image);
            glyphs.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            glyphs.setTransform(at);
            line.draw(glyphs, ink);
        });
    if (!kept)
        drawDirect(painter, layout, ink, plate);
}

} // namespace kelvaro::textsprite
