/*
 * Runs the editor under a window manager on an X server of its own and steers it with a second X
 * client, so focus, window placement and key delivery are the real ones. The first test starts the
 * server and runs the second in a child process there; run directly, the second skips itself. The
 * child then goes through one session: opening the editor, choosing the text tool, opening and
 * escaping the sheet, and moving on with Tab.
 */
#include "documents/capturelibrary.h"
#include "kit/toolbaricon.h"
#include "platform/pasteboard.h"
#include "platform/x11.h"
#include "review/annotationtextsheet.h"
#include "review/editorstage.h"
#include "review/editortoolrow.h"
#include "review/editorwindow.h"
#include "support/ownxserver.h"
#include "support/x11keys.h"
#include "support/x11windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

QPoint centreOnScreen(const QWidget& widget)
{
    return widget.mapToGlobal(widget.rect().center());
}

} // namespace

// The editor as openbox manages it, driven by another client's pointer and keyboard.
TEST(X11EditorWindow, AsOpenboxManagesIt)
{
    OwnXServer server("1280x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("X11ChildEditorWindow.*", &output)) << output.toStdString();
    // A skipped test or a filter that matches nothing also ends without a failure, so the output
    // has to say that one test really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(X11ChildEditorWindow, KeysReachNoButtonUnchosenAndTheTextSheetHangsOverTheStage)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside a child connected to its own X server";
    ASSERT_TRUE(x11::connection());
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EventFence fence;

    QTemporaryDir dir;
    CaptureLibrary library(dir.path(), CaptureLibrary::Services{});
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    const CaptureRecord record = library.addCapture(image, CaptureMode::window, QStringLiteral("终端"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.writing().isEmpty(); }, 60000));
    std::vector<QImage> pins;
    EditorModel::Services services;
    services.pasteboard = std::make_shared<FakePasteboard>();
    auto* window = new EditorWindow(
        record, image, library, false, [&](const QImage& picture) { pins.push_back(picture); }, services);
    const QPointer<EditorWindow> guard(window);
    int pressed = 0;
    // Reaches the icons that exist at this moment; one created later would not be counted.
    for (ToolbarIcon* button : window->findChildren<ToolbarIcon*>())
        QObject::connect(button, &QAbstractButton::clicked, [&pressed] { ++pressed; });

    window->setGeometry(100, 80, 910, 640);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const ManagedWindow managedWindow(*window);
    ASSERT_TRUE(managedWindow.waitUntilManaged());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    auto noButtonFocused = [&] {
        for (const ToolbarIcon* button : window->findChildren<ToolbarIcon*>())
            if (button->hasFocus())
                return false;
        return true;
    };
    // Space and Return could press a button that had the keyboard, so they are sent while the
    // stage has it. Something not happening can't be waited for; the fence comes first, so that
    // the keys have been dealt with before the counts are read.
    auto keysPressNothing = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(QApplication::focusWidget(), window->stage());
        EXPECT_TRUE(noButtonFocused());
        other.tap(kSpace);
        other.tap(kReturn);
        ASSERT_TRUE(fence.pass(other.connection()));
        EXPECT_EQ(pressed, 0);
        EXPECT_FALSE(window->model().busy());
        EXPECT_TRUE(pins.empty());
    };
    keysPressNothing("as the editor opens");

    // The text tool, chosen with the pointer, and a click on the picture opens the sheet.
    other.click(centreOnScreen(*window->toolRow()->toolButton(MarkupTool::text)).x(),
                centreOnScreen(*window->toolRow()->toolButton(MarkupTool::text)).y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->model().tool() == MarkupTool::text; }));
    // The pointer's click on the text tool was counted too, and the later key check expects 0.
    pressed = 0;
    const QPoint onPicture = centreOnScreen(*window->stage());
    other.click(onPicture.x(), onPicture.y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->textSheet() != nullptr; }));
    AnnotationTextSheet* sheet = window->textSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const ManagedWindow managedSheet(*sheet);
    ASSERT_TRUE(managedSheet.waitUntilManaged());

    // A sheet: no frame, nothing to resize or maximise, hanging from the stage's top edge
    // inside the window.
    EXPECT_EQ(*managedSheet.frameExtents(), QMargins());
    const QList<QByteArray> actions = managedSheet.allowedActions();
    for (const char* offered :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_FALSE(actions.contains(offered)) << offered;
    const QRect client = managedWindow.rootRect();
    // The stage's place on the screen: with the window's client area at (100, 80) and the stage
    // 104 px down in it, its top left is (100, 184).
    const QRect stage(client.topLeft() + window->stage()->mapTo(window, QPoint(0, 0)),
                      window->stage()->size());
    // Polled, as the window manager may still be moving the sheet. The centres may differ by 1 px,
    // as QRect::center() rounds to whole pixels when one width is odd and the other even.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QRect r = managedSheet.rootRect();
        return r.top() == stage.top() && std::abs(r.center().x() - stage.center().x()) <= 1;
    })) << managedSheet.rootRect().x()
        << "," << managedSheet.rootRect().y() << " stage " << stage.x() << "," << stage.y() << " "
        << stage.width();
    EXPECT_TRUE(client.contains(managedSheet.rootRect()));

    // Typing goes into its field; Escape closes it, and the stage has the keyboard again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    other.tap(kA);
    ASSERT_TRUE(fence.pass(other.connection()));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("a"));
    other.tap(kEscape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->textSheet() == nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(window->model().marks().empty());
    // An active window does not yet mean that the stage has the focus inside it, so that is waited
    // for as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == window->stage(); }));
    keysPressNothing("after the text sheet");

    // Tab moves the keyboard on to a control of the window, which then shows it has it.
    other.tap(kTab);
    ASSERT_TRUE(fence.pass(other.connection()));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_NE(focused, window->stage());
    EXPECT_TRUE(window->isAncestorOf(focused)) << focused->metaObject()->className();
    // Deletes nothing if the window has already gone, since the guard is then null.
    delete guard.data();
}
