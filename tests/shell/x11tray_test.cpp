// The tray item in a real system tray (trayer) on a display of its own, and the real program
// beside a tray that starts after it or restarts, with its popups open when a hot key comes.
#include "capture/regionrecording.h"
#include "capture/screencapture.h"
#include "clipboardpicture.h"
#include "platform/x11.h"
#include "shell/systempickerflow.h"
#include "shell/trayitem.h"
#include "support/images.h"
#include "support/ownxserver.h"
#include "support/slowwindow.h"

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

QString trayerPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("trayer"));
}

void stopTray(QProcess& tray)
{
    tray.kill();
    tray.waitForFinished(5000);
}

// trayer along the top right of the screen; stopped when the test ends, however it ends.
class Tray : public QProcess {
public:
    ~Tray() override { stopTray(*this); }
};

void startTray(QProcess& tray)
{
    tray.start(trayerPath(),
               {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28"});
    ASSERT_TRUE(tray.waitForStarted());
}

QWidget* trayIconWidget()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys"))
            return w;
    return nullptr;
}

// Runs the child suite `filter` on a display of its own with openbox, and trayer there first
// when `trayFirst`.
void runOnOwnDisplay(const QString& filter, bool trayFirst)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    Tray tray;
    if (trayFirst) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), server.display());
        tray.setProcessEnvironment(env);
        ASSERT_NO_FATAL_FAILURE(startTray(tray));
    }
    QString output;
    EXPECT_TRUE(server.runChildTests(filter, &output)) << output.toStdString();
}

} // namespace

TEST(X11Tray, TheIconStaysInTheTrayAcrossAGrabAndThePanelOpensUnderIt)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayChild.*"), true);
}

TEST(TrayChild, IconGrabAndPanel)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    StatusItem item({[](QMenu*) {}, [] { return new QWidget(); }, nullptr});
    ASSERT_TRUE(item.hasIcon());
    // Embedded in the panel at the top right of the screen. trayer grows to the left as the
    // icon docks, so the icon can sit past the screen's edge for a moment before it settles.
    ASSERT_TRUE(QTest::qWaitFor(
        [&item] {
            const QRect g = item.tray()->geometry();
            return g.width() > 4 && g.top() >= 0 && g.bottom() < 28 && g.right() >= 1250 && g.right() <= 1279;
        },
        10000));
    const QRect icon = item.tray()->geometry();
    QWidget* iconWidget = trayIconWidget();
    ASSERT_NE(iconWidget, nullptr);

    // A still grab hides the program's windows for its instant, but not the tray icon.
    const auto backdrops = ScreenCapture::selectionBackdrops();
    EXPECT_FALSE(backdrops.empty());
    EXPECT_TRUE(iconWidget->isVisible());

    // The panel opens under the icon, inside the screen.
    item.handleClick(Qt::NoModifier);
    ASSERT_TRUE(item.isPanelShown());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(item.popover()));
    EXPECT_EQ(item.tray()->geometry(), icon);
    const QRect frame = item.popover()->frameGeometry();
    EXPECT_EQ(frame.top(), icon.bottom() + 1 + 4);
    EXPECT_LE(frame.right(), 1279);
    EXPECT_LE(std::abs(frame.center().x() - icon.center().x()), 170 + 1);
}

namespace {

// The program with a home of its own, on this process's display.
class TrayProgram {
public:
    TrayProgram()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~TrayProgram()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    bool start()
    {
        process.start(QStringLiteral(KELVARO_PROGRAM), {});
        return process.waitForStarted(10000);
    }
    std::uint32_t pid() const { return std::uint32_t(process.processId()); }

    QTemporaryDir home;
    QProcess process;
};

QByteArray property(xcb_window_t window, const char* name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
{
    xcb_connection_t* c = x11::connection();
    auto reply = x11::reply(c, xcb_get_property_reply,
                            xcb_get_property(c, 0, window, x11::atom(c, name), type, 0, 256));
    if (!reply)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

x11::Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t window)
{
    xcb_connection_t* c = x11::connection();
    return x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window));
}

bool viewable(xcb_window_t window)
{
    const auto a = attributes(window);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool ownedBy(xcb_window_t window, std::uint32_t pid)
{
    const QByteArray value = property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return value.size() == 4 && *reinterpret_cast<const std::uint32_t*>(value.constData()) == pid;
}

// The first window below `parent` (at any depth) that `match` accepts; `insideTray` tells
// whether a window of trayer's is among its ancestors.
std::optional<xcb_window_t> findWindow(xcb_window_t parent, bool insideTray,
                                       const std::function<bool(xcb_window_t, bool)>& match)
{
    xcb_connection_t* c = x11::connection();
    auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, parent));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (match(children[i], insideTray))
            return children[i];
        // WM_CLASS is "instance\0class\0": the panel of trayer is ("panel", "trayer").
        const bool tray = insideTray || property(children[i], "WM_CLASS").split('\0').value(1) == "trayer";
        if (const auto found = findWindow(children[i], tray, match))
            return found;
    }
    return std::nullopt;
}

// The program's icon, embedded in trayer's panel and shown there.
std::optional<xcb_window_t> dockedIcon(const TrayProgram& program)
{
    return findWindow(x11::rootWindow(x11::connection()), false, [&](xcb_window_t w, bool insideTray) {
        return insideTray && ownedBy(w, program.pid()) && viewable(w);
    });
}

// Whether a window of the program, outside the tray, is on screen and `accept` takes it.
bool programWindowShown(const TrayProgram& program, const std::function<bool(xcb_window_t)>& accept)
{
    return findWindow(x11::rootWindow(x11::connection()), false,
                      [&](xcb_window_t w, bool insideTray) {
                          return !insideTray && ownedBy(w, program.pid()) && viewable(w) && accept(w);
                      })
        .has_value();
}

std::function<bool(xcb_window_t)> titled(const QString& title)
{
    return [title = title.toUtf8()](xcb_window_t w) { return property(w, "_NET_WM_NAME") == title; };
}

const QString overlayTitle = QStringLiteral("霁图 · 选择截图范围");
const QString popoverTitle = QStringLiteral("霁图");

// The status menu: a popup (override-redirect) without a title of the program's own.
bool isMenu(xcb_window_t w)
{
    const auto a = attributes(w);
    const QString title = QString::fromUtf8(property(w, "_NET_WM_NAME"));
    return a && a->override_redirect && !title.startsWith(popoverTitle);
}

void fake(std::uint8_t type, std::uint8_t detail, QPoint at = {})
{
    xcb_connection_t* c = x11::connection();
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? x11::rootWindow(c) : 0,
                        std::int16_t(at.x()), std::int16_t(at.y()), 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Clicks `button` at the middle of the docked icon.
void clickIcon(xcb_window_t icon, std::uint8_t button)
{
    xcb_connection_t* c = x11::connection();
    auto geometry = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, icon));
    auto at = x11::reply(c, xcb_translate_coordinates_reply,
                         xcb_translate_coordinates(c, icon, x11::rootWindow(c), 0, 0));
    ASSERT_TRUE(geometry && at);
    fake(XCB_MOTION_NOTIFY, 0, QPoint(at->dst_x + geometry->width / 2, at->dst_y + geometry->height / 2));
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
}

// A window's rectangle in root pixels.
QRect rootRect(xcb_window_t window)
{
    xcb_connection_t* c = x11::connection();
    const auto geometry = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window));
    const auto at = x11::reply(c, xcb_translate_coordinates_reply,
                               xcb_translate_coordinates(c, window, x11::rootWindow(c), 0, 0));
    if (!geometry || !at)
        return {};
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

// Keycodes of Xvfb's default (evdev) keymap.
constexpr std::uint8_t kControlL = 37, kShiftL = 50, kA = 38, kEscape = 9;

// Whether another client (the program) holds Ctrl+Shift+A.
bool regionHotKeyTaken()
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    const std::uint16_t mask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 0, root, mask, kA, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (!error) {
        xcb_ungrab_key(c, kA, root, mask);
        xcb_flush(c);
        return false;
    }
    const bool taken = error->error_code == XCB_ACCESS;
    std::free(error);
    return taken;
}

// The region hot key (Ctrl+Shift+A), then Escape once its overlay is up.
void regionHotKeyOpensTheOverlay(const TrayProgram& program)
{
    for (std::uint8_t k : {kControlL, kShiftL, kA})
        fake(XCB_KEY_PRESS, k);
    for (std::uint8_t k : {kA, kShiftL, kControlL})
        fake(XCB_KEY_RELEASE, k);
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, titled(overlayTitle)), 20000);
    fake(XCB_KEY_PRESS, kEscape);
    fake(XCB_KEY_RELEASE, kEscape);
    QTRY_VERIFY_WITH_TIMEOUT(!programWindowShown(program, titled(overlayTitle)), 20000);
}

} // namespace

// Autostart at login starts the program before the panel and its tray.
TEST(X11Tray, TheIconDocksInATrayThatStartsLaterAndAgainAfterItRestarts)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayLater.*"), false);
}

TEST(TrayLater, TheProgramFirstThenTheTrayThenTheTrayAgain)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    TrayProgram program;
    ASSERT_TRUE(program.start());
    // The program has looked for a tray once it holds its hot keys: it does both as it starts.
    QTRY_VERIFY_WITH_TIMEOUT(regionHotKeyTaken(), 20000);
    Tray tray;
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(program).has_value(), 20000);

    stopTray(tray);
    QTRY_VERIFY_WITH_TIMEOUT(!dockedIcon(program).has_value(), 20000);
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(program).has_value(), 20000);
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

// Qt's popups grab the keyboard, which leaves the program's own passive grabs idle.
TEST(X11Tray, AHotKeyClosesTheStatusMenuOrPopoverAndRuns)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayPopups.*"), false);
}

TEST(TrayPopups, RegionHotKeyFromTheMenuAndFromThePopover)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    struct Case {
        const char* name;
        std::uint8_t button;
        std::function<bool(xcb_window_t)> popupShown;
    };
    const Case cases[] = {{"status menu (right click)", 3, isMenu},
                          {"popover (left click)", 1, titled(popoverTitle)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each popup with a program and tray of its own, opened as the first thing the user does.
        Tray tray;
        ASSERT_NO_FATAL_FAILURE(startTray(tray));
        TrayProgram program;
        ASSERT_TRUE(program.start());
        std::optional<xcb_window_t> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program)).has_value(), 20000);
        ASSERT_NO_FATAL_FAILURE(clickIcon(*icon, c.button));
        QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, c.popupShown), 20000);
        ASSERT_NO_FATAL_FAILURE(regionHotKeyOpensTheOverlay(program));
        EXPECT_FALSE(programWindowShown(program, c.popupShown));
    }
}

TEST(X11Tray, SystemPickerFromTheMenuTakesTheChosenWindow)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayPicker.*"), false);
}

namespace {

// A window in two flat halves, so a picture shows which window it came from and which way up.
class HalvesWindow : public QWidget {
public:
    static inline const QColor left{200, 30, 60}, right{30, 90, 210};

    HalvesWindow()
    {
        setWindowTitle(QStringLiteral("两色窗口"));
        setGeometry(320, 260, 400, 300);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(0, 0, width() / 2, height(), left);
        p.fillRect(width() / 2, 0, width() - width() / 2, height(), right);
    }
};

void press(std::uint8_t key)
{
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
}

} // namespace

TEST(TrayPicker, MenuEntryOwnPickerChosenWindowReviewCopiesItsPixels)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    constexpr std::uint8_t kUp = 111, kRight = 114, kReturn = 36;
    HalvesWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Under a covering window: the picker has to bring it to the front before taking it.
    QWidget cover;
    cover.setWindowTitle(QStringLiteral("遮挡"));
    cover.setGeometry(600, 400, 300, 200);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));

    Tray tray;
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    TrayProgram program;
    // No session bus: no portal, so the program's own picker.
    QProcessEnvironment env = program.process.processEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + program.home.filePath("no-bus"));
    program.process.setProcessEnvironment(env);
    ASSERT_TRUE(program.start());
    std::optional<xcb_window_t> icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program)).has_value(), 20000);
    ASSERT_NO_FATAL_FAILURE(clickIcon(*icon, 3));
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, isMenu), 20000);
    // From the bottom: 退出霁图, 快捷键设置…, then (past a separator) 系统选屏截图.
    for (int i = 0; i < 3; ++i)
        press(kUp);
    press(kReturn);
    const auto pickerShown = [&] {
        return programWindowShown(program, titled(QStringLiteral("霁图 · 系统选屏截图")));
    };
    QTRY_VERIFY_WITH_TIMEOUT(pickerShown(), 20000);
    if (!qEnvironmentVariableIsEmpty("KELVARO_PICKER_SHOT"))
        QProcess::execute(QStringLiteral("import"),
                          {"-window", "root", qEnvironmentVariable("KELVARO_PICKER_SHOT")});
    // The screen first, then the windows front to back: the cover, then this one.
    press(kRight);
    press(kRight);
    press(kReturn);
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, titled(overlayTitle)), 20000);
    EXPECT_FALSE(pickerShown());

    // The picture (the window in its frame) fills the free area; drag just inside its client
    // area.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect outer = window.frameGeometry();
    const Rect frame = systemImageFrame(screen->geometry(), screen->availableGeometry(), outer.size());
    const double scale = frame.width() / outer.width();
    const QRect client = window.geometry().translated(-outer.topLeft());
    const QRect inside = QRectF(frame.origin.x + client.x() * scale, frame.origin.y + client.y() * scale,
                                client.width() * scale, client.height() * scale)
                             .toAlignedRect()
                             .adjusted(6, 6, -6, -6);
    fake(XCB_MOTION_NOTIFY, 0, inside.topLeft());
    fake(XCB_BUTTON_PRESS, 1);
    for (int step = 1; step <= 8; ++step)
        fake(XCB_MOTION_NOTIFY, 0, inside.topLeft() + (inside.bottomRight() - inside.topLeft()) * step / 8);
    fake(XCB_BUTTON_RELEASE, 1);
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, titled(QStringLiteral("霁图 · 截图选区"))), 20000);
    if (!qEnvironmentVariableIsEmpty("KELVARO_PICKER_SHOT"))
        QProcess::execute(QStringLiteral("import"),
                          {"-window", "root", qEnvironmentVariable("KELVARO_PICKER_SHOT") + ".review.png"});
    press(kReturn);

    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull(), 20000);
    // Every pixel is one of the window's halves, the left half on the left: the window's own
    // picture, not the cover over it and not the screen around it.
    EXPECT_NEAR(copied.width(), (inside.width() + 1) / scale, 2);
    int wrong = 0;
    for (int y = 0; y < copied.height(); ++y)
        for (int x = 0; x < copied.width(); ++x) {
            const QColor c = copied.pixelColor(x, y);
            if (x < copied.width() / 2 - 2)
                wrong += c != HalvesWindow::left;
            else if (x > copied.width() / 2 + 2)
                wrong += c != HalvesWindow::right;
        }
    if (wrong)
        copied.save(QStringLiteral("/tmp/kelvaro-e2e-picker.png"));
    EXPECT_EQ(wrong, 0);
}

// The menu closes itself before its entry runs, and the program's own picker grabs the screen
// as it opens: the picture must wait until the window below has painted what the menu covered.
TEST(X11Tray, SystemPickerFromTheMenuWaitsForWhatTheMenuCovered)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayMenuGrab.*"), false);
}

TEST(TrayMenuGrab, TheScreenPickedHoldsNoneOfTheMenu)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    constexpr std::uint8_t kUp = 111, kReturn = 36;
    // Below every window (the tray, the menu); it paints a second after each exposure.
    const QRgb below = qRgb(200, 40, 160);
    SlowWindow window(below & 0xffffff, std::chrono::milliseconds(1000), true);
    QTRY_VERIFY_WITH_TIMEOUT(window.paints > 0, 10000);

    Tray tray;
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    TrayProgram program;
    QProcessEnvironment env = program.process.processEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + program.home.filePath("no-bus"));
    program.process.setProcessEnvironment(env);
    ASSERT_TRUE(program.start());
    std::optional<xcb_window_t> icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program)).has_value(), 20000);
    ASSERT_NO_FATAL_FAILURE(clickIcon(*icon, 3));
    std::optional<xcb_window_t> menu;
    const auto findMenu = [&] {
        return findWindow(x11::rootWindow(x11::connection()), false, [&](xcb_window_t w, bool insideTray) {
            return !insideTray && ownedBy(w, program.pid()) && viewable(w) && isMenu(w);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT((menu = findMenu()).has_value(), 20000);
    QRect menuRect;
    // Shown at its full size once the toolkit has laid it out.
    QTRY_VERIFY_WITH_TIMEOUT((menuRect = rootRect(*menu)).height() > 200, 20000);
    for (int i = 0; i < 3; ++i)
        press(kUp);
    press(kReturn);
    const auto pickerShown = [&] {
        return programWindowShown(program, titled(QStringLiteral("霁图 · 系统选屏截图")));
    };
    QTRY_VERIFY_WITH_TIMEOUT(pickerShown(), 20000);
    // The screen is the first choice.
    press(kReturn);
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, titled(overlayTitle)), 20000);

    // The whole picture, dragged from corner to corner.
    QScreen* screen = QGuiApplication::primaryScreen();
    const Rect frame =
        systemImageFrame(screen->geometry(), screen->availableGeometry(), screen->geometry().size());
    const QRect inside = frame.toQt().toAlignedRect();
    fake(XCB_MOTION_NOTIFY, 0, inside.topLeft());
    fake(XCB_BUTTON_PRESS, 1);
    for (int step = 1; step <= 8; ++step)
        fake(XCB_MOTION_NOTIFY, 0, inside.topLeft() + (inside.bottomRight() - inside.topLeft()) * step / 8);
    fake(XCB_BUTTON_RELEASE, 1);
    QTRY_VERIFY_WITH_TIMEOUT(programWindowShown(program, titled(QStringLiteral("霁图 · 截图选区"))), 20000);
    press(kReturn);

    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull(), 20000);
    EXPECT_NEAR(copied.width(), screen->geometry().width(), 3);
    // The picture starts within a pixel or two of the screen's corner. The menu opens at the
    // pointer, over the tray along the top, which is in the picture.
    const QRect checked =
        menuRect.adjusted(3, 3, -3, -3)
            .intersected(copied.rect().adjusted(3, 3, -3, -3).intersected(QRect(0, 28 + 2, 1280, 800)));
    ASSERT_FALSE(checked.isEmpty());
    int wrong = 0;
    for (int y = checked.top(); y <= checked.bottom(); ++y)
        for (int x = checked.left(); x <= checked.right(); ++x)
            wrong += (copied.pixel(x, y) & 0xffffff) != (below & 0xffffff);
    if (wrong)
        copied.save(QStringLiteral("/tmp/kelvaro-e2e-menu-grab.png"));
    EXPECT_EQ(wrong, 0) << "of the menu's " << checked.width() << " × " << checked.height() << " pixels";
}

// The program's tray icon is one of its windows: no capture of the screen holds it. In its
// place a picture shows the panel's background.
TEST(X11Tray, DisplayCapturesAndRecordingsLeaveTheIconOut)
{
    if (trayerPath().isEmpty())
        GTEST_SKIP() << "needs a system tray program (trayer)";
    runOnOwnDisplay(QStringLiteral("TrayLeftOut.*"), false);
}

namespace {

// The rectangle of the nearest window that holds `window` and is larger: the tray's panel.
QRect panelAround(xcb_window_t window)
{
    xcb_connection_t* c = x11::connection();
    const QRect own = rootRect(window);
    for (xcb_window_t w = window;;) {
        const auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, w));
        if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root)
            return own;
        w = tree->parent;
        if (const QRect r = rootRect(w); r.contains(own) && r != own)
            return r;
    }
}

// The pixels of `picture` in `r` of colours that the panel's own pixels around `r` do not
// have: what of the icon it holds.
int pixelsNotOfThePanel(const QImage& picture, const QRect& r, const QRect& panel)
{
    QSet<QRgb> around;
    for (int y = panel.top(); y <= panel.bottom(); ++y)
        for (int x = panel.left(); x <= panel.right(); ++x)
            if (!r.contains(x, y) && picture.rect().contains(x, y))
                around.insert(picture.pixel(x, y) | 0xff000000);
    int other = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            other += !around.contains(picture.pixel(x, y) | 0xff000000);
    return other;
}

} // namespace

TEST(TrayLeftOut, ADisplayCaptureShowsThePanelWhereTheIconIs)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    constexpr std::uint8_t kAltL = 64, kEight = 17;
    Tray tray;
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    TrayProgram program;
    ASSERT_TRUE(program.start());
    std::optional<xcb_window_t> icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program)).has_value(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(regionHotKeyTaken(), 20000);
    QRect iconRect;
    // Settled in the panel at the top right.
    QTRY_VERIFY_WITH_TIMEOUT((iconRect = rootRect(*icon)).right() < 1280 && iconRect.width() > 4, 20000);
    const QRect panel = panelAround(*icon);
    ASSERT_NE(panel, iconRect);
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    // The icon is there to be seen, and painted.
    QTRY_VERIFY_WITH_TIMEOUT(
        pixelsNotOfThePanel(grabber->grabRegion(QRect(0, 0, 1280, 800)), iconRect, panel) > 20, 20000);

    // Ctrl+Alt+8: the screen under the pointer, copied.
    for (std::uint8_t k : {kControlL, kAltL, kEight})
        fake(XCB_KEY_PRESS, k);
    for (std::uint8_t k : {kEight, kAltL, kControlL})
        fake(XCB_KEY_RELEASE, k);
    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull(), 20000);
    ASSERT_EQ(copied.size(), QSize(1280, 800));
    const int left = pixelsNotOfThePanel(copied, iconRect, panel);
    if (left)
        copied.save(QStringLiteral("/tmp/kelvaro-e2e-tray-icon-grab.png"));
    EXPECT_EQ(left, 0) << "pixels of the icon in its " << iconRect.width() << " × " << iconRect.height();
    // Back in the tray, painted.
    QTRY_VERIFY_WITH_TIMEOUT(
        pixelsNotOfThePanel(grabber->grabRegion(QRect(0, 0, 1280, 800)), iconRect, panel) > 20, 20000);
}

// A GIF of the screen while the icon is the recording's red stop mark.
TEST(TrayLeftOut, AScreenRecordingHoldsNoneOfTheRecordingIcon)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Tray on its own display";
    Tray tray;
    ASSERT_NO_FATAL_FAILURE(startTray(tray));
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    StatusItem item({[](QMenu*) {}, [] { return new QWidget(); }, nullptr});
    ASSERT_TRUE(item.hasIcon());
    item.setRecording(true);
    const QColor red = QColor::fromRgbF(1.0f, 0.37f, 0.40f);
    const auto reds = [&](const QImage& picture, const QRect& r) {
        int found = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                found += std::abs(c.red() - red.red()) <= 30 && std::abs(c.green() - red.green()) <= 30 &&
                         std::abs(c.blue() - red.blue()) <= 30;
            }
        return found;
    };
    // The tray embeds the icon a moment later, and may place it again, Qt making its window anew:
    // the window and its place are looked up afresh each time (a pointer kept from before could be
    // gone), until the red icon shows there.
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    QRect iconRect;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* iconWidget = trayIconWidget();
            return iconWidget && (iconRect = rootRect(xcb_window_t(iconWidget->winId()))).right() < 1280 &&
                   iconRect.width() > 4 &&
                   reds(grabber->grabRegion(iconRect), QRect(QPoint(), iconRect.size())) > 20;
        },
        30000));

    QScreen* screen = QGuiApplication::primaryScreen();
    std::optional<std::optional<RecordingOutcome>> result;
    RegionRecording recording(screen, QRectF(QPointF(), screen->geometry().size()), CaptureMode::gif,
                              [&](std::optional<RecordingOutcome> outcome) { result = std::move(outcome); });
    recording.start();
    QTRY_VERIFY_WITH_TIMEOUT(recording.phase() == RegionRecording::Phase::running, 10000);
    QTest::qWait(1500);
    recording.stop();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
    ASSERT_TRUE(*result && (*result)->region);
    const auto* gif = std::get_if<CapturedGIF>(&*(*result)->region);
    ASSERT_NE(gif, nullptr);
    int frames = 0;
    for (const QImage& frame : gifFrames(gif->data)) {
        ++frames;
        const double sx = double(frame.width()) / 1280, sy = double(frame.height()) / 800;
        const QRect scaled =
            QRectF(iconRect.x() * sx, iconRect.y() * sy, iconRect.width() * sx, iconRect.height() * sy)
                .toAlignedRect()
                .intersected(frame.rect());
        const int found = reds(frame, scaled);
        if (found)
            frame.save(QStringLiteral("/tmp/kelvaro-tray-recording-frame.png"));
        EXPECT_EQ(found, 0) << "frame " << frames;
    }
    EXPECT_GE(frames, 3);
    // The icon is still the stop mark in the tray.
    EXPECT_GT(reds(grabber->grabRegion(iconRect), QRect(QPoint(), iconRect.size())), 20);
}
