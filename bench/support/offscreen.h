#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QTemporaryDir;

namespace kelvaro::bench {

// One screen of Qt's offscreen platform, in device pixels; a logical DPI of 192 makes two
// device pixels per point.
struct OffscreenScreen {
    const char* name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int logicalDpi = 96;
};

// Makes Qt's offscreen platform show `screens`, through a configuration file written into
// `dir`. Call it before the QApplication is made. False when the file cannot be written.
bool useOffscreenScreens(const QTemporaryDir& dir, std::initializer_list<OffscreenScreen> screens);

// Runs a program that draws a sheet for a person to look at: one offscreen screen of 1280 × 720
// points at scale 2, the application, and `draw`, given a temporary folder and the path the
// sheet goes to (the program's first argument, or `fallback`). Writes the sheet it returns as a
// PNG and prints the path. The program's exit status: 1 when the sheet cannot be written.
int runSheet(int argc, char** argv, const char* fallback,
             const std::function<QImage(const QTemporaryDir& dir, const QString& out)>& draw);

// `widget` as it is shown, at `scale` device pixels per point, placed pixel for pixel (a
// device pixel ratio of 1). A format with alpha starts out transparent.
QImage widgetPicture(QWidget& widget, double scale, QImage::Format format);

} // namespace kelvaro::bench
