#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace kelvaro::test {

// The PNG on the clipboard, as another program reads it; null when there is none.
inline QImage clipboardPng()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat("image/png"))
        return {};
    QImage image;
    image.loadFromData(data->data("image/png"), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace kelvaro::test
