#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <vector>

namespace kelvaro::test {

// A frame of one colour.
inline QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Every frame of a GIF, in order.
inline std::vector<QImage> gifFrames(const QByteArray& gif)
{
    QBuffer buffer;
    buffer.setData(gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    std::vector<QImage> frames;
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read())
        frames.push_back(frame);
    return frames;
}

} // namespace kelvaro::test
