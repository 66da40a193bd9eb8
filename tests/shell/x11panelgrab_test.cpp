// A capture started from the status panel, on a display of its own without a compositor: the
// panel's pixels stay on the screen until the window below has painted again.
#include "capture/captureselection.h"
#include "documents/capturelibrary.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "shell/application.h"
#include "shell/statusflow.h"
#include "shell/trayitem.h"
#include "support/ownxserver.h"
#include "support/slowwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Counts the paints of one window.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& w) { w.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST(X11PanelGrab, RunsOnADisplayOfItsOwn)
{
    OwnXServer server("1024x768x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("PanelGrabChild.*", &output)) << output.toStdString();
}

// The pixels of `r` in the display capture the program copied last that are not `below`.
int pixelsOtherThan(const FakePasteboard& pasteboard, const QRect& r, QRgb below)
{
    QImage copied;
    copied.loadFromData(pasteboard.contents()->data("image/png"), "PNG");
    EXPECT_EQ(copied.size(), QGuiApplication::primaryScreen()->geometry().size());
    copied = copied.convertToFormat(QImage::Format_RGB32);
    int other = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            other += copied.pixel(x, y) != below;
    if (other)
        copied.save(QStringLiteral("/tmp/kelvaro-own-window-grab-%1x%2.png").arg(r.x()).arg(r.y()));
    return other;
}

// The program's windows go before a display capture, and the capture waits for the slow window
// below to paint what they covered: the status panel, taken down by its own display button,
// and a pin, hidden for the instant of the grab.
TEST(PanelGrabChild, ADisplayCaptureHoldsNoneOfThePanelOrAPin)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11PanelGrab on its own display";
    const QRgb below = qRgb(200, 40, 160);
    SlowWindow window(below, std::chrono::milliseconds(200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 0; }, 10000));

    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    auto pasteboard = std::make_shared<FakePasteboard>();
    KelvaroApplication::Services s;
    s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
    s.defaults = &settings;
    s.pasteboard = pasteboard;
    s.screens = std::make_unique<X11ScreenSource>();
    s.overlay = std::make_unique<CaptureSelectionOverlay>();
    KelvaroApplication program(std::move(s));
    program.status().installStatusPanel();
    const auto onScreen = [&](QWidget& w) {
        if (!QTest::qWaitForWindowExposed(&w))
            return false;
        w.repaint();
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shown.pixel(w.frameGeometry().center()) != below;
    };

    program.status().toggleStatusPanel();
    StatusPopover* popover = program.status().statusItem()->popover();
    ASSERT_TRUE(onScreen(*popover));
    const QRect panel = popover->frameGeometry();
    auto* content = popover->findChild<StatusPanel*>();
    ASSERT_NE(content, nullptr);
    emit content->utilityRequested(StatusUtility::display);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->writeCount() == 1; }, 20000));
    EXPECT_EQ(pixelsOtherThan(*pasteboard, panel, below), 0) << "the panel";

    QImage picture(400, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 200, 60));
    program.showPin(picture);
    QWidget* pin = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("kelvaro::PinPanel") && w->isVisible())
                    pin = w;
            return pin != nullptr;
        },
        10000));
    ASSERT_TRUE(onScreen(*pin));
    QCoreApplication::processEvents();
    const QRect pinned = pin->frameGeometry();
    PaintCount paints(*pin);
    program.perform(Shortcut::display);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->writeCount() == 2; }, 20000));
    EXPECT_EQ(pixelsOtherThan(*pasteboard, pinned, below), 0) << "the pin";
    EXPECT_TRUE(pin->isVisible()) << "shown again after the grab";
    // Back from what it had painted: a repaint would hold up whatever the grab was for (the
    // overlay of a region capture).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(pinned.center()) ==
                   picture.pixel(0, 0);
        },
        10000))
        << "the pin's picture on the screen again";
    EXPECT_EQ(paints.count, 0);
}
