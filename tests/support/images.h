#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace kelvaro::test {

// A frame of one colour.
inline QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace kelvaro::test
