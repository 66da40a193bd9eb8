#include "documents/textsprite.h"

#include "documents/devicepixels.h"
#include "documents/markuplayout.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <vector>

namespace kelvaro::textsprite {

namespace {

constexpr double shadowOpacity = 0.8;
constexpr qint64 largestSprite = 16 * 1024 * 1024; // pixels
constexpr qint64 cacheBytes = 96 * 1024 * 1024;

// The shadow's blur in device pixels: 0.1 × the drawn font size.
double shadowBlur(const MarkupTextLayout& layout, double deviceScale)
{
    return 0.1 * layout.fontSize * layout.scale * deviceScale;
}

// Three box blurs of the alpha channel approximate a Gaussian of deviation `sigma`.
void blurAlpha(QImage& mask, double sigma, double opacity)
{
    const int radius = int(std::lround(std::min(sigma, 256.0)));
    const int w = mask.width();
    const int h = mask.height();
    std::vector<std::uint8_t> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(qAlpha(line[x]));
    }
    std::vector<std::uint8_t> scratch(std::max(w, h));
    auto pass = [&](std::size_t start, std::size_t stride, int count) {
        for (int i = 0; i < count; ++i)
            scratch[std::size_t(i)] = alpha[start + std::size_t(i) * stride];
        const int window = 2 * radius + 1;
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < count) ? scratch[std::size_t(i)] : 0;
        for (int i = 0; i < count; ++i) {
            alpha[start + std::size_t(i) * stride] = std::uint8_t((sum + window / 2) / window);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            sum += (entering < count ? scratch[std::size_t(entering)] : 0) - (leaving >= 0 ? scratch[std::size_t(leaving)] : 0);
        }
    };
    for (int round = 0; round < 3 && radius >= 1; ++round) {
        for (int y = 0; y < h; ++y)
            pass(std::size_t(y) * std::size_t(w), 1, w);
        for (int x = 0; x < w; ++x)
            pass(std::size_t(x), std::size_t(w), h);
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = QRgb(std::lround(alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] * opacity)) << 24;
    }
}

// The soft dark shadow that keeps plate-less text readable on any background. Painted in
// the painter's device space, limited to what the device can show.
void drawTextShadow(QPainter& painter, const MarkupTextLayout& layout)
{
    const QTransform world = painter.deviceTransform();
    const double deviceScale = std::sqrt(std::abs(world.determinant()));
    const double blur = shadowBlur(layout, deviceScale);
    if (!std::isfinite(blur))
        return;
    const double sigma = blur / 2;
    const int margin = int(std::ceil(3 * std::min(sigma, 256.0))) + 1;
    QRectF visible = world.mapRect(layout.frame.toQt()).adjusted(-margin, -margin, margin, margin);
    const QPaintDevice* device = painter.device();
    if (!device)
        return;
    visible &= deviceRect(*device);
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
        QPainter maskPainter(&mask);
        maskPainter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        maskPainter.setTransform(world * QTransform::fromTranslate(-area.x(), -area.y()));
        maskPainter.translate(layout.baseline.toQt());
        maskPainter.scale(layout.scale, layout.scale);
        layout.line->draw(maskPainter, Qt::black);
    }
    blurAlpha(mask, sigma, shadowOpacity);
    drawInDevicePixels(painter, mask, area.topLeft());
}

void drawDirect(QPainter& painter, const MarkupTextLayout& layout, const QColor& ink, bool shadow)
{
    if (shadow)
        drawTextShadow(painter, layout);
    painter.save();
    painter.translate(layout.baseline.toQt());
    painter.scale(layout.scale, layout.scale);
    layout.line->draw(painter, ink);
    painter.restore();
}

struct Key {
    QString text;
    const void* shaper = nullptr;
    double fontSize = 0;
    double deviceScale = 0; // device pixels per font unit
    double fractionX = 0;   // the baseline's position within its device pixel
    double fractionY = 0;
    QRgb ink = 0;
    bool shadow = false;
    bool operator==(const Key&) const = default;
};

size_t qHash(const Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, quintptr(key.shaper), key.fontSize, key.deviceScale, key.fractionX,
                      key.fractionY, key.ink, key.shadow);
}

struct Sprite {
    QImage image;
    QPoint offset; // from the baseline's device pixel to the image's top left
};

class SpriteCache {
public:
    std::optional<Sprite> find(const Key& key)
    {
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        order_.splice(order_.begin(), order_, found.value());
        return found.value()->second;
    }

    void insert(const Key& key, const Sprite& sprite)
    {
        std::lock_guard lock(mutex_);
        if (index_.contains(key))
            return;
        order_.emplace_front(key, sprite);
        index_.insert(key, order_.begin());
        bytes_ += sprite.image.sizeInBytes();
        while (bytes_ > cacheBytes && order_.size() > 1) {
            bytes_ -= order_.back().second.image.sizeInBytes();
            index_.remove(order_.back().first);
            order_.pop_back();
        }
    }

private:
    std::mutex mutex_;
    std::list<std::pair<Key, Sprite>> order_;
    QHash<Key, std::list<std::pair<Key, Sprite>>::iterator> index_;
    qint64 bytes_ = 0;
};

SpriteCache& cache()
{
    static SpriteCache sprites;
    return sprites;
}

std::optional<Sprite> makeSprite(const MarkupTextLayout& layout, const Key& key)
{
    const TextLine& line = *layout.line;
    const double k = key.deviceScale;
    const double sigma = key.shadow ? shadowBlur(layout, k / layout.scale) / 2 : 0;
    // Room for the blur and for glyphs that overhang their advance box.
    const int margin = int(std::ceil(3 * std::min(sigma, 256.0) + 0.3 * layout.fontSize * k)) + 2;
    const double width = line.width() * k;
    const double ascent = line.ascent() * k;
    const double descent = line.descent() * k;
    if (!std::isfinite(width + ascent + descent))
        return std::nullopt;
    const int left = -margin;
    const int top = int(std::floor(key.fractionY - ascent)) - margin;
    const double right = std::ceil(key.fractionX + width) + margin;
    const double bottom = std::ceil(key.fractionY + descent) + margin;
    if ((right - left) * (bottom - top) > double(largestSprite))
        return std::nullopt;
    QImage image(int(right) - left, int(bottom) - top, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    const QTransform place = QTransform::fromTranslate(key.fractionX - left, key.fractionY - top).scale(k, k);
    if (key.shadow) {
        {
            QPainter mask(&image);
            mask.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            mask.setTransform(place);
            line.draw(mask, Qt::black);
        }
        blurAlpha(image, sigma, shadowOpacity);
    }
    QPainter glyphs(&image);
    glyphs.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    glyphs.setTransform(place);
    line.draw(glyphs, QColor::fromRgba(key.ink));
    glyphs.end();
    return Sprite{image, QPoint(left, top)};
}

} // namespace

void draw(QPainter& painter, const MarkupTextLayout& layout, const QString& text, const QColor& ink, bool shadow,
          const void* shaper)
{
    // Device pixels, the device pixel ratio included, so sprites stay sharp on HiDPI screens.
    const QTransform t = painter.deviceTransform();
    const bool uniform = painter.device() && t.type() <= QTransform::TxScale && t.m11() > 0 &&
                         std::abs(t.m11() - t.m22()) <= 1e-9 * t.m11();
    const QPointF origin = t.map(layout.baseline.toQt());
    if (!shaper || !uniform || !std::isfinite(origin.x()) || !std::isfinite(origin.y()) || std::abs(origin.x()) > 1e9 ||
        std::abs(origin.y()) > 1e9) {
        drawDirect(painter, layout, ink, shadow);
        return;
    }
    const double px = std::floor(origin.x());
    const double py = std::floor(origin.y());
    const Key key{text, shaper, layout.fontSize, layout.scale * t.m11(), origin.x() - px, origin.y() - py,
                  ink.rgba(), shadow};
    std::optional<Sprite> sprite = cache().find(key);
    if (!sprite) {
        sprite = makeSprite(layout, key);
        if (!sprite) {
            drawDirect(painter, layout, ink, shadow);
            return;
        }
        cache().insert(key, *sprite);
    }
    drawInDevicePixels(painter, sprite->image, QPointF(px + sprite->offset.x(), py + sprite->offset.y()));
}

} // namespace kelvaro::textsprite
