/*
 * Lets bench programs draw widgets without a real display. A screen layout is written as JSON and
 * named in QT_QPA_PLATFORM, which Qt reads when the application is constructed, so runSheet does
 * that first and only then draws and saves.
 */
#include "offscreen.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace kelvaro::bench {

bool useOffscreenScreens(const QTemporaryDir& dir, std::initializer_list<OffscreenScreen> screens)
{
    QJsonArray list;
    for (const OffscreenScreen& s : screens)
        list.append(QJsonObject{{"name", QString::fromUtf8(s.name)},
                                {"x", s.x},
                                {"y", s.y},
                                {"width", s.width},
                                {"height", s.height},
                                {"logicalDpi", s.logicalDpi},
                                {"logicalBaseDpi", 96}});
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{"screens", list}}).toJson()) < 0)
        return false;
    // Closing flushes the text to disk before Qt opens the file.
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    return true;
}

int runSheet(int argc, char** argv, const char* fallback,
             const std::function<QImage(const QTemporaryDir& dir, const QString& out)>& draw)
{
    // Declared before the application, so the folder is removed after it is gone.
    QTemporaryDir dir;
    if (!useOffscreenScreens(dir, {{"sheet", 0, 0, 2560, 1440, 192}}))
        return 1;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(fallback);
    const QImage sheet = draw(dir, out);
    // Without an explicit format, save() goes by the path's suffix.
    if (!sheet.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s\n", qPrintable(out));
    return 0;
}

QImage widgetPicture(QWidget& widget, double scale, QImage::Format format)
{
    QImage image(widget.size() * scale, format);
    // The ratio makes render() scale points up to fill the image: 300 points at scale 2 cover 600
    // pixels. It is reset afterwards so callers can work in pixels.
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, which would show through translucent parts.
    if (image.hasAlphaChannel())
        image.fill(Qt::transparent);
    widget.render(&image);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace kelvaro::bench
