// The real program on a display of its own with openbox: hot keys pressed through XTest, the
// clipboard read back as another X client reads it, the history folder checked on disk.
#include "../capture/ownxserver.h"
#include "platform/x11.h"

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <csignal>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Keycodes of Xvfb's default (evdev) keymap.
constexpr xcb_keycode_t kControlL = 37, kAltL = 64, kEight = 17;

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
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    // Presses of the hot key's own key that reached this window instead of the program.
    int hotKeyPresses = 0;
    int hotKey = Qt::Key_8;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QSize s = size();
        for (int y : {0, s.height() / 2})
            for (int x : {0, s.width() / 2})
                p.fillRect(QRect(x, y, s.width() - x, s.height() - y), quadrantColor(x, y, s));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == hotKey)
            ++hotKeyPresses;
    }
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
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.remove("QT_QPA_PLATFORM");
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

// Presses the chord until the program has grabbed it: before that the key reaches the
// focused pattern window instead.
bool pressWhenGrabbed(PatternWindow& window, std::initializer_list<xcb_keycode_t> modifiers,
                      xcb_keycode_t code, QSignalSpy& clipboardChanged)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int before = window.hotKeyPresses;
        chord(modifiers, code);
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && clipboardChanged.isEmpty() && window.hotKeyPresses == before)
            clipboardChanged.wait(20);
        if (!clipboardChanged.isEmpty())
            return true;
        if (window.hotKeyPresses == before)
            return false; // grabbed, but nothing came
    }
    return false;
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

QImage clipboardPng()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat("image/png"))
        return {};
    QImage image;
    image.loadFromData(data->data("image/png"), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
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

TEST(ProgramChild, DisplayHotKeyCopiesTheScreenAndASecondLaunchLeavesItRunning)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11Program on its own display";
    // openbox starts beside this process: windows shown before it manages them get no focus.
    QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
    PatternWindow window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));

    Program program;
    ASSERT_TRUE(program.start());
    QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    ASSERT_TRUE(pressWhenGrabbed(window, {kControlL, kAltL}, kEight, clipboardChanged));

    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboardPng()).isNull(), 10000);
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_EQ(copied.size(), size);
    for (const QPoint p : {QPoint(10, 10), QPoint(size.width() - 10, 10), QPoint(10, size.height() - 10),
                           QPoint(size.width() - 10, size.height() - 10), QPoint(size.width() / 2 - 1, 5)})
        EXPECT_EQ(copied.pixelColor(p), quadrantColor(p.x(), p.y(), size)) << p.x() << "," << p.y();

    QTRY_COMPARE_WITH_TIMEOUT(program.records().size(), 1, 20000);
    QJsonObject record;
    QTRY_VERIFY_WITH_TIMEOUT(!(record = recordJson(program.captures(), program.records()[0])).isEmpty(),
                             20000);
    EXPECT_EQ(record["mode"].toString(), "display");
    EXPECT_EQ(record["width"].toInt(), size.width());
    EXPECT_EQ(record["height"].toInt(), size.height());

    // The hot key works again straight after.
    clipboardChanged.clear();
    chord({kControlL, kAltL}, kEight);
    ASSERT_TRUE(clipboardChanged.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(program.records().size(), 2, 20000);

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

} // namespace
