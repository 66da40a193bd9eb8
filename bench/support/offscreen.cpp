#include "offscreen.h"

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
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    return true;
}

QString sheetPath(int argc, char** argv, const char* fallback)
{
    return argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(fallback);
}

int saveSheet(const QImage& sheet, const QString& path)
{
    if (!sheet.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}

QImage widgetPicture(QWidget& widget, double scale, QImage::Format format)
{
    QImage image(widget.size() * scale, format);
    image.setDevicePixelRatio(scale);
    if (image.hasAlphaChannel())
        image.fill(Qt::transparent);
    widget.render(&image);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace kelvaro::bench
