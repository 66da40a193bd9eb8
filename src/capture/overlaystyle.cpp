/*
 * Builds the fonts that overlay text is drawn and measured with, and blends rows of 32-bit
 * premultiplied pixels without going through a painter. The shared fonts are kept with their
 * metrics from the first call on. Both row functions handle opaque pixels in blocks, by plain copy
 * or by vector arithmetic, and send blocks holding a translucent pixel, and the pixels left over
 * at the end, through the scalar blend.
 */
#include "capture/overlaystyle.h"

#include "platform/fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <cstdint>
#include <cstring>

namespace kelvaro::overlaystyle {

QFont interfaceFont(double size, QFont::Weight weight)
{
    QFont font(QString::fromLatin1(fonts::family));
    // Pixel sizes are whole numbers, so 12.5 becomes 13.
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The list is built before it replaces the families, so font.family() still names the system's
    // fixed font, which becomes the last fallback.
    font.setFamilies(
        {QString::fromLatin1(fonts::monospacedFamily), QStringLiteral("DejaVu Sans Mono"), font.family()});
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

namespace {
MeasuredFont measured(const QFont& font)
{
    return MeasuredFont{font, QFontMetricsF(font)};
}
} // namespace

const MeasuredFont& pillFont()
{
    static const MeasuredFont font = measured(interfaceFont(13, QFont::Medium));
    return font;
}

const MeasuredFont& colorBadgeFont()
{
    static const MeasuredFont font = measured(monospacedFont(12, QFont::Medium));
    return font;
}

const MeasuredFont& loupeFont()
{
    static const MeasuredFont font = measured(monospacedFont(13, QFont::DemiBold));
    return font;
}

namespace {

// x * a / 255 for each byte of a pixel, rounded as the painter rounds it.
inline QRgb byteMul(QRgb x, unsigned a)
{
    constexpr std::uint64_t kBytes = 0x00ff00ff00ff00ffull;
    // Spreads the four bytes into 16-bit lanes, so one multiplication serves them all. With a up
    // to 255 a lane reaches at most 65025 + 254 + 128 = 65407 and cannot carry into the next. A
    // byte of 200 with a = 128 gives 25600 + 100 + 128 = 25828, whose high byte is 100.
    std::uint64_t t = ((std::uint64_t(x) | (std::uint64_t(x) << 24)) & kBytes) * a;
    t = ((t + ((t >> 8) & kBytes) + 0x0080008000800080ull) >> 8) & kBytes;
    return QRgb(t) | QRgb(t >> 24);
}

// The painter's source-over of a picture pixel onto the pixel below.
inline QRgb over(QRgb source, QRgb below)
{
    if (source >= 0xff000000u)
        return source;
    if (source == 0)
        return below;
    // The source is premultiplied, so its channels can be added to what its alpha leaves of the
    // pixel below without overflowing.
    return source + byteMul(below, qAlpha(~source));
}

constexpr std::size_t kBlock = 4;

inline bool opaqueBlock(const QRgb* p)
{
    // The ANDed alpha is 255 only if all four alphas are; the colour bytes cannot affect the
    // comparison.
    return (p[0] & p[1] & p[2] & p[3]) >= 0xff000000u;
}

// Eight pixels, one byte in each 16-bit lane: two AVX2 registers, one with AVX-512.
constexpr std::size_t kDimBlock = 8;
typedef std::uint16_t Lanes __attribute__((vector_size(2 * kDimBlock * sizeof(QRgb))));
typedef std::uint8_t Pixels __attribute__((vector_size(kDimBlock * sizeof(QRgb))));

inline bool opaqueDimBlock(const QRgb* p)
{
    return (p[0] & p[1] & p[2] & p[3] & p[4] & p[5] & p[6] & p[7]) >= 0xff000000u;
}

} // namespace

void paintPicture(QRgb* to, const QRgb* from, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        if (opaqueBlock(from + i)) {
            std::memcpy(to + i, from + i, kBlock * sizeof(QRgb));
            continue;
        }
        for (std::size_t k = i; k < i + kBlock; ++k)
            to[k] = over(from[k], to[k]);
    }
    for (; i < n; ++i)
        to[i] = over(from[i], to[i]);
}

// Wider registers where the processor has them; elsewhere the compiler's default vectors.
#if defined(__x86_64__)
#define KELVARO_WIDE_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KELVARO_WIDE_VECTORS
#endif

KELVARO_WIDE_VECTORS void paintDimmedPicture(QRgb* to, const QRgb* from, std::size_t n, QRgb dim)
{
    const unsigned keep = qAlpha(~dim);
    std::uint8_t dimBytes[4]; // as the pixel lies in memory
    std::memcpy(dimBytes, &dim, sizeof dimBytes);
    Lanes k;
    Lanes fill;
    for (std::size_t lane = 0; lane < 4 * kDimBlock; ++lane) {
        k[lane] = std::uint16_t(keep);
        fill[lane] = dimBytes[lane % 4];
    }
    std::size_t i = 0;
    for (; i + kDimBlock <= n; i += kDimBlock) {
        if (!opaqueDimBlock(from + i)) {
            for (std::size_t j = i; j < i + kDimBlock; ++j)
                to[j] = dim + byteMul(over(from[j], to[j]), keep);
            continue;
        }
        Pixels in;
        std::memcpy(&in, from + i, sizeof in);
        Lanes t = __builtin_convertvector(in, Lanes) * k;
        // Rounds as byteMul does, so both paths agree. Adding the premultiplied fill cannot pass
        // 255: with dim 0x80000000, keep is 127, a white channel becomes 127 and the alpha 127 +
        // 128 = 255.
        t = (t + (t >> 8) + 0x80) >> 8;
        const Pixels out = __builtin_convertvector(t + fill, Pixels);
        std::memcpy(to + i, &out, sizeof out);
    }
    for (; i < n; ++i)
        to[i] = dim + byteMul(over(from[i], to[i]), keep);
}

} // namespace kelvaro::overlaystyle
