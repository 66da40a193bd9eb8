/*
 * Tests how the program opens editor windows: one window for each stored record, and the way from
 * a region capture through its quick review into an editor. The fixture builds the whole
 * application on fakes and keeps plain pointers to those that the tests steer. One test stores
 * records straight through the library and opens them itself. The other plays a capture step by
 * step: it delivers the backdrop, answers the overlay and then runs the review's editor action,
 * and each step needs the one before it.
 */
#include "review/editormodel.h"
#include "review/editorviewstate.h"
#include "review/editorwindow.h"
#include "shellfakes.h"

#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// Scans the top-level widgets, so it also finds windows the application has forgotten. A closed
// window that still waits for its deletion is hidden and adds 0.
int editorWindows()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<EditorWindow*>(w) && w->isVisible();
    return count;
}

// The program with a history in a temporary folder and a quick review it can open.
class EditorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KelvaroApplication::Services s;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        s.pasteboard = std::make_shared<FakePasteboard>();
        screens = install<FakeScreenSource>(s.screens);
        screens->screen = QGuiApplication::primaryScreen();
        overlay = install<FakeOverlay>(s.overlay);
        s.focus = std::make_unique<FakeFocus>();
        s.alerts = std::make_unique<FakeAlerts>();
        s.makeHotKeyRegistrar = [] { return std::make_unique<FakeHotKeyRegistrar>(); };
        s.makeReview = fakeReviews(review);
        s.isActive = [] { return true; };
        s.terminate = [] {};
        app = std::make_unique<KelvaroApplication>(std::move(s));
    }
    void TearDown() override
    {
        // The application goes while its temporary folder still exists. The pass over the event
        // queue then runs what it posted while closing, before the next test builds its own.
        app.reset();
        QCoreApplication::processEvents();
    }

    CaptureRecord store()
    {
        QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkCyan);
        // Kept in the fixture too, because showEditor takes the picture beside the record. A
        // second store() replaces it.
        this->image = image;
        return app->library().addCapture(image, CaptureMode::region, QStringLiteral("终端"), {});
    }

    QTemporaryDir dir;
    std::unique_ptr<KelvaroApplication> app;
    FakeScreenSource* screens = nullptr;
    FakeOverlay* overlay = nullptr;
    FakeReview* review = nullptr;
    QImage image;
};

} // namespace

TEST_F(EditorsTest, OpeningAnOpenRecordOnlyBringsItsWindowForward)
{
    const CaptureRecord record = store();
    app->showEditor(record, image, false);
    EditorWindow* window = app->editor(record.id);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("霁图 · 标注"));
    EXPECT_LE(window->width(), 910);
    EXPECT_TRUE(screens->screen->availableGeometry().contains(window->geometry()));
    // Leaves a trace in this window's model that the second showEditor has to preserve.
    window->model().setTool(MarkupTool::pen);

    app->showEditor(record, image, true);
    EXPECT_EQ(app->editor(record.id), window);
    EXPECT_EQ(editorWindows(), 1);
    EXPECT_EQ(window->model().tool(), MarkupTool::pen); // the same editor, not a new one
    EXPECT_FALSE(window->viewState().showOCR());        // the later flag is not applied

    // Another record gets its own window.
    const CaptureRecord other = store();
    app->showEditor(other, image, false);
    EXPECT_NE(app->editor(other.id), window);
    EXPECT_EQ(editorWindows(), 2);

    // Closed, it is forgotten: the next opening builds a new window.
    QPointer<EditorWindow> closed = window;
    window->close();
    // The application drops the editor during close(), while the widget itself is deleted later
    // from the event loop, hence the wait on the QPointer below.
    EXPECT_EQ(app->editor(record.id), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }));
    app->showEditor(record, image, false);
    ASSERT_NE(app->editor(record.id), nullptr);
    // The other record's window and the rebuilt one.
    EXPECT_EQ(editorWindows(), 2);
}

TEST_F(EditorsTest, TheReviewsEditorActionStoresTheCaptureAndOpensItsEditor)
{
    app->beginCapture(CaptureMode::region);
    ASSERT_FALSE(screens->backdropRequests.empty());
    QScreen* screen = screens->screen;
    const QSize points = screen->geometry().size();
    // The picture is in device pixels and its rectangle in points: at a ratio of 2, a screen of
    // 1440 by 900 points needs 2880 by 1800 pixels.
    QImage picture(points * screen->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    screens->backdropRequests.back().succeed(
        {CaptureBackdrop{screen, picture, Rect(0, 0, points.width(), points.height())}});
    overlay->answer(CaptureSelection::Result::region(screen, Rect(20, 10, 100, 60)));
    ASSERT_NE(review, nullptr);
    Markup box;
    box.tool = MarkupTool::rectangle;
    box.points = {Point(2, 2), Point(30, 30)};
    // Set before the action runs, since the action itself carries nothing but its kind.
    review->marks = {box};
    review->action(QuickCaptureAction::editor);

    EXPECT_FALSE(app->activeCapture());
    ASSERT_EQ(app->library().records().size(), 1u);
    const CaptureRecord& record = app->library().records().front();
    EditorWindow* window = app->editor(record.id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->model().marks(), record.marks);
    // The editor gets only the selected part, in pixels: 200 by 120 at a ratio of 2.
    EXPECT_EQ(window->model().image().size(), QSize(100, 60) * screen->devicePixelRatio());
    EXPECT_EQ(window->model().tool(), std::nullopt); // it has marks: selection mode
}
