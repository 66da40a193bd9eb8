// The real program on a display of its own with openbox: hot keys pressed through XTest, the
// clipboard read back as another X client reads it, the history folder checked on disk.
#include "capture/screencapture.h"
#include "clipboardpicture.h"
#include "documents/capturedisk.h"
#include "ocrpaddle/paddleengine.h"
#include "panels/pinpanel.h"
#include "platform/fonts.h"
#include "platform/x11.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMap>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <vector>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Keycodes of Xvfb's default (evdev) keymap.
constexpr xcb_keycode_t kControlL = 37, kShiftL = 50, kAltL = 64, kSuperL = 133, kThree = 12, kFive = 14,
                        kEight = 17, kA = 38, kC = 54, kReturn = 36, kTwo = 11, kEscape = 9, kL = 46,
                        kOne = 10, kFour = 13;

QColor quadrantColor(int x, int y, QSize size)
{
    const bool right = x >= size.width() / 2, bottom = y >= size.height() / 2;
    return bottom ? (right ? QColor(240, 200, 20) : QColor(20, 60, 220))
                  : (right ? QColor(30, 180, 60) : QColor(220, 30, 40));
}

// A window over the whole screen painted in four flat quadrants; it counts the key presses
// that reach it, which tells whether a hot key was grabbed by the program.
class PatternWindow : public QWidget {
public:
    PatternWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->virtualGeometry());
    }
    // Presses of the hot key's own key that reached this window instead of the program.
    int hotKeyPresses = 0;
    int hotKey = Qt::Key_8;
    quint32 hotKeyCode = 0; // the key's X keycode: counts whatever Qt makes of it with Shift

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintPattern(p);
    }
    virtual void paintPattern(QPainter& p)
    {
        const QSize s = size();
        for (int y : {0, s.height() / 2})
            for (int x : {0, s.width() / 2})
                p.fillRect(QRect(x, y, s.width() - x, s.height() - y), quadrantColor(x, y, s));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == hotKey || (hotKeyCode && event->nativeScanCode() == hotKeyCode))
            ++hotKeyPresses;
    }
};

// A frameless window of one flat colour at a known place, or white with black text on it.
class PlainWindow : public PatternWindow {
public:
    PlainWindow(const QRect& frame, QColor colour, QStringList lines = {})
        : colour_(colour), lines_(std::move(lines))
    {
        setGeometry(frame);
    }

protected:
    void paintPattern(QPainter& p) override
    {
        p.fillRect(rect(), colour_);
        QFont font(QString::fromLatin1(fonts::family));
        font.setPixelSize(44);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < lines_.size(); ++i)
            p.drawText(QPoint(40, 80 + i * 90), lines_[i]);
    }

private:
    QColor colour_;
    QStringList lines_;
};

void key(xcb_connection_t* c, xcb_keycode_t code, bool press)
{
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void chord(std::initializer_list<xcb_keycode_t> modifiers, xcb_keycode_t code)
{
    xcb_connection_t* c = x11::connection();
    for (auto m : modifiers)
        key(c, m, true);
    key(c, code, true);
    key(c, code, false);
    for (auto m : modifiers)
        key(c, m, false);
}

// The program with a home of its own.
class Program {
public:
    Program()
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        // The text-recognition models stay where scripts/install-deps put them.
        if (const std::optional<QString> models = ocr::findOcrModelsFolder())
            env.insert("KELVARO_OCR_MODELS", *models);
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.remove("QT_QPA_PLATFORM");
        // The program at another scale than this test (QT_SCALE_FACTOR of the program alone).
        const QByteArray scale = qgetenv("KELVARO_PROGRAM_SCALE");
        if (!scale.isEmpty())
            env.insert("QT_SCALE_FACTOR", QString::fromLatin1(scale));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start()
    {
        process.start(QStringLiteral(KELVARO_PROGRAM), {});
        return process.waitForStarted(10000);
    }

    QDir captures() const { return QDir(home.filePath(".local/share/Kelvaro/Captures")); }
    QStringList records() const { return captures().entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess process;
};

// The modifier mask that holding these modifier keys gives, as the server maps them.
std::uint16_t modifierMask(std::initializer_list<xcb_keycode_t> modifiers)
{
    xcb_connection_t* c = x11::connection();
    const auto map = x11::reply(c, xcb_get_modifier_mapping_reply, xcb_get_modifier_mapping(c));
    if (!map)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (int m = 0; m < 8; ++m)
        for (int i = 0; i < perModifier; ++i)
            if (const xcb_keycode_t k = codes[m * perModifier + i];
                k && std::find(modifiers.begin(), modifiers.end(), k) != modifiers.end())
                mask |= std::uint16_t(1 << m);
    return mask;
}

// Whether another client holds the passive grab of this combination on the root: the server
// refuses a grab of our own then. The server is held meanwhile, so no client sees ours.
bool keyGrabbedElsewhere(std::uint16_t mask, xcb_keycode_t code)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    xcb_grab_server(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 0, root, mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (!error)
        xcb_ungrab_key(c, code, root, mask);
    xcb_ungrab_server(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const bool held = error && error->error_code == XCB_ACCESS;
    std::free(error);
    return held;
}

// Whether another client holds the keyboard, as a capture's window does from the moment it is
// up: a grab of our own is refused then. Asked as above, under the server's hold.
bool keyboardGrabbedElsewhere()
{
    xcb_connection_t* c = x11::connection();
    xcb_grab_server(c);
    const auto reply = x11::reply(c, xcb_grab_keyboard_reply,
                                  xcb_grab_keyboard(c, 0, x11::rootWindow(c), XCB_CURRENT_TIME,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_ungrab_server(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// A key for the capture's window that holds the keyboard: pressed once it does, since before
// that it goes wherever the focus is, which a busy window manager may have left on a window of
// its own.
void pressForCapture(xcb_keycode_t code, std::initializer_list<xcb_keycode_t> modifiers = {})
{
    ASSERT_TRUE(QTest::qWaitFor(keyboardGrabbedElsewhere, 20000));
    chord(modifiers, code);
}

// Presses the chord once the program holds its grab, then waits until `done`. Before the grab
// a press goes to whichever window has the keyboard, and that need not be the pattern window
// even once it was seen active: a busy window manager may still move the focus (to a window of
// its own) when it catches up. A press that reaches the pattern window all the same (a grab let
// go and taken again) is made again.
bool pressWhenGrabbed(PatternWindow& window, int qtKey, std::initializer_list<xcb_keycode_t> modifiers,
                      xcb_keycode_t code, const std::function<bool()>& done)
{
    window.hotKey = qtKey;
    window.hotKeyCode = code;
    const std::uint16_t mask = modifierMask(modifiers);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A program just started on two loaded cores has been seen to take over 20 s to grab.
        if (!QTest::qWaitFor([&] { return keyGrabbedElsewhere(mask, code); }, 60000))
            return false; // never grabbed
        const int before = window.hotKeyPresses;
        chord(modifiers, code);
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && !done() && window.hotKeyPresses == before)
            QTest::qWait(20);
        if (done())
            return true;
        if (window.hotKeyPresses == before)
            return false; // grabbed, but nothing came
    }
    return false;
}

// The viewable windows that carry `title`: top-level ones, and those a window manager has
// put into a frame.
std::vector<xcb_window_t> windowsTitled(const QString& title)
{
    xcb_connection_t* c = x11::connection();
    const xcb_atom_t name = x11::atom(c, "_NET_WM_NAME");
    std::vector<xcb_window_t> found;
    std::function<void(xcb_window_t, int)> search = [&](xcb_window_t parent, int depth) {
        auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, parent));
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes =
                x11::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, children[i]));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            auto text =
                x11::reply(c, xcb_get_property_reply,
                           xcb_get_property(c, 0, children[i], name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256));
            if (text && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(text.get())),
                                          xcb_get_property_value_length(text.get())) == title)
                found.push_back(children[i]);
            else if (depth > 1)
                search(children[i], depth - 1);
        }
    };
    search(x11::rootWindow(c), 3);
    return found;
}

int windowsShown(const QString& title)
{
    return int(windowsTitled(title).size());
}

// The frame, in root pixels, of a mapped window with this title (and this height, when given).
std::optional<QRect> windowFrame(const QString& title, std::optional<int> height = std::nullopt)
{
    xcb_connection_t* c = x11::connection();
    for (xcb_window_t window : windowsTitled(title)) {
        auto geometry = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window));
        if (!geometry || (height && geometry->height != *height))
            continue;
        auto at = x11::reply(c, xcb_translate_coordinates_reply,
                             xcb_translate_coordinates(c, window, x11::rootWindow(c), 0, 0));
        if (at)
            return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    }
    return std::nullopt;
}

bool windowShown(const QString& title)
{
    return windowsShown(title) > 0;
}

// A left-button drag through XTest, in root pixels.
void drag(QPoint from, QPoint to)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    auto move = [&](QPoint p) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(p.x()),
                            std::int16_t(p.y()), 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    move(from);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
    for (int step = 1; step <= 8; ++step)
        move(from + (to - from) * step / 8);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Whether a window manager has announced itself on the root window.
bool windowManagerRunning()
{
    xcb_connection_t* c = x11::connection();
    const xcb_atom_t check = x11::atom(c, "_NET_SUPPORTING_WM_CHECK");
    auto reply = x11::reply(c, xcb_get_property_reply,
                            xcb_get_property(c, 0, x11::rootWindow(c), check, XCB_ATOM_WINDOW, 0, 1));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

QJsonObject recordJson(const QDir& captures, const QString& folder)
{
    QFile f(captures.filePath(folder + "/record.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(X11Program, RunsOnADisplayWithAWindowManager)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("ProgramChild.*", &output)) << output.toStdString();
}

// Asks the window manager to activate `window`, as a pager or a click on it does.
void activate(QWidget& window)
{
    xcb_connection_t* c = x11::connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = x11::atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, x11::rootWindow(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Puts the pattern on screen now: the X server has drawn it once this returns.
void paintNow(QWidget& window)
{
    window.repaint();
    std::free(xcb_get_input_focus_reply(x11::connection(), xcb_get_input_focus(x11::connection()), nullptr));
}

// The window the window manager reports active, or none.
xcb_window_t managerActiveWindow()
{
    xcb_connection_t* c = x11::connection();
    auto reply = x11::reply(c, xcb_get_property_reply,
                            xcb_get_property(c, 0, x11::rootWindow(c), x11::atom(c, "_NET_ACTIVE_WINDOW"),
                                             XCB_ATOM_WINDOW, 0, 1));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return XCB_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// Shows `window` in front with the keyboard focus and drawn on screen. The toolkit sees the
// focus as soon as the window manager gives it, which a busy manager does before it lists the
// window and before it acts on what came earlier (a window that left the desktop, whose focus
// it then hands on): once it reports this window active it has caught up.
void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return managerActiveWindow() == xcb_window_t(window.winId()); }, 20000));
    paintNow(window);
}

// Moves the pointer through XTest, in root pixels.
void movePointer(QPoint p)
{
    xcb_connection_t* c = x11::connection();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x11::rootWindow(c), std::int16_t(p.x()),
                        std::int16_t(p.y()), 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void click()
{
    xcb_connection_t* c = x11::connection();
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, x11::rootWindow(c), 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, x11::rootWindow(c), 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The copied PNG shows the pattern's rectangle `r` pixel for pixel.
void expectPatternPart(const QImage& copied, const QRect& r, QSize screen)
{
    ASSERT_EQ(copied.size(), r.size());
    int wrong = 0;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            wrong += copied.pixelColor(x, y) != quadrantColor(r.x() + x, r.y() + y, screen);
    if (wrong)
        copied.save(QStringLiteral("/tmp/kelvaro-e2e-%1x%2.png").arg(r.x()).arg(r.y()));
    EXPECT_EQ(wrong, 0) << "first pixel " << qPrintable(copied.pixelColor(0, 0).name()) << ", last "
                        << qPrintable(copied.pixelColor(r.width() - 1, r.height() - 1).name());
}

// The region hot key until `overlayShown`, a drag over `r` and Return: `copied` gets the PNG
// the review put on the clipboard. Returns once the review is gone and `window` painted again:
// without a compositor the review leaves its picture on screen until the window below paints,
// and the next capture would freeze it.
void copyRegion(PatternWindow& window, const QRect& r, const std::function<bool()>& overlayShown,
                QSignalSpy& clipboardChanged, QImage* copied)
{
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
    drag(r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
    QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("霁图 · 截图选区")), 20000);
    clipboardChanged.clear();
    ASSERT_NO_FATAL_FAILURE(pressForCapture(kReturn));
    ASSERT_TRUE(clipboardChanged.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!(*copied = clipboardPng()).isNull(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!windowShown(QStringLiteral("霁图 · 截图选区")), 20000);
    paintNow(window);
}

TEST(X11Program, CapturesTheRightMonitorAtEveryScale)
{
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        OwnXServer server("2560x800x24", true);
        ASSERT_TRUE(server.running());
        QString output;
        ASSERT_TRUE(server.run("xrandr", {"--setmonitor", "left", "1280/338x800/211+0+0", "screen"}, &output))
            << output.toStdString();
        ASSERT_TRUE(
            server.run("xrandr", {"--setmonitor", "right", "1280/338x800/211+1280+0", "none"}, &output))
            << output.toStdString();
        EXPECT_TRUE(runChildTests("ProgramTwoMonitors.*",
                                  {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb",
                                   QStringLiteral("KELVARO_PROGRAM_SCALE=") + scale},
                                  &output))
            << output.toStdString();
    }
}

TEST(ProgramTwoMonitors, RegionOnTheSecondAndDisplayUnderThePointer)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    PatternWindow window;
    ASSERT_NO_FATAL_FAILURE(showActive(window));
    const QSize pattern = QGuiApplication::primaryScreen()->virtualGeometry().size();
    ASSERT_EQ(window.geometry(), QRect(QPoint(0, 0), pattern));

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    // A region on the right monitor, in root pixels, across its horizontal middle.
    const QRect r(1400, 300, 300, 200);
    // The overlay shows one surface per monitor, one after the other: drag once both are up.
    const auto overlayShown = [] { return windowsShown(QStringLiteral("霁图 · 选择截图范围")) == 2; };
    QImage copied;
    ASSERT_NO_FATAL_FAILURE(copyRegion(window, r, overlayShown, clipboardChanged, &copied));
    expectPatternPart(copied, r, pattern);

    // The display under the pointer: the right monitor, in device pixels.
    movePointer(QPoint(2000, 400));
    clipboardChanged.clear();
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_8, {kControlL, kAltL}, kEight,
                                 [&] { return !clipboardChanged.isEmpty(); }));
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull() && copied.width() == 1280, 10000);
    expectPatternPart(copied, QRect(1280, 0, 1280, 800), pattern);
}

TEST(ProgramChild, HotKeysCaptureToTheClipboardAndTheHistory)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    // openbox starts beside this process: windows shown before it manages them get no focus.
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    PatternWindow window;
    ASSERT_NO_FATAL_FAILURE(showActive(window));
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    // Region, twice in a row: the hot key must work every time.
    const QRect regions[] = {QRect(540, 300, 300, 200), QRect(100, 500, 260, 120)};
    for (const QRect& r : regions) {
        const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
        SCOPED_TRACE(r.x());
        QImage copied;
        ASSERT_NO_FATAL_FAILURE(copyRegion(window, r, overlayShown, clipboardChanged, &copied));
        expectPatternPart(copied, r, size);
    }
    QTRY_COMPARE_WITH_TIMEOUT(program.records().size(), 2, 20000);

    // Going to another window while the review is open ends the capture without copying.
    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
    drag(QPoint(200, 200), QPoint(400, 300));
    QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("霁图 · 截图选区")), 20000);
    clipboardChanged.clear();
    activate(window);
    QTRY_VERIFY_WITH_TIMEOUT(!windowShown(QStringLiteral("霁图 · 截图选区")), 20000);
    EXPECT_TRUE(clipboardChanged.isEmpty());
    paintNow(window);

    // The whole display.
    clipboardChanged.clear();
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_8, {kControlL, kAltL}, kEight,
                                 [&] { return !clipboardChanged.isEmpty(); }));
    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull() && copied.size() == size, 10000);
    expectPatternPart(copied, QRect(QPoint(0, 0), size), size);
    QTRY_COMPARE_WITH_TIMEOUT(program.records().size(), 3, 20000);

    QMap<QString, QList<QSize>> byMode;
    for (const QString& folder : program.records()) {
        QJsonObject record;
        QTRY_VERIFY_WITH_TIMEOUT(!(record = recordJson(program.captures(), folder)).isEmpty(), 20000);
        byMode[record["mode"].toString()] << QSize(record["width"].toInt(), record["height"].toInt());
    }
    EXPECT_EQ(byMode["display"], QList<QSize>{size});
    ASSERT_EQ(byMode["region"].size(), 2);
    EXPECT_TRUE(byMode["region"].contains(regions[0].size()));
    EXPECT_TRUE(byMode["region"].contains(regions[1].size()));

    // A second launch hands over and exits; the first keeps running.
    QProcess second;
    second.setProcessEnvironment(program.env);
    second.start(QStringLiteral(KELVARO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(program.process.state(), QProcess::Running);

    ::kill(pid_t(program.process.processId()), SIGTERM);
    ASSERT_TRUE(program.process.waitForFinished(20000));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}

// Pixels of the root inside `area` within a small distance of `colour`.
int pixelsNear(const QRect& area, QColor colour)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <
                24)
                ++count;
        }
    return count;
}

// Whether the window manager has given the keyboard to the window titled `title`.
bool activeWindowTitled(const QString& title)
{
    const xcb_window_t active = managerActiveWindow();
    const auto windows = windowsTitled(title);
    return active != XCB_NONE && std::find(windows.begin(), windows.end(), active) != windows.end();
}

xcb_window_t topLevelOf(xcb_window_t window);
std::vector<xcb_window_t> stackingOrder();

TEST(ProgramChild, HistoryHotKeyOpensTheWindowAndItsSearchNarrowsTheList)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    PatternWindow window;
    ASSERT_NO_FATAL_FAILURE(showActive(window));

    // Two stored captures in flat colours, with recognised text; the magenta one is newer.
    Program program;
    const QColor magenta(250, 0, 250), teal(0, 250, 200);
    auto store = [&](QColor colour, const QString& text, double age) {
        CaptureRecord record;
        record.id = QUuid::createUuid();
        record.createdAt = Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(qint64(-age)));
        record.width = 300;
        record.height = 200;
        record.ocrText = text;
        record.ocrState = OCRState::ready;
        QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        CaptureDisk::writeNew(image, std::nullopt, record, program.captures().path());
    };
    store(teal, QStringLiteral("tide chart"), 600);
    store(magenta, QStringLiteral("harbor sunset"), 60);
    ASSERT_TRUE(program.start());

    const QString title = QStringLiteral("霁图 · 截图历史");
    ASSERT_TRUE(
        pressWhenGrabbed(window, Qt::Key_L, {kControlL, kAltL}, kL, [&] { return windowShown(title); }));
    QTRY_VERIFY_WITH_TIMEOUT(activeWindowTitled(title), 20000);
    const QRect area = windowFrame(title).value_or(QRect());
    // The newer record is shown large; the older one only as a thumbnail.
    QTRY_VERIFY_WITH_TIMEOUT(pixelsNear(area, magenta) > 20000 && pixelsNear(area, teal) > 100, 20000);

    // Typing goes to the search field: a word of the older capture's text leaves only it.
    xcb_connection_t* c = x11::connection();
    for (xcb_keycode_t code : {xcb_keycode_t(28), xcb_keycode_t(31), xcb_keycode_t(40), xcb_keycode_t(26)}) {
        key(c, code, true);
        key(c, code, false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(pixelsNear(area, magenta) == 0 && pixelsNear(area, teal) > 20000, 20000);

    // A second launch raises the same window, search and all.
    activate(window);
    QTRY_VERIFY_WITH_TIMEOUT(!activeWindowTitled(title), 20000);
    QProcess second;
    second.setProcessEnvironment(program.env);
    second.start(QStringLiteral(KELVARO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(activeWindowTitled(title), 20000);
    EXPECT_EQ(windowsShown(title), 1);
    const auto order = stackingOrder();
    const auto history = std::find(order.begin(), order.end(), topLevelOf(windowsTitled(title).front()));
    const auto pattern = std::find(order.begin(), order.end(), topLevelOf(xcb_window_t(window.winId())));
    EXPECT_TRUE(history != order.end() && pattern != order.end() && history > pattern);
    QTRY_VERIFY_WITH_TIMEOUT(pixelsNear(area, magenta) == 0 && pixelsNear(area, teal) > 20000, 20000);

    ::kill(pid_t(program.process.processId()), SIGTERM);
    ASSERT_TRUE(program.process.waitForFinished(20000));
    EXPECT_EQ(program.process.exitCode(), 0);
}

// The manager's frame of a client window: its ancestor just below the root.
xcb_window_t topLevelOf(xcb_window_t window)
{
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    xcb_window_t w = window;
    for (;;) {
        auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, w));
        if (!tree || tree->parent == root || tree->parent == XCB_NONE)
            return w;
        w = tree->parent;
    }
}

// The root's children from bottom to top.
std::vector<xcb_window_t> stackingOrder()
{
    xcb_connection_t* c = x11::connection();
    auto tree = x11::reply(c, xcb_query_tree_reply, xcb_query_tree(c, x11::rootWindow(c)));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name, xcb_atom_t type)
{
    xcb_connection_t* c = x11::connection();
    auto reply = x11::reply(c, xcb_get_property_reply,
                            xcb_get_property(c, 0, window, x11::atom(c, name), type, 0, 64));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// Whether the frame of `upper` is stacked above the frame of `lower`.
bool stackedAbove(QWidget& upper, QWidget& lower)
{
    const std::vector<xcb_window_t> order = stackingOrder();
    const auto a = std::find(order.begin(), order.end(), topLevelOf(xcb_window_t(upper.winId())));
    const auto b = std::find(order.begin(), order.end(), topLevelOf(xcb_window_t(lower.winId())));
    return a != order.end() && b != order.end() && a > b;
}

TEST(ProgramChild, APinStaysAboveANormalWindowOnEveryDesktop)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
    xcb_connection_t* c = x11::connection();
    QImage image(300, 150, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 33, 37));
    auto* pin = new PinPanel(image, Rect(200, 200, 300, 150));
    pin->show();
    const xcb_window_t pinWindow = xcb_window_t(pin->winId());
    // Managed: the manager has put the pin on every desktop and in the layer above.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cardinals(pinWindow, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) ==
                   std::vector<std::uint32_t>{0xFFFFFFFF};
        },
        20000));
    const auto states = cardinals(pinWindow, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_NE(std::find(states.begin(), states.end(), x11::atom(c, "_NET_WM_STATE_ABOVE")), states.end());

    // A normal window over the same place, activated and raised: the pin stays above it.
    QWidget normal;
    normal.setWindowTitle("normal");
    normal.setGeometry(150, 150, 500, 400);
    ASSERT_NO_FATAL_FAILURE(showActive(normal));
    normal.raise();
    activate(normal);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == normal.windowHandle(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackedAbove(*pin, normal); }, 20000));
    EXPECT_FALSE(pin->isActiveWindow());

    // On another desktop the normal window is gone from the screen and the pin is still there.
    auto switchTo = [&](std::uint32_t desktop) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = x11::rootWindow(c);
        event.type = x11::atom(c, "_NET_CURRENT_DESKTOP");
        event.data.data32[0] = desktop;
        xcb_send_event(c, 0, x11::rootWindow(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    };
    auto viewable = [&](QWidget& w) {
        auto a = x11::reply(c, xcb_get_window_attributes_reply,
                            xcb_get_window_attributes(c, xcb_window_t(w.winId())));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    switchTo(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cardinals(x11::rootWindow(c), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL) ==
                   std::vector<std::uint32_t>{1};
        },
        20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewable(normal); }, 20000));
    EXPECT_TRUE(viewable(*pin));
    switchTo(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewable(normal); }, 20000));
    EXPECT_TRUE(viewable(*pin));

    // Through a grab, withdrawn and mapped again, the pin keeps its desktops, its layer and its
    // picture.
    ScreenCapture::selectionBackdrops();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return viewable(*pin) && cardinals(pinWindow, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) ==
                                         std::vector<std::uint32_t>{0xFFFFFFFF};
        },
        20000));
    const auto statesAfter = cardinals(pinWindow, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_NE(std::find(statesAfter.begin(), statesAfter.end(), x11::atom(c, "_NET_WM_STATE_ABOVE")),
              statesAfter.end());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedAbove(*pin, normal); }, 20000));
    const QPoint middle = pin->geometry().center();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(middle) ==
                   image.pixel(0, 0);
        },
        20000));
    EXPECT_FALSE(pin->isActiveWindow());
    delete pin;
}

// The colour under a click goes to the clipboard as "#RRGGBB", which another X client reads.
TEST(ProgramChild, PicksAColourToTheClipboard)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
    PatternWindow window;
    ASSERT_NO_FATAL_FAILURE(showActive(window));
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    const auto pickerShown = [] { return windowShown(QStringLiteral("霁图 · 拾色")); };
    // With Shift held the 8 key types an asterisk.
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_Asterisk, {kSuperL, kShiftL}, kEight, pickerShown));

    // A click in the bottom-right quadrant.
    const QPoint at(size.width() * 3 / 4, size.height() * 3 / 4);
    movePointer(at);
    click();
    ASSERT_TRUE(clipboardChanged.wait(20000));
    const QString expected = quadrantColor(at.x(), at.y(), size).name(QColor::HexRgb).toUpper();
    QString text;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (text = QGuiApplication::clipboard()->text()) == expected; }, 10000));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->hasImage());
    EXPECT_EQ(data->data("text/plain"), expected.toUtf8()) << "exactly the text, nothing around it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pickerShown(); }, 20000));
}

// The managed client window with this title, or 0.
xcb_window_t clientNamed(const QString& title)
{
    xcb_connection_t* c = x11::connection();
    for (const std::uint32_t w : cardinals(x11::rootWindow(c), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        auto text = x11::reply(
            c, xcb_get_property_reply,
            xcb_get_property(c, 0, w, x11::atom(c, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256));
        if (text && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(text.get())),
                                      xcb_get_property_value_length(text.get())) == title)
            return w;
    }
    return 0;
}

// Asks the window manager to put `window` on `desktop`, as a pager does; true once it has.
bool moveToDesktop(xcb_window_t window, std::uint32_t desktop)
{
    xcb_connection_t* c = x11::connection();
    x11::sendToRoot(c, window, x11::atom(c, "_NET_WM_DESKTOP"), {desktop, 2, 0, 0, 0});
    xcb_flush(c);
    return QTest::qWaitFor(
        [&] {
            return cardinals(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) ==
                   std::vector<std::uint32_t>{desktop};
        },
        20000);
}

// The manager handles its requests in order: once it has moved `marker` to another desktop,
// it has handled whatever the program asked of it before.
void waitForWindowManager(QWidget& marker)
{
    const auto window = xcb_window_t(marker.winId());
    const bool onTwo =
        cardinals(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == std::vector<std::uint32_t>{2};
    ASSERT_TRUE(moveToDesktop(window, onTwo ? 3 : 2));
}

// A grab takes the program's own windows off the screen for its instant only: the window the
// user works in stays active and in front of the program's editor, and an editor on another
// desktop stays there.
TEST(ProgramChild, GrabsLeaveFocusStackingAndDesktopsAsTheyWere)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    QWidget marker;
    marker.setWindowTitle("marker");
    marker.setGeometry(0, 0, 8, 8);
    marker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&marker));
    ASSERT_NO_FATAL_FAILURE(waitForWindowManager(marker));
    PatternWindow pattern;
    ASSERT_NO_FATAL_FAILURE(showActive(pattern));

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    const auto active = [&] {
        const auto a = cardinals(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return a.empty() ? xcb_window_t(0) : a.front();
    };
    // The text recognition key opens an editor on the dragged region.
    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(pattern, Qt::Key_5, {kControlL, kAltL}, kFive, overlayShown));
    drag(QPoint(300, 200), QPoint(700, 500));
    xcb_window_t editor = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = clientNamed(QStringLiteral("霁图 · 标注"))) != 0 && active() == editor; },
        60000));

    // The user's terminal in front of it, active.
    PlainWindow terminal(QRect(200, 150, 500, 400), QColor(40, 40, 40));
    terminal.setWindowTitle("terminal");
    ASSERT_NO_FATAL_FAILURE(showActive(terminal));
    const auto term = xcb_window_t(terminal.winId());
    const auto below = [&](xcb_window_t lower, xcb_window_t upper) {
        const auto order = cardinals(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
        const auto l = std::find(order.begin(), order.end(), lower),
                   u = std::find(order.begin(), order.end(), upper);
        return l != order.end() && u != order.end() && l < u;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return active() == term && below(editor, term); }, 20000));

    const auto expectUntouched = [&](std::uint32_t desktop) {
        ASSERT_NO_FATAL_FAILURE(waitForWindowManager(marker));
        EXPECT_EQ(active(), term);
        EXPECT_EQ(cardinals(editor, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
                  std::vector<std::uint32_t>{desktop});
        if (desktop == 0) {
            EXPECT_TRUE(below(editor, term));
        }
    };
    for (const std::uint32_t desktop : {0u, 1u}) {
        SCOPED_TRACE(desktop);
        if (desktop != 0) {
            ASSERT_TRUE(moveToDesktop(editor, desktop));
        }
        // The whole display, to the clipboard.
        clipboardChanged.clear();
        ASSERT_TRUE(pressWhenGrabbed(terminal, Qt::Key_8, {kControlL, kAltL}, kEight,
                                     [&] { return !clipboardChanged.isEmpty(); }));
        ASSERT_NO_FATAL_FAILURE(expectUntouched(desktop));
        // A region capture, cancelled.
        ASSERT_TRUE(pressWhenGrabbed(terminal, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
        ASSERT_NO_FATAL_FAILURE(pressForCapture(kEscape));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !overlayShown(); }, 20000));
        ASSERT_NO_FATAL_FAILURE(expectUntouched(desktop));
    }
}

// Ctrl+, in the review asks for the settings window: it does not open unseen under the
// full-screen review, but once the capture has ended, in front and active.
TEST(ProgramChild, SettingsAskedForFromTheReviewOpenInFrontOnceItEnds)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow(c);
    PatternWindow pattern;
    ASSERT_NO_FATAL_FAILURE(showActive(pattern));
    Program program;
    ASSERT_TRUE(program.start());

    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(pattern, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
    drag(QPoint(300, 200), QPoint(700, 500));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowShown(QStringLiteral("霁图 · 截图选区")); }, 20000));
    constexpr xcb_keycode_t comma = 59;
    ASSERT_NO_FATAL_FAILURE(pressForCapture(comma, {kControlL}));
    const QString settings = QStringLiteral("霁图 · 快捷键设置");
    // Nothing under the review; the program handles its keys in order, so once Escape has
    // closed the review the request has been seen.
    ASSERT_NO_FATAL_FAILURE(pressForCapture(kEscape));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowShown(QStringLiteral("霁图 · 截图选区")); }, 20000));
    xcb_window_t window = 0;
    std::vector<std::uint32_t> active, order;
    const auto inFront = [&] {
        window = clientNamed(settings);
        active = cardinals(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        order = cardinals(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
        const auto at = std::find(order.begin(), order.end(), window);
        const auto user = std::find(order.begin(), order.end(), xcb_window_t(pattern.winId()));
        return window && active == std::vector<std::uint32_t>{window} && at != order.end() && user < at;
    };
    EXPECT_TRUE(QTest::qWaitFor(inFront, 20000))
        << "settings window " << window << " shown " << windowsShown(settings) << " active "
        << (active.empty() ? 0 : active.front()) << " top " << (order.empty() ? 0 : order.back());
}

// The one record of the history once it is on disk, read as soon as `ready` holds for it.
QJsonObject onlyRecord(const Program& program, const std::function<bool(const QJsonObject&)>& ready,
                       int timeout)
{
    QJsonObject record;
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        const QStringList folders = program.records();
        if (folders.size() == 1 && !(record = recordJson(program.captures(), folders.front())).isEmpty() &&
            ready(record))
            return record;
        QTest::qWait(50);
    }
    return record;
}

TEST(ProgramChild, WindowHotKeyCopiesTheChosenWindow)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    PatternWindow pattern;
    ASSERT_NO_FATAL_FAILURE(showActive(pattern));
    const QRect frame(300, 200, 400, 300);
    const QColor colour(120, 40, 200);
    PlainWindow window(frame, colour);
    ASSERT_NO_FATAL_FAILURE(showActive(window));
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), frame, 10000);

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    // Pointing at the window before the overlay opens highlights it at once.
    movePointer(frame.center());
    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_NumberSign, {kSuperL, kShiftL}, kThree, overlayShown));
    movePointer(frame.center() + QPoint(1, 1));
    click();
    QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("霁图 · 截图选区")), 20000);
    clipboardChanged.clear();
    ASSERT_NO_FATAL_FAILURE(pressForCapture(kReturn));
    ASSERT_TRUE(clipboardChanged.wait(20000));
    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull(), 10000);
    ASSERT_EQ(copied.size(), frame.size());
    int wrong = 0;
    for (int y = 0; y < copied.height(); ++y)
        for (int x = 0; x < copied.width(); ++x)
            wrong += copied.pixelColor(x, y) != colour;
    if (wrong)
        copied.save(QStringLiteral("/tmp/kelvaro-e2e-window.png"));
    EXPECT_EQ(wrong, 0) << "first pixel " << qPrintable(copied.pixelColor(0, 0).name());

    const auto stored = [](const QJsonObject&) { return true; };
    const QJsonObject record = onlyRecord(program, stored, 20000);
    EXPECT_EQ(record["mode"].toString(), QStringLiteral("window"));
    EXPECT_EQ(QSize(record["width"].toInt(), record["height"].toInt()), frame.size());
    EXPECT_EQ(program.records().size(), 1);
}

TEST(ProgramChild, RecogniseTextHotKeyStoresTheReadText)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    PatternWindow pattern;
    ASSERT_NO_FATAL_FAILURE(showActive(pattern));
    const QRect frame(200, 200, 720, 260);
    const QStringList lines = {QStringLiteral("Kelvaro reads 2026"), QStringLiteral("截图识别文字")};
    PlainWindow window(frame, Qt::white, lines);
    ASSERT_NO_FATAL_FAILURE(showActive(window));

    Program program;
    ASSERT_TRUE(program.start());

    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_5, {kControlL, kAltL}, kFive, overlayShown));
    const QRect r = frame.adjusted(10, 10, -10, -10);
    drag(r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
    // No review: the region goes to the history at once and is read there.
    const QJsonObject record = onlyRecord(
        program, [](const QJsonObject& r) { return r["ocrState"].toString() != QLatin1String("pending"); },
        120000);
    EXPECT_EQ(record["mode"].toString(), QStringLiteral("region"));
    EXPECT_EQ(QSize(record["width"].toInt(), record["height"].toInt()), r.size());
    ASSERT_EQ(record["ocrState"].toString(), QStringLiteral("ready"));
    const QString text = record["ocrText"].toString();
    for (const QString& line : lines)
        EXPECT_TRUE(text.contains(line)) << text.toStdString();
    EXPECT_FALSE(windowShown(QStringLiteral("霁图 · 选择截图范围")));

    // The editor opened with the text in its pane, where it is selected and copied as text.
    QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("霁图 · 标注")), 20000);
    const QRect editor = windowFrame(QStringLiteral("霁图 · 标注")).value_or(QRect());
    const QPoint inPane(editor.right() - 127, editor.center().y());
    // As a user would, click into the text and copy it, again if the first click only
    // brought the window forward.
    bool copied = false;
    for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
        drag(inPane, inPane);
        chord({kControlL}, kA);
        chord({kControlL}, kC);
        copied = QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == text; }, 10000);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

// A window over the whole screen that turns red, green and blue in turn: something to record.
class BlinkingWindow : public PatternWindow {
public:
    static QColor colour(int i)
    {
        static const QColor colours[] = {QColor(220, 30, 40), QColor(30, 180, 60), QColor(20, 60, 220)};
        return colours[i % 3];
    }
    BlinkingWindow()
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ++changes;
            repaint();
        });
        timer_.start(150);
    }
    int changes = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour(changes)); }

private:
    QTimer timer_;
};

void click(QPoint p)
{
    xcb_connection_t* c = x11::connection();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x11::rootWindow(c), std::int16_t(p.x()),
                        std::int16_t(p.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// After a recording hot key: a drag over `r`, a few changes of `window` recorded, and done in
// the bar titled `barTitle`; returns once the bar has gone and the review of `kind` ("GIF",
// "MP4") is shown. `bar` gets where the bar was.
void recordIntoReview(BlinkingWindow& window, const QRect& r, const QString& barTitle, const QString& kind,
                      QRect* bar)
{
    drag(r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
    // The bar, not the outline that carries the same title.
    const auto findBar = [&] { return windowFrame(barTitle, 57); };
    std::optional<QRect> found;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (found = findBar()).has_value(); }, 20000));
    *bar = *found;
    // Let the window change colour a few times while it records.
    const int before = window.changes;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.changes >= before + 8; }, 20000));
    click(bar->topLeft() + QPoint(bar->width() - 58 + 23, bar->height() - 15 - 13));
    const QString review = QStringLiteral("霁图 · ") + kind + QStringLiteral(" 预览");
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowFrame(review).has_value(); }, 30000));
    EXPECT_FALSE(findBar().has_value());
}

TEST(X11Program, RecordsAGIFOfAChangingWindow)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("ProgramRecording.*", &output)) << output.toStdString();
}

TEST(ProgramRecording, GIFHotKeyRecordsTheRegionAndTheReviewCopiesIt)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
    BlinkingWindow window;
    ASSERT_NO_FATAL_FAILURE(showActive(window));

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_2, {kControlL, kAltL}, kTwo, overlayShown));
    const QRect r(300, 200, 400, 240);
    QRect bar;
    ASSERT_NO_FATAL_FAILURE(
        recordIntoReview(window, r, QStringLiteral("GIF 录制"), QStringLiteral("GIF"), &bar));
    EXPECT_GE(bar.top(), r.bottom()); // below the region, never inside the recording

    // Return copies the GIF, stores it and ends the capture.
    clipboardChanged.clear();
    key(x11::connection(), kReturn, true);
    key(x11::connection(), kReturn, false);
    ASSERT_TRUE(clipboardChanged.wait(20000));
    QByteArray gif;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !(gif = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/gif")))
                        .isEmpty();
        },
        10000));
    QBuffer buffer(&gif);
    QImageReader reader(&buffer, "gif");
    QSet<int> colours;
    int frames = 0;
    for (QImage frame; reader.read(&frame); ++frames) {
        EXPECT_EQ(frame.size(), r.size());
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        for (int i = 0; i < 3; ++i) {
            const QColor c = BlinkingWindow::colour(i);
            if (std::abs(centre.red() - c.red()) + std::abs(centre.green() - c.green()) +
                    std::abs(centre.blue() - c.blue()) <
                30)
                colours.insert(i);
        }
    }
    EXPECT_GE(frames, 4);
    EXPECT_GE(colours.size(), 2);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !windowFrame(QStringLiteral("霁图 · GIF 预览")).has_value(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.records().size() == 1; }, 20000));
    QJsonObject record;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !(record = recordJson(program.captures(), program.records().front())).isEmpty(); },
        20000));
    EXPECT_EQ(record["mode"].toString(), QStringLiteral("gif"));

    ::kill(pid_t(program.process.processId()), SIGTERM);
    ASSERT_TRUE(program.process.waitForFinished(20000));
    EXPECT_EQ(program.process.exitCode(), 0);
}

// Quitting while a review is open: the process ends by itself (however long that takes), and
// leaves neither the recording's temporary folder nor the single-instance socket behind.
TEST(X11Program, EveryHotKeyIsAnsweredWhateverHoldsTheKeyboard)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("ProgramKeys.*", &output)) << output.toStdString();
}

// Asks the window manager to close the window titled `title`, as its close button does.
void closeWindow(const QString& title)
{
    xcb_connection_t* c = x11::connection();
    for (const xcb_window_t w : windowsTitled(title))
        x11::sendToRoot(c, w, x11::atom(c, "_NET_CLOSE_WINDOW"), {XCB_CURRENT_TIME, 2, 0, 0, 0});
    xcb_flush(c);
}

class ProgramKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inChildProcess())
            GTEST_SKIP() << "runs inside X11Program on its own display";
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
        ASSERT_NO_FATAL_FAILURE(showActive(window));
        ASSERT_TRUE(program.start());
        // Once the region key reaches the program, all its keys are grabbed.
        ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
        ASSERT_NO_FATAL_FAILURE(escapeUntilGone(kOverlay));
    }
    void TearDown() override
    {
        if (program.process.state() == QProcess::Running) {
            ::kill(pid_t(program.process.processId()), SIGTERM);
            EXPECT_TRUE(program.process.waitForFinished(20000));
        }
    }

    static bool overlayShown() { return windowShown(kOverlay); }
    // Escape, once a capture's window holds the keyboard, until the window titled `title` goes:
    // one that reaches the pattern window came before the window that holds it now.
    void escapeUntilGone(const QString& title)
    {
        window.hotKey = Qt::Key_Escape;
        window.hotKeyCode = kEscape;
        bool gone = false;
        for (int attempt = 0; attempt < 50 && !gone; ++attempt) {
            if (!QTest::qWaitFor([&] { return keyboardGrabbedElsewhere() || !windowShown(title); }, 20000))
                break; // no window of ours took the keyboard
            const int before = window.hotKeyPresses;
            key(x11::connection(), kEscape, true);
            key(x11::connection(), kEscape, false);
            if (!QTest::qWaitFor(
                    [&] { return (gone = !windowShown(title)) || window.hotKeyPresses != before; }, 20000))
                break;
        }
        ASSERT_TRUE(gone) << title.toStdString();
        paintNow(window);
    }

    static inline const QString kOverlay = QStringLiteral("霁图 · 选择截图范围");
    static inline const QString kReview = QStringLiteral("霁图 · 截图选区");
    static inline const QString kPicker = QStringLiteral("霁图 · 拾色");
    static inline const QString kHistory = QStringLiteral("霁图 · 截图历史");
    PatternWindow window;
    Program program;
};

// The history key while a capture holds the keyboard: the window opens as the capture ends.
TEST_F(ProgramKeys, HistoryKeyDuringACaptureOpensTheWindowAfterIt)
{
    struct Case {
        const char* name;
        std::function<void()> open;
        QString holder;
    };
    const Case cases[] = {
        {"selection overlay",
         [] {
             chord({kControlL, kShiftL}, kA);
         },
         kOverlay},
        {"quick review",
         [] {
             chord({kControlL, kShiftL}, kA);
             ASSERT_TRUE(QTest::qWaitFor(overlayShown, 20000));
             drag(QPoint(200, 150), QPoint(600, 450));
         },
         kReview},
        {"colour picker",
         [] {
             chord({kSuperL, kShiftL}, kEight);
         },
         kPicker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowShown(c.holder); }, 20000));
        chord({kControlL, kAltL}, kL);
        ASSERT_NO_FATAL_FAILURE(escapeUntilGone(c.holder));
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowShown(kHistory); }, 20000));
        closeWindow(kHistory);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windowShown(kHistory); }, 20000));
    }
}

// Every action's key, again and again, each answered by its window (then cancelled or closed)
// or its copy. Before each press another program maps a spare key, as a typing tool does for a
// symbol the layout lacks: the keyboard map changes, ours does not.
TEST_F(ProgramKeys, EveryHotKeyPressedAgainAndAgainIsAnswered)
{
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    struct Action {
        const char* name;
        std::vector<xcb_keycode_t> modifiers;
        xcb_keycode_t key;
        QString window; // empty: the screen is copied
    };
    const Action actions[] = {
        {"region", {kControlL, kShiftL}, kA, kOverlay},
        {"window", {kSuperL, kShiftL}, kThree, kOverlay},
        {"display", {kControlL, kAltL}, kEight, QString()},
        {"history", {kControlL, kAltL}, kL, kHistory},
        {"long screenshot", {kControlL, kAltL}, kOne, kOverlay},
        {"GIF", {kControlL, kAltL}, kTwo, kOverlay},
        {"colour picker", {kSuperL, kShiftL}, kEight, kPicker},
        {"video", {kControlL, kAltL}, kFour, kOverlay},
        {"text recognition", {kControlL, kAltL}, kFive, kOverlay},
    };
    const int rounds = qEnvironmentVariableIsSet("KELVARO_HOTKEY_ROUNDS")
                           ? qEnvironmentVariableIntValue("KELVARO_HOTKEY_ROUNDS")
                           : 12;
    xcb_connection_t* c = x11::connection();
    const xcb_keycode_t spare = 200;
    const auto mapping = x11::reply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, spare, 1));
    ASSERT_TRUE(mapping);
    int presses = 0;
    QStringList lost;
    for (int round = 0; round < rounds; ++round) {
        for (const Action& a : actions) {
            SCOPED_TRACE(QStringLiteral("%1, round %2").arg(QLatin1String(a.name)).arg(round).toStdString());
            xcb_change_keyboard_mapping(c, 1, spare, mapping->keysyms_per_keycode,
                                        xcb_get_keyboard_mapping_keysyms(mapping.get()));
            clipboardChanged.clear();
            for (const xcb_keycode_t m : a.modifiers)
                key(c, m, true);
            key(c, a.key, true);
            key(c, a.key, false);
            for (const xcb_keycode_t m : a.modifiers)
                key(c, m, false);
            ++presses;
            const bool answered = QTest::qWaitFor(
                [&] { return a.window.isEmpty() ? !clipboardChanged.isEmpty() : windowShown(a.window); },
                20000);
            if (!answered) {
                lost << QStringLiteral("%1 (round %2)").arg(QLatin1String(a.name)).arg(round);
                continue;
            }
            if (a.window == kHistory) {
                closeWindow(kHistory);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !windowShown(kHistory); }, 20000));
            } else if (!a.window.isEmpty()) {
                ASSERT_NO_FATAL_FAILURE(escapeUntilGone(a.window));
            }
        }
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " of " << presses
                                << " presses lost: " << lost.join(", ").toStdString();
    std::printf("%d hot-key presses, %d lost\n", presses, int(lost.size()));
}

TEST(X11Program, QuitsWithAnyReviewOpen)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    for (const char* test : {"QuickReview", "QuickReviewByKey", "SaveDialog", "GIFReview", "MP4Review"}) {
        SCOPED_TRACE(test);
        QString output;
        EXPECT_TRUE(server.runChildTests(QStringLiteral("ProgramQuit.") + test, &output))
            << output.toStdString();
    }
}

class ProgramQuit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inChildProcess())
            GTEST_SKIP() << "runs inside X11Program on its own display";
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowManagerRunning(); }, 20000));
        ASSERT_NO_FATAL_FAILURE(showActive(window));
        ASSERT_TRUE(QDir(program.home.path()).mkpath("tmp"));
        program.env.insert("TMPDIR", temp());
        program.process.setProcessEnvironment(program.env);
        ASSERT_TRUE(program.start());
    }

    QString temp() const { return program.home.filePath("tmp"); }
    QStringList videoFolders() const
    {
        return QDir(temp()).entryList({"Kelvaro-Video-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    void openQuickReview()
    {
        const auto overlayShown = [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); };
        ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_A, {kControlL, kShiftL}, kA, overlayShown));
        drag(QPoint(200, 150), QPoint(600, 450));
        ASSERT_TRUE(QTest::qWaitFor([] { return windowShown(QStringLiteral("霁图 · 截图选区")); }, 20000));
    }
    // SIGTERM, or Ctrl+Q in the window with the keyboard, and the process's own end.
    void quit(bool byKey = false)
    {
        constexpr xcb_keycode_t kQ = 24;
        if (byKey)
            chord({kControlL}, kQ);
        else
            ::kill(pid_t(program.process.processId()), SIGTERM);
        ASSERT_TRUE(program.process.waitForFinished(-1));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);
        EXPECT_EQ(videoFolders(), QStringList());
        EXPECT_EQ(QDir(program.home.filePath("runtime")).entryList({"kelvaro-*"}, QDir::System | QDir::Files),
                  QStringList())
            << "the single-instance socket";
    }

    BlinkingWindow window;
    Program program;
};

TEST_F(ProgramQuit, QuickReview)
{
    ASSERT_NO_FATAL_FAILURE(openQuickReview());
    quit();
}

TEST_F(ProgramQuit, QuickReviewByKey)
{
    ASSERT_NO_FATAL_FAILURE(openQuickReview());
    quit(true);
}

TEST_F(ProgramQuit, SaveDialog)
{
    ASSERT_NO_FATAL_FAILURE(openQuickReview());
    constexpr xcb_keycode_t kS = 39;
    chord({kControlL}, kS);
    ASSERT_TRUE(QTest::qWaitFor([] { return windowFrame(QStringLiteral("霁图")).has_value(); }, 20000));
    quit();
}

TEST_F(ProgramQuit, GIFReview)
{
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_2, {kControlL, kAltL}, kTwo,
                                 [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); }));
    QRect bar;
    ASSERT_NO_FATAL_FAILURE(recordIntoReview(window, QRect(300, 200, 400, 240), QStringLiteral("GIF 录制"),
                                             QStringLiteral("GIF"), &bar));
    quit();
}

TEST_F(ProgramQuit, MP4Review)
{
    ASSERT_TRUE(pressWhenGrabbed(window, Qt::Key_4, {kControlL, kAltL}, kFour,
                                 [] { return windowShown(QStringLiteral("霁图 · 选择截图范围")); }));
    QRect bar;
    ASSERT_NO_FATAL_FAILURE(recordIntoReview(window, QRect(300, 200, 400, 240), QStringLiteral("视频录屏"),
                                             QStringLiteral("MP4"), &bar));
    ASSERT_EQ(videoFolders().size(), 1) << "the movie under review";
    quit();
}

} // namespace
