/*
 * Tests the pane that shows a capture's recognised text, from the notice chosen for a record up to
 * the pane inside a real editor window. The fixture holds every recognition request open until a
 * test answers it by index, which makes the pending, failed and finished states observable one at
 * a time. Because answers, animations and layout arrive through the event loop, results are polled
 * with the QTRY macros. The later tests watch the stage beside the pane: how often the slide
 * resizes it, and whether it ends up painting a sharp picture at its new width.
 */
#include "documents/capturelibrary.h"
#include "documents/recognitionnotice.h"
#include "kit/ocrtextpanel.h"
#include "kit/readonlytext.h"
#include "kit/toolbaricon.h"
#include "platform/pasteboard.h"
#include "review/editorocrpane.h"
#include "review/editorstage.h"
#include "review/editorviewstate.h"
#include "review/editorwindow.h"
#include "support/fakelibraryservices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;
using kelvaro::test::FakeRecognizer;
using kelvaro::test::FakeTrash;
using Kind = RecognitionNotice::Kind;

TEST(RecognitionNotice, SaysWhatStandsInPlaceOfTheText)
{
    CaptureRecord record;
    struct Case {
        OCRState state;
        QString text;
        std::optional<Kind> kind;
        QString shown;
    };
    const Case cases[] = {
        {OCRState::pending, QString(), Kind::pending, QStringLiteral("正在识别…")},
        {OCRState::failed, QString(), Kind::failed, QStringLiteral("文字识别失败。")},
        {OCRState::ready, QString(), Kind::empty, QStringLiteral("这张截图里没有识别到文字。")},
        {OCRState::ready, QStringLiteral("  "), std::nullopt, QString()}, // spaces are text
        {OCRState::ready, QStringLiteral("截图"), std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        record.ocrState = c.state;
        record.ocrText = c.text;
        // One record is reused, so state and text are both set on each round; a missing notice is
        // compared as no kind and an empty string.
        const auto notice = recognitionNotice(&record);
        EXPECT_EQ(notice ? std::optional<Kind>(notice->kind) : std::nullopt, c.kind);
        EXPECT_EQ(notice ? notice->text : QString(), c.shown);
    }
    // A null record stands for one that is no longer in the library.
    EXPECT_EQ(recognitionNotice(nullptr),
              (RecognitionNotice{Kind::removed, QStringLiteral("这条记录已移出历史。")}));
}

namespace {

// An editor window opened by the recognise-text command over a library whose recognizer the
// test answers.
struct PaneFixture {
    QTemporaryDir dir;
    FakeRecognizer recognizer;
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    std::unique_ptr<CaptureLibrary> library;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    QImage image{320, 200, QImage::Format_ARGB32_Premultiplied};
    CaptureRecord record;
    // QPointer turns null if the window is destroyed earlier, which keeps the delete in the
    // destructor harmless.
    QPointer<EditorWindow> window;

    explicit PaneFixture(bool showsOCR = true)
    {
        // Requests stay in recognizer.open until finishOpen answers them.
        recognizer.answerAtOnce = false;
        library = std::make_unique<CaptureLibrary>(
            dir.path(),
            CaptureLibrary::Services{CaptureLibrary::Disk::standard(), trash, recognizer.recognizer()});
        // A QImage made from a size alone has undefined pixels, so it is filled before it is
        // stored and later compared.
        image.fill(qRgb(200, 60, 60));
        record = library->addCapture(image, CaptureMode::region, std::nullopt, {});
        EXPECT_TRUE(QTest::qWaitFor([this] { return library->writing().isEmpty(); }, 60000));
        // This opens request 0, the one the tests answer first.
        library->recognize(record.id, image);
        EditorModel::Services services;
        services.pasteboard = pasteboard;
        window = new EditorWindow(record, image, *library, showsOCR, nullptr, std::move(services));
        window->show();
        // A widget gets keyboard focus only in the active window, and the Ctrl+C check needs the
        // text view focused.
        QApplication::setActiveWindow(window);
    }
    ~PaneFixture()
    {
        // The window goes first, while the library it was given by reference still exists.
        // Requests that no test answered are then finished without a text, so that none is left
        // open when the library is destroyed.
        delete window.data();
        for (std::size_t i = 0; i < recognizer.open.size(); ++i)
            if (!recognizer.open[i]->future().isFinished())
                recognizer.finishOpen(i, std::nullopt);
    }

    EditorOCRPane& pane() const { return *window->ocrPane(); }
    // No value means that the pane has no notice, which is the case once there is text to show.
    std::optional<Kind> shown() const
    {
        const auto notice = pane().notice();
        return notice ? std::optional<Kind>(notice->kind) : std::nullopt;
    }
};

} // namespace

TEST(WidgetEditorOCRPane, FollowsTheRecordThroughFailureRetryAndText)
{
    PaneFixture f;
    // Opened by the recognise-text command: shown at once, without a transition.
    EXPECT_TRUE(f.pane().isVisible());
    EXPECT_FALSE(f.pane().isAnimating());
    EXPECT_EQ(f.shown(), Kind::pending);
    EXPECT_FALSE(f.pane().retryButton()->isVisible());

    // Fatal on purpose: finishOpen(0) below needs this entry to exist.
    ASSERT_EQ(f.recognizer.open.size(), 1u);
    f.recognizer.finishOpen(0, std::nullopt);
    QTRY_COMPARE(f.shown(), std::optional<Kind>(Kind::failed));
    EXPECT_TRUE(f.pane().retryButton()->isVisible());

    // The retry reads the editor's own picture, not the stored file.
    f.pane().retryButton()->click();
    // The answered request keeps its place in the list, so the retry becomes index 1.
    QTRY_COMPARE(f.recognizer.open.size(), std::size_t(2));
    EXPECT_EQ(f.recognizer.images.back(), f.image);
    QTRY_COMPARE(f.shown(), std::optional<Kind>(Kind::pending));

    // The outer spaces, the line break and the indent would reveal any trimming on the way to the
    // view or the pasteboard.
    const QString text = QStringLiteral(" 第一行\n  Second line ");
    f.recognizer.finishOpen(1, text);
    QTRY_VERIFY(!f.shown().has_value());
    ASSERT_TRUE(f.pane().textPanel()->isVisible());
    EXPECT_EQ(f.pane().textPanel()->textView()->text(), text); // exactly as stored

    // The copy button copies all of it as recognised text.
    f.pane().textPanel()->copyButton()->click();
    ASSERT_NE(f.pasteboard->contents(), nullptr);
    EXPECT_EQ(f.pasteboard->contents()->text(), text);
    EXPECT_EQ(f.window->model().status(), std::optional<QString>(QStringLiteral("已复制识别文字")));
    // The model copies through the fake pasteboard and the text view through the application's
    // clipboard. An unchanged count therefore shows that the key press did not reach the model's
    // copy.
    const int writes = f.pasteboard->writeCount();

    // Ctrl+C in the text copies the selection, not the picture.
    ReadOnlyText* view = f.pane().textPanel()->textView();
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    // Position 0 is the leading space, so 1 to 4 selects exactly the three characters of the first
    // line.
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("第一行"));
    EXPECT_EQ(f.pasteboard->writeCount(), writes);
    EXPECT_FALSE(f.window->model().busy());

    // Moved to the Trash from elsewhere while the editor is open.
    f.library->remove(f.record.id);
    QTRY_COMPARE(f.shown(), std::optional<Kind>(Kind::removed));
    EXPECT_FALSE(f.pane().textPanel()->isVisible());
}

TEST(WidgetEditorOCRPane, TheToggleSlidesThePaneInAndOutAndTheStageIsLaidOutOnce)
{
    PaneFixture f(false);
    EXPECT_FALSE(f.pane().isVisible());
    // An answer with an empty text is a success that found nothing, unlike std::nullopt, which
    // counts as a failure.
    f.recognizer.finishOpen(0, QString());
    QTRY_COMPARE(f.shown(), std::optional<Kind>(Kind::empty));

    int stageResizes = 0;
    struct ResizeCounter : QObject {
        int* count;
        explicit ResizeCounter(int* c) : count(c) {}
        // Returning false lets the resize go on to the stage; the filter only counts.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize)
                ++*count;
            return false;
        }
    } counter(&stageResizes);
    QWidget* stage = f.window->stage();
    // Installed after the window is first laid out, so the count covers just the two toggles.
    stage->installEventFilter(&counter);

    const int wide = stage->width();
    f.window->viewState().setShowOCR(true);
    EXPECT_TRUE(f.pane().isAnimating());
    QTRY_VERIFY(!f.pane().isAnimating());
    EXPECT_TRUE(f.pane().isVisible());
    EXPECT_EQ(stage->width(), wide - 255);
    // One resize for the whole slide: a stage that followed the animation would be laid out at
    // many widths in between.
    EXPECT_EQ(stageResizes, 1);

    // The pane's close button hides it; the stage widens once the slide has ended.
    f.pane().closeButton()->click();
    EXPECT_FALSE(f.window->viewState().showOCR());
    // Still visible right after the click, because the pane hides only when the slide out has
    // ended.
    EXPECT_TRUE(f.pane().isVisible());
    QTRY_VERIFY(!f.pane().isVisible());
    QTRY_COMPARE(stage->width(), wide);
    EXPECT_EQ(stageResizes, 2);
}

TEST(WidgetEditorOCRPane, OnceTheSlideHasEndedTheStageShowsTheCardMadeAtItsSize)
{
    PaneFixture f(false);
    // Thin edges, which the kept card scaled to the new size blurs.
    for (int i = 0; i < 6; ++i)
        f.window->model().add(Markup{MarkupTool::line,
                                     InkColor::blue,
                                     1.5,
                                     {Point(10 + 50 * i, 10), Point(40 + 50 * i, 190)},
                                     std::nullopt,
                                     std::nullopt,
                                     MarkupStyle::line(false)});
    EditorStage& stage = *f.window->stage();
    // The image is sized in device pixels and carries the ratio, so the painter works in the
    // stage's own coordinates and edges stay as sharp as on the screen.
    auto picture = [](EditorStage& s) {
        QImage out(s.size() * s.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(s.devicePixelRatioF());
        QPainter p(&out);
        s.paint(p, QRegion(s.rect()));
        return out;
    };
    // A new stage on the same model and view state has no kept card to scale, so its picture is
    // the reference for the current size.
    auto direct = [&] {
        EditorStage fresh(f.window->model(), f.window->viewState());
        fresh.resize(stage.size());
        return picture(fresh);
    };
    // The largest grey difference at any pixel. An average would let the blur along a few thin
    // lines vanish among the many equal pixels.
    auto apart = [&] {
        const QImage a = picture(stage), b = direct();
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                worst = std::max(worst, std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))));
        return worst;
    };
    // Paints once at the starting width, so that a card exists to be scaled when the pane opens.
    picture(stage);
    for (const bool shown : {true, false}) {
        const int before = stage.width();
        f.window->viewState().setShowOCR(shown);
        // Both conditions matter: the end of the animation alone could be seen before the stage
        // has its new width.
        QTRY_VERIFY(!f.pane().isAnimating() && stage.width() != before);
        // Each try paints the stage again and lets events run in between, which gives the exact
        // card time to replace the scaled one. A difference of 2 grey levels is tolerated.
        QTRY_VERIFY2(apart() <= 2, shown ? "opened" : "closed");
    }
}
