/*
 * Holds the row painters in overlaystyle to what QPainter produces. A fixed picture is laid over a
 * fixed background twice, once by QPainter on the whole image and once row by row through
 * overlaystyle, and the two images must be equal. Both runs start from a fresh background, because
 * painting changes it in place.
 */
#include "capture/overlaystyle.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace kelvaro;

namespace {

// Every byte value in every channel, some pixels translucent (one fully transparent), and a
// width that leaves a tail after the blocks of four and of eight.
QImage picture()
{
    // 259 is 32 × 8 + 3, so three pixels are left at the end of a row, and 256 rows take green,
    // which is y, through every byte value.
    QImage image(259, 256, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb opaque = qRgb(x & 255, y, (x * 7 + y * 3) & 255);
            // Rows 5, 21, 37 and so on have a translucent pixel in each third column: column 0
            // gets alpha 0, column 3 alpha 15. The format stores premultiplied colour, hence
            // qPremultiply.
            const bool translucent = y % 16 == 5 && x % 3 == 0;
            image.setPixel(
                x, y, translucent ? qPremultiply(qRgba(qRed(opaque), y, 255 - y, (x * 5) & 255)) : opaque);
        }
    }
    return image;
}

// What the translucent pixels are painted onto.
QImage below(QImage::Format format)
{
    QImage image(259, 256, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(255 - y, (x + y) & 255, 90));
    return image;
}

} // namespace

TEST(OverlayStyle, PicturePaintedDimmedByteForByteAsThePainterPaintsIt)
{
    const QImage source = picture();
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        // The selection overlay's fill, and fills nearly clear and nearly opaque.
        for (const QColor fill : {QColor(0x10, 0x15, 0x1c, 122), QColor(255, 255, 255, 1),
                                  QColor(0, 0, 0, 254), QColor(200, 100, 50, 128)}) {
            QImage painted = below(format);
            {
                // The inner block ends the painter before the image is compared.
                QPainter p(&painted);
                p.drawImage(0, 0, source);
                p.fillRect(painted.rect(), fill);
            }
            QImage direct = below(format);
            // The row painter takes the fill premultiplied: red 16 at alpha 122 goes in as 8.
            for (int y = 0; y < direct.height(); ++y)
                overlaystyle::paintDimmedPicture(reinterpret_cast<QRgb*>(direct.scanLine(y)),
                                                 reinterpret_cast<const QRgb*>(source.constScanLine(y)),
                                                 std::size_t(direct.width()), qPremultiply(fill.rgba()));
            EXPECT_EQ(direct, painted) << format << " " << fill.name(QColor::HexArgb).toStdString();
        }
        QImage painted = below(format);
        QPainter(&painted).drawImage(0, 0, source);
        QImage direct = below(format);
        for (int y = 0; y < direct.height(); ++y)
            overlaystyle::paintPicture(reinterpret_cast<QRgb*>(direct.scanLine(y)),
                                       reinterpret_cast<const QRgb*>(source.constScanLine(y)),
                                       std::size_t(direct.width()));
        EXPECT_EQ(direct, painted) << format;
    }
}
