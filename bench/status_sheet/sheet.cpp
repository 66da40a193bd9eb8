// Renders the status panel and the status menu, light and dark, into one PNG sheet.
#include "capture/hotkeys.h"
#include "documents/capturelibrary.h"
#include "kit/palette.h"
#include "offscreen.h"
#include "panels/capturesearchfield.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "screenshotimage.h"
#include "shell/statusmenu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

using namespace kelvaro;

namespace {

// Runs the event loop until `done` holds, at most `limit` milliseconds.
template <typename F> void waitUntil(F done, int limit = 20000)
{
    // The condition is tested before the clock, so one that already holds returns without
    // processing an event. Reaching the limit is not reported: the caller simply carries on.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Both the panel's hints and the menu's entries are built from this function, so the two pictures
// agree on the keys. A shortcut other than video must have at least one binding, since front() on
// an empty list is undefined.
std::optional<ShortcutBinding> defaultBinding(Shortcut shortcut)
{
    // As if every first default were registered, except the video key, taken elsewhere.
    if (shortcut == Shortcut::video)
        return std::nullopt;
    return bindings(shortcut).front();
}

// Labels keyed by capture mode, as the panel takes them. A shortcut that has no mode, the ocr one,
// and one without a binding add nothing, so the video shortcut puts no label in the map.
std::map<CaptureMode, QString> hints()
{
    std::map<CaptureMode, QString> result;
    for (Shortcut s : allShortcuts())
        if (const auto mode = captureMode(s); mode && s != Shortcut::ocr)
            if (const auto b = defaultBinding(s))
                result[*mode] = b->label();
    return result;
}

QImage renderPanel(CaptureLibrary& library, AppearanceMode mode, bool busy, double scale)
{
    // The mode is set before the panel is built, so that construction already sees it; it stays
    // set afterwards, which is why each render function sets its own.
    Palette::setMode(mode);
    StatusPanel panel(library, hints(), std::make_shared<FakePasteboard>(), nullptr);
    if (busy) {
        panel.setQuery(QStringLiteral("Firefox"));
        panel.searchField()->lineEdit()->setFocus();
    }
    // Showing the panel and running the events lets it lay itself out first, so that the point
    // (40, 20) used below falls on a row.
    panel.show();
    QApplication::processEvents();
    if (busy) {
        // Hover the first row and show a failed copy.
        QMouseEvent move(QEvent::MouseMove, QPointF(40, 20),
                         panel.recordList()->viewport()->mapToGlobal(QPointF(40, 20)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // Sent straight to the viewport, the widget that receives an item view's mouse events;
        // sendEvent returns after delivery, so the event can live on the stack.
        QApplication::sendEvent(panel.recordList()->viewport(), &move);
        // An empty record, belonging to no capture in the library, is what makes the copy fail.
        // The wait below lets the attempt finish before the picture is taken.
        const CaptureRecord missing{};
        panel.output(missing, false);
        waitUntil([&panel] { return !panel.isWorking(); });
    }
    QApplication::processEvents();
    return bench::widgetPicture(panel, scale, QImage::Format_ARGB32_Premultiplied);
}

QImage renderMenu(AppearanceMode mode, double scale)
{
    Palette::setMode(mode);
    QMenu menu;
    fillStatusMenu(&menu, statusMenuEntries(defaultBinding), [](const StatusMenuAction&) {});
    // popup() returns at once, where exec() would block until the menu is dismissed. The entries'
    // callback does nothing because none is triggered here.
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage image = bench::widgetPicture(menu, scale, QImage::Format_ARGB32_Premultiplied);
    menu.close();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runSheet(argc, argv, "status_sheet.png", [](const QTemporaryDir& dir, const QString&) {
        // Needs the application that runSheet has made by now; its screen has 192 DPI over a base
        // of 96, so the scale is 2.
        const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();

        CaptureLibrary library(dir.filePath("Captures"), CaptureLibrary::Services{});
        const QImage desktop = bench::screenshotLikeImage(1600, 1000);
        library.addCapture(desktop.copy(0, 0, 1600, 1000), CaptureMode::display, std::nullopt, {});
        // The GIF data is just the six-byte signature, with no frames behind it.
        library.addCapture(desktop.copy(100, 80, 900, 300), CaptureMode::gif, QStringLiteral("Firefox"), {},
                           QByteArray("GIF89a"), 3.2);
        const auto favourite = library.addCapture(desktop.copy(300, 200, 500, 700), CaptureMode::window,
                                                  QStringLiteral("终端"), {});
        library.addCapture(desktop.copy(40, 40, 1200, 260), CaptureMode::region, QStringLiteral("Firefox"),
                           {});
        // Drains the writes of the first four captures before the favourite is toggled; the
        // capture added after that gets no such wait.
        waitUntil([&library] { return library.writing().isEmpty(); });
        library.toggleFavorite(favourite.id);
        // The newest is still being written.
        library.addCapture(desktop.copy(600, 500, 640, 400), CaptureMode::region, std::nullopt, {});

        // A braced list is evaluated in order, so the light panel is finished before the dark one
        // changes the shared palette mode.
        const QImage panels[] = {
            renderPanel(library, AppearanceMode::light, false, scale),
            renderPanel(library, AppearanceMode::dark, true, scale),
        };
        const QImage menus[] = {renderMenu(AppearanceMode::light, scale),
                                renderMenu(AppearanceMode::dark, scale)};

        // Gaps scale with the pictures: 24 points are 48 pixels at scale 2.
        const int gap = int(24 * scale);
        const int width = gap + 2 * (panels[0].width() + menus[0].width() + 2 * gap);
        const int height = gap * 2 + std::max(panels[0].height(), menus[0].height());
        QImage sheet(width, height, QImage::Format_RGB32);
        sheet.fill(QColor(128, 128, 128));
        QPainter p(&sheet);
        int x = gap;
        for (int i = 0; i < 2; ++i) {
            // The pictures carry a device pixel ratio of 1, so they are drawn pixel for pixel and
            // width() counts the sheet's own pixels.
            p.drawImage(x, gap, panels[i]);
            x += panels[i].width() + gap;
            p.drawImage(x, gap, menus[i]);
            x += menus[i].width() + 2 * gap;
        }
        // Ends painting before the image it paints on is handed back.
        p.end();
        return sheet;
    });
}
