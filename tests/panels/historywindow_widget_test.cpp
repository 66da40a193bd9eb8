/*
 * Runs a real HistoryWindow over a real CaptureLibrary in a temporary folder, with fakes standing
 * in for the trash and the pasteboard. The fixture owns the HistoryState apart from the window, so
 * a test can close or destroy the window and open it again over the same search, filter and pick.
 * A typical test adds records, waits for their files where the disk matters, opens the window and
 * then drives either its widgets or the state, reading the result from both. Loading, copying and
 * saving finish later through the event loop, so those results are polled or awaited, while list
 * changes are checked right after the call.
 */
#include "documents/capturedisk.h"
#include "documents/capturelibrary.h"
#include "kit/interfacesettings.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "kit/savedialog.h"
#include "kit/toolbaricon.h"
#include "panels/capturerecordlist.h"
#include "panels/capturerecordrow.h"
#include "panels/capturesearchfield.h"
#include "panels/historywindow.h"
#include "panels/playbackviews.h"
#include "platform/pasteboard.h"
#include "support/events.h"
#include "support/fakelibraryservices.h"
#include "support/scopedappearance.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <set>

using namespace kelvaro;

namespace {

// The default size is the one the detail pane test reads back as "64 × 40 px".
QImage picture(QSize size = QSize(64, 40))
{
    // A QImage built from a size has undefined pixels until it is filled.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 140, 200));
    return image;
}

// A tiny but real GIF: one frame.
QByteArray gifData()
{
    // Each call decodes the same bytes, so the save test can compare the written file with a fresh
    // call.
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
}

// GoogleTest builds a new fixture for each test, so records, picks and filters do not carry over
// from one test to the next.
class WidgetHistoryWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(dir.isValid());
        CaptureLibrary::Services services;
        // No recognizer is set, so a capture's text stays pending. The test of the strip's waiting
        // state relies on this; the one that needs recognised text builds its own library.
        services.trash = trash;
        library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), services);
    }
    void TearDown() override
    {
        // The window was built over *library, so it has to go first.
        window.reset();
        library.reset();
    }
    // Stores one capture in the library and returns its record. Tests keep the copy for its id,
    // which stays usable however the list is filtered or reordered later.
    CaptureRecord add(CaptureMode mode, std::optional<QByteArray> gif = std::nullopt)
    {
        // The last argument is 1.0 for a GIF and empty otherwise. A moved-from optional still
        // counts as holding a value, so testing gif there gives the same answer whichever argument
        // is evaluated first.
        return library->addCapture(picture(), mode, std::nullopt, {}, std::move(gif),
                                   gif ? std::optional<double>(1.0) : std::nullopt);
    }
    // Runs the event loop until the library has no writes left, for tests that go on to delete or
    // reread files. The assertion inside returns from this helper alone: on a timeout the test is
    // marked failed but carries on.
    void waitForWrites()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return library->writing().isEmpty(); }));
    }
    // Builds a window over the fixture's current library and state. Calling it again after
    // window.reset() is how a test reopens the history with its filters kept.
    void open()
    {
        HistoryWindow::Actions actions;
        actions.pin = [this](const QImage& image) { pins.push_back(image); };
        window = std::make_unique<HistoryWindow>(*library, state, actions, pasteboard);
        // A fixed size keeps the number of rows in view and the picture's geometry the same from
        // run to run.
        window->resize(HistoryWindow::windowSize);
        window->show();
    }
    // Needs a shown record: with an empty list the condition cannot come true and the wait times
    // out.
    void waitForPicture()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] {
            // The shown record is asked for again at each poll, and the ids are compared because
            // the loaded picture may still be that of the record shown before.
            const CaptureRecord* shown = window->shownRecord();
            return shown && state.loaded() && state.loaded()->id == shown->id;
        }));
    }

    // Declared first and so destroyed last, after everything that may still use the folder.
    QTemporaryDir dir;
    // Shared with the library's services, so a test can make it refuse and count what was moved.
    std::shared_ptr<test::FakeTrash> trash = std::make_shared<test::FakeTrash>();
    std::unique_ptr<CaptureLibrary> library;
    // Outlives each window built over it, which is what carries the search and the pick across a
    // reopening.
    HistoryState state;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::vector<QImage> pins;
    std::unique_ptr<HistoryWindow> window;
};

} // namespace

TEST_F(WidgetHistoryWindow, SearchAndFiltersNarrowTheListAndSurviveReopening)
{
    open();
    EXPECT_FALSE(window->recordList()->isVisible()); // the welcome page of an empty library
    // These records arrive while the window is open, so the checks below also show that the list
    // follows the library without being reopened.
    const CaptureRecord region = add(CaptureMode::region);
    const CaptureRecord gif = add(CaptureMode::gif, gifData());
    EXPECT_TRUE(window->recordList()->isVisible());
    ASSERT_EQ(window->listedRecords().size(), 2u);
    EXPECT_EQ(window->listedRecords()[0]->id, gif.id); // newest first
    // Real key events go through the line edit, so this covers the path from typing to
    // state.search and on to the list. The region capture does not match and drops out.
    QTest::keyClicks(window->searchField()->lineEdit(), QStringLiteral("GIF"));
    EXPECT_EQ(state.search, QStringLiteral("GIF"));
    ASSERT_EQ(window->listedRecords().size(), 1u);
    EXPECT_EQ(window->shownRecord()->id, gif.id);
    window->close();
    window.reset();
    open(); // a new window over the same state
    EXPECT_EQ(window->searchField()->query(), QStringLiteral("GIF"));
    EXPECT_EQ(window->listedRecords().size(), 1u);
    // The search is cleared first, so that the favourites filter alone decides what is listed.
    window->searchField()->setQuery(QString());
    window->favoritesButton()->click();
    // Neither record is a favourite yet. An empty list must also leave no shown record, not the
    // last one shown.
    EXPECT_TRUE(window->listedRecords().empty());
    EXPECT_EQ(window->shownRecord(), nullptr);
    // The change is made on the library, not through the window. The filtered list has to take the
    // record in and show it.
    library->toggleFavorite(region.id);
    ASSERT_EQ(window->listedRecords().size(), 1u);
    EXPECT_EQ(window->shownRecord()->id, region.id);
}

TEST_F(WidgetHistoryWindow, TheTypeMenuOffersEveryModeButVideoAndNamesTheFilter)
{
    add(CaptureMode::region);
    open();
    const auto groups = window->typeCommands();
    // Fatal, because groups[0] is read below.
    ASSERT_EQ(groups.size(), 1);
    QStringList titles;
    int selected = 0;
    for (const IconCommand& command : groups[0]) {
        titles << command.title;
        // A bool adds 0 or 1, so the sum is the number of ticked entries; exactly one filter may
        // be ticked.
        selected += command.selected;
    }
    EXPECT_EQ(titles,
              (QStringList{"全部类型", "区域截图", "窗口截图", "屏幕截图", "滚动长截图", "GIF 录制"}));
    EXPECT_EQ(selected, 1);
    // Entry 5 is the last of the six titles above, "GIF 录制". The library holds one region capture,
    // so this filter leaves nothing to show.
    groups[0][5].action();
    EXPECT_EQ(state.mode, CaptureMode::gif);
    EXPECT_EQ(window->typeMenu()->title(), QStringLiteral("GIF 录制"));
    EXPECT_EQ(window->shownRecord(), nullptr);
    const auto captures = window->captureCommands();
    ASSERT_EQ(captures.size(), 2);
    QStringList tools;
    for (const IconCommand& command : captures[1])
        tools << command.title;
    EXPECT_EQ(tools, (QStringList{"步骤编号", "步骤连线", "文字标记", "识别文字", "打开历史文件夹"}));
    // The first group must not list the region capture; the tools are in the second.
    for (const IconCommand& command : captures[0])
        EXPECT_NE(command.title, QStringLiteral("区域截图"));
}

TEST_F(WidgetHistoryWindow, TheDetailPaneShowsEachKindOfRecord)
{
    const CaptureRecord gif = add(CaptureMode::gif, gifData());
    const CaptureRecord broken = add(CaptureMode::region);
    // Added last and therefore newest, so this is the record the window shows on opening.
    const CaptureRecord plain = add(CaptureMode::longshot);
    waitForWrites();
    // Deleted after the writes have ended, since a write still under way could put the file back,
    // and before the window opens, so that no picture of it has been loaded.
    QFile::remove(QDir(library->root()).filePath(CaptureDisk::folderName(broken.id) + "/original.png"));
    open();
    waitForPicture();
    EXPECT_EQ(window->detailTitle(), QStringLiteral("滚动长截图"));
    EXPECT_EQ(window->detailSize(), QStringLiteral("64 × 40 px"));
    EXPECT_TRUE(window->markupButton()->isEnabled());
    EXPECT_EQ(window->copyButton()->title(), QStringLiteral("复制"));
    // The card keeps 18 points at the sides and 16 at the top and bottom.
    const QRectF card = window->pictureView()->cardRect();
    const QSize area = window->pictureView()->size();
    // A fitted picture touches its margins in one direction and has room to spare in the other.
    // Which one depends on the proportions of the view, so either will do.
    EXPECT_TRUE(qAbs(card.left() - 18) < 0.5 || qAbs(card.top() - 16) < 0.5)
        << card.left() << " " << card.top();
    EXPECT_NEAR(card.center().x(), area.width() / 2.0, 0.5);

    state.pick(broken.id);
    // An unreadable picture is reported through failedID, so the wait is on that and not on
    // waitForPicture().
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.failedID() == broken.id; }));
    EXPECT_TRUE(window->pictureView()->isFailed());
    EXPECT_FALSE(window->copyButton()->isEnabled());
    // Copying needs the picture, while marking a favourite needs the record alone and stays
    // possible.
    EXPECT_TRUE(window->favoriteButton()->isEnabled());

    state.pick(gif.id);
    waitForPicture();
    EXPECT_EQ(window->copyButton()->title(), QStringLiteral("复制 GIF"));
    EXPECT_FALSE(window->markupButton()->isVisible());
    EXPECT_TRUE(window->gifView()->isVisible());
    EXPECT_FALSE(window->ocrToggle()->isVisible());
    // The record's menu has to name the GIF as well, as the copy button does.
    EXPECT_EQ(window->recordCommands(gif)[0][0].title, QStringLiteral("保存 GIF"));
}

TEST_F(WidgetHistoryWindow, TheTextStripShowsTheRecognitionState)
{
    const CaptureRecord record = add(CaptureMode::region); // no recognizer: stays pending
    open();
    EXPECT_FALSE(window->ocrTrailingButton()->isVisible());
    window->ocrToggle()->click();
    EXPECT_TRUE(state.showsOCR);
    // With no recognizer the text cannot arrive, so the strip stays in its waiting state and has
    // no trailing button to offer.
    EXPECT_EQ(window->ocrStateText(), QStringLiteral("正在识别…"));
    EXPECT_FALSE(window->ocrTrailingButton()->isVisible());
    window->ocrToggle()->click();
    // Shutting the strip clears its line, so no stale state text is left behind.
    EXPECT_EQ(window->ocrStateText(), QString());
    Q_UNUSED(record);
}

TEST_F(WidgetHistoryWindow, TheTextStripEasesOpenAndShutUnlessMotionIsReduced)
{
    add(CaptureMode::region);
    open();
    QWidget* strip = window->ocrStrip();
    // Measured before the first click, as the height that the opening has to start from and then
    // exceed.
    const int collapsed = strip->height();
    window->ocrToggle()->click();
    EXPECT_TRUE(window->isStripAnimating());
    EXPECT_EQ(strip->height(), collapsed); // the first frame starts where the strip was
    // The end of the animation and the final layout may come in different turns of the event loop,
    // so each is polled for separately.
    QTRY_VERIFY(!window->isStripAnimating());
    QTRY_VERIFY(strip->height() > collapsed);
    const int expanded = strip->height();

    window->ocrToggle()->click();
    EXPECT_TRUE(window->isStripAnimating());
    QTRY_VERIFY(!window->isStripAnimating());
    // Shut, the strip must settle at its own size hint and not at a height left over from the
    // animation.
    QTRY_COMPARE(strip->height(), strip->sizeHint().height());
    EXPECT_LT(strip->height(), expanded);

    const test::ScopedReduceMotion reduced(true);
    window->ocrToggle()->click();
    // With reduced motion the flag must be down straight after the click. The height is still
    // polled, as the layout may follow later.
    EXPECT_FALSE(window->isStripAnimating());
    QTRY_COMPARE(strip->height(), expanded);
}

TEST_F(WidgetHistoryWindow, CopyRunsOnceAtATimeAndPostsItsLine)
{
    add(CaptureMode::region);
    open();
    waitForPicture();
    // Set up before the click, so that no completion can be missed.
    QSignalSpy finished(window.get(), &HistoryWindow::outputFinished);
    window->copyButton()->click();
    // The button goes dead within the click itself, before the event loop runs again, which closes
    // the gap for a second click.
    EXPECT_FALSE(window->copyButton()->isEnabled());
    window->output(false); // ignored while the first runs
    ASSERT_TRUE(finished.wait(5000));
    // A second job wrongly started would have had time to end and be applied.
    library->userInitiatedPool().waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(pasteboard->writeCount(), 1);
    EXPECT_EQ(state.status(), QStringLiteral("已复制图片，可直接粘贴"));
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("已复制图片，可直接粘贴"));
    EXPECT_TRUE(window->statusBar()->isVisible());
}

TEST_F(WidgetHistoryWindow, TheRemovalSheetMovesToTheTrashOrSaysWhyNot)
{
    const CaptureRecord kept = add(CaptureMode::region);
    const CaptureRecord doomed = add(CaptureMode::region);
    waitForWrites();
    open();
    state.requestRemoval(kept.id);
    ASSERT_TRUE(window->removalSheet());
    EXPECT_EQ(window->removalSheet()->windowModality(), Qt::WindowModal);
    // Both records exist so that the sheet's target matters: after this call the removal must hit
    // doomed and spare kept.
    state.requestRemoval(doomed.id);                         // retargets the open sheet
    QTest::keyClick(window->removalSheet(), Qt::Key_Return); // never a default button
    EXPECT_TRUE(state.confirmingRemoval());
    // The fake refuses, so the library must keep the record and the window must say why, instead
    // of dropping a row whose files are still there.
    trash->refuse = true;
    window->removalSheet()->findChild<ToolbarIcon*>(QStringLiteral("remove"))->click();
    EXPECT_EQ(state.status(), QStringLiteral("无法移到废纸篓。"));
    EXPECT_EQ(window->listedRecords().size(), 2u);
    // The sheet goes away after a refusal too, though not within the click, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->removalSheet(); }));

    trash->refuse = false;
    state.requestRemoval(doomed.id);
    ASSERT_TRUE(window->removalSheet());
    window->removalSheet()->findChild<ToolbarIcon*>(QStringLiteral("remove"))->click();
    ASSERT_EQ(window->listedRecords().size(), 1u);
    EXPECT_EQ(window->listedRecords()[0]->id, kept.id);
    // One entry for two attempts: the refused one moved nothing.
    EXPECT_EQ(trash->moved.size(), 1);

    // Closing the window with the sheet up leaves no sheet for the next opening.
    state.requestRemoval(kept.id);
    ASSERT_TRUE(window->removalSheet());
    window->close();
    EXPECT_FALSE(state.confirmingRemoval());
    // Closing must clear the pending id as well; a leftover one would bring the sheet back with
    // the next show.
    EXPECT_FALSE(state.removalID());
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->removalSheet(); }));
}

TEST_F(WidgetHistoryWindow, ClosingLetsGoOfThePictureAndReopeningReadsItAgain)
{
    const CaptureRecord record = add(CaptureMode::region);
    // The files must be complete, because the reopened window reads the picture from them again.
    waitForWrites();
    open();
    waitForPicture();
    QTRY_VERIFY(library->cachedThumbnail(record.id)); // asked for by its row
    window->close();
    EXPECT_FALSE(state.loaded());
    // Closing frees the library's cached thumbnail as well as the loaded picture.
    EXPECT_FALSE(library->cachedThumbnail(record.id));
    // One turn of the event loop, in which a load queued during closing would start.
    QTest::qWait(0);
    EXPECT_FALSE(state.loaded()); // no load started on the way out
    // The same window object is shown again, not a new one, so showing alone must start the load.
    window->show();
    waitForPicture();
    EXPECT_EQ(state.loaded()->id, record.id);
}

TEST_F(WidgetHistoryWindow, TheListShowsItsRowsAndTheShownOneToAssistiveTechnology)
{
    const CaptureRecord region = add(CaptureMode::region);
    // Has a source name, which must become the row's accessible name in place of its mode.
    const CaptureRecord terminal = library->addCapture(picture(), CaptureMode::window, QStringLiteral("终端"),
                                                       {}, std::nullopt, std::nullopt);
    const CaptureRecord gif = add(CaptureMode::gif, gifData());
    open();
    CaptureRecordList* list = window->recordList();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::List);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("截图记录"));
    ASSERT_EQ(iface->childCount(), 3);
    // Reads the state of every row afresh at each call. It returns indexes and not a count, so a
    // wrong row or a second selected one fails the comparison.
    auto selectedRows = [&] {
        std::vector<int> rows;
        for (int i = 0; i < iface->childCount(); ++i)
            if (iface->child(i)->state().selected)
                rows.push_back(i);
        return rows;
    };
    const QStringList titles{"GIF 录制", "终端", "区域截图"}; // newest first, the source before the mode
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* row = iface->child(i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name), titles[i]);
        EXPECT_EQ(row->parent(), iface);
        // Parent, index and position must agree in both directions, because assistive tools walk
        // the tree by any of them.
        EXPECT_EQ(iface->indexOfChild(row), i);
        EXPECT_TRUE(row->state().selectable);
        const QRect r = row->rect();
        // Accessible rectangles and childAt() both use screen coordinates, so the centre of a row
        // can be passed straight back in.
        EXPECT_EQ(iface->childAt(r.center().x(), r.center().y()), row);
    }
    EXPECT_EQ(selectedRows(), std::vector<int>{0});

    // A click picks the last row: it alone is selected.
    const QRect last = list->rowRect(2);
    test::click(list->viewport(), last.center());
    ASSERT_EQ(window->shownRecord()->id, region.id);
    EXPECT_EQ(selectedRows(), std::vector<int>{2});

    // Pressing a row through its action picks it as a click does.
    QAccessibleInterface* middle = iface->child(1);
    ASSERT_TRUE(middle->actionInterface());
    middle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window->shownRecord()->id, terminal.id);
    EXPECT_EQ(selectedRows(), std::vector<int>{1});

    // The selected row takes the focus with the list.
    window->activateWindow();
    // A widget has the focus only while its window is the active one, so this comes before
    // setFocus().
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    EXPECT_TRUE(iface->child(1)->state().focused);
    EXPECT_FALSE(iface->child(0)->state().focused);
    EXPECT_EQ(iface->focusChild(), iface->child(1));

    // Narrowing the list changes the count; a row handed out before goes invalid.
    QAccessibleInterface* stale = iface->child(2);
    // Row 2 is the region capture, which this search drops. The interface taken just before must
    // report itself invalid instead of describing a row that is gone.
    window->searchField()->setQuery(QStringLiteral("GIF"));
    EXPECT_FALSE(stale->isValid());
    ASSERT_EQ(iface->childCount(), 1);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), QStringLiteral("GIF 录制"));
    EXPECT_EQ(selectedRows(), std::vector<int>{0});
    EXPECT_EQ(window->shownRecord()->id, gif.id);
    // An index past the end gives null, not a row left from the longer list.
    EXPECT_EQ(iface->child(1), nullptr);
}

namespace {

// Whether the row of `index` lies wholly in the list's view.
bool rowInView(CaptureRecordList* list, int index)
{
    // Row rectangles are in viewport coordinates and move with scrolling, so they can be compared
    // with the viewport's own rectangle.
    return list->viewport()->rect().contains(list->rowRect(index));
}

// Position of the shown record among the listed ones, or -1 if it is not there. It compares
// pointers, not ids, so shownRecord() must point at one of the listed records.
int shownIndex(HistoryWindow& window)
{
    const auto& rows = window.listedRecords();
    const auto it = std::find(rows.begin(), rows.end(), window.shownRecord());
    return it == rows.end() ? -1 : int(it - rows.begin());
}

} // namespace

TEST_F(WidgetHistoryWindow, TheKeysMoveTheShownRecordThroughTheListAndKeepItInView)
{
    for (int i = 0; i < 24; ++i)
        add(CaptureMode::region);
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    CaptureRecordList* list = window->recordList();
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    const int last = int(window->listedRecords().size()) - 1;
    // A page is as many whole row steps, each a row's height plus 5, as fit in the viewport, and
    // at least one.
    const int page = std::max(1, int(list->viewport()->height() / (CaptureRecordRow::height + 5)));
    // It also keeps the step to 1 + page below within the list.
    ASSERT_LT(page, last); // the list scrolls
    const struct {
        Qt::Key key;
        int shown;
    } steps[] = {
        {Qt::Key_End, last},
        {Qt::Key_Down, last},
        {Qt::Key_Home, 0},
        {Qt::Key_Up, 0},
        {Qt::Key_Down, 1},
        {Qt::Key_PageDown, 1 + page},
        {Qt::Key_Up, page},
        {Qt::Key_PageUp, 0},
        {Qt::Key_PageDown, page},
        {Qt::Key_End, last},
        {Qt::Key_PageUp, last - page},
    };
    // Each step starts where the one before ended: Down reaches 1, Page Down 1 + page, Up page,
    // and Page Up then lands on 0. Reordering the table changes the expected values.
    for (const auto& step : steps) {
        QTest::keyClick(list, step.key);
        EXPECT_EQ(shownIndex(*window), step.shown) << QTest::toString(step.key);
        EXPECT_TRUE(rowInView(list, step.shown)) << QTest::toString(step.key);
        EXPECT_TRUE(list->hasFocus());
    }

    // The shown row wears the focus ring while the list has the focus.
    auto ringInk = [&] {
        // Samples the middle of the row's top edge, one pixel down, where the ring is drawn and no
        // text lies.
        const QRect r = list->rowRect(shownIndex(*window));
        return list->viewport()->grab().toImage().pixelColor(r.center().x(), r.top() + 1);
    };
    auto nearAccent = [](QColor c) {
        const QColor accent = Palette::accent();
        // The differences of the three channels are added up, and a sum under 60 counts as the
        // accent, which leaves room for smooth edges.
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                   std::abs(c.blue() - accent.blue()) <
               60;
    };
    EXPECT_TRUE(nearAccent(ringInk())) << ringInk().name().toStdString();
    // The window stays active and the same row stays shown; the focus alone moves, so the ring has
    // to go.
    window->searchField()->lineEdit()->setFocus();
    EXPECT_FALSE(nearAccent(ringInk())) << ringInk().name().toStdString();
}

TEST_F(WidgetHistoryWindow, TabReachesEveryControlOfTheWindow)
{
    add(CaptureMode::region);
    open();
    waitForPicture();
    window->ocrToggle()->click(); // the strip's own controls too
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    std::set<QWidget*> expected;
    // Collects what Tab ought to reach. A widget with a focus proxy hands the focus on and would
    // not show up as the focus widget itself; scroll bars are left out.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            !qobject_cast<QScrollBar*>(w))
            expected.insert(w);
    ASSERT_TRUE(expected.count(window->recordList()));
    ASSERT_TRUE(expected.count(window->copyButton()));
    std::set<QWidget*> reached;
    // Starts from whatever has the focus and allows two rounds, so a chain that skips a control or
    // gets stuck ends the loop and is reported below.
    for (size_t i = 0; i < 2 * expected.size() && reached != expected; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        reached.insert(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    for (QWidget* w : expected)
        EXPECT_TRUE(reached.count(w))
            << w->metaObject()->className() << " " << w->accessibleName().toStdString() << " "
            << w->objectName().toStdString();
}

TEST_F(WidgetHistoryWindow, TheShownRowIsScrolledIntoViewWhenTheListOrThePickChanges)
{
    for (int i = 0; i < 4; ++i)
        add(CaptureMode::region);
    // Newest first, these 24 take rows 0 to 23 and the four region captures rows 24 to 27.
    // Scrolled to the end, the view is far from row 0, where the search result starts.
    for (int i = 0; i < 24; ++i)
        library->addCapture(picture(), CaptureMode::window, QStringLiteral("终端"), {}, std::nullopt,
                            std::nullopt);
    open();
    CaptureRecordList* list = window->recordList();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // A search whose first result lies above the rows in view.
    window->searchField()->setQuery(QStringLiteral("终端"));
    ASSERT_EQ(shownIndex(*window), 0);
    EXPECT_TRUE(rowInView(list, 0));

    // A record picked from outside the window (the status panel) comes into view too.
    const CaptureRecord* farthest = window->listedRecords().back();
    // The id is set directly and then announced with notify(), without going through the list's
    // own click or key handling.
    state.selectedID = farthest->id;
    state.notify();
    EXPECT_TRUE(rowInView(list, int(window->listedRecords().size()) - 1));

    // A redraw alone leaves the user's scrolling as it is.
    list->verticalScrollBar()->setValue(0);
    state.post(QStringLiteral("已复制识别文字"), false);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

TEST_F(WidgetHistoryWindow, APressOnARowSurvivesARedrawBeforeTheRelease)
{
    add(CaptureMode::region);
    const CaptureRecord older = add(CaptureMode::window);
    add(CaptureMode::display);
    open();
    CaptureRecordList* list = window->recordList();
    // Row 1 is the middle capture. Row 0 is shown at the start, so the pick is visible as a
    // change.
    const QPoint middle = list->rowRect(1).center();
    // Press and release are sent apart so that a redraw can fall between them; the click must not
    // depend on anything the redraw replaces.
    test::sendMouse(list->viewport(), QEvent::MouseButtonPress, middle);
    state.post(QStringLiteral("已复制图片，可直接粘贴"), false); // the list is drawn anew
    test::sendMouse(list->viewport(), QEvent::MouseButtonRelease, middle);
    ASSERT_TRUE(window->shownRecord());
    EXPECT_EQ(window->shownRecord()->id, older.id);
}

TEST_F(WidgetHistoryWindow, TheRemovalSheetHangsUnderTheDetailHeaderAndFollowsIt)
{
    const CaptureRecord record = add(CaptureMode::region);
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    state.requestRemoval(record.id);
    QDialog* sheet = window->removalSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Modal to its window alone, with no frame of its own to minimise or maximise.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(sheet->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ASSERT_TRUE(sheet->windowHandle());
    // The transient parent ties the sheet to this window for the window system, which keeps it
    // above its parent.
    EXPECT_EQ(sheet->windowHandle()->transientParent(), window->windowHandle());
    // Under the shown record's header, whose title and size stay in view, and centred over the
    // record's picture.
    QWidget* picture = window->pictureView();
    auto hangsUnderTheHeader = [&] {
        const QRect g = sheet->geometry();
        const QRect under(picture->mapToGlobal(QPoint(0, 0)), picture->size());
        // Both rectangles are in screen coordinates. Integer centres of an odd and an even width
        // can differ by one, hence the tolerance.
        return g.top() == under.top() && std::abs(g.center().x() - under.center().x()) <= 1;
    };
    EXPECT_TRUE(hangsUnderTheHeader());
    window->move(window->pos() + QPoint(60, 40));
    EXPECT_TRUE(QTest::qWaitFor(hangsUnderTheHeader));
    // Widening moves the centre of the picture without moving the window, so following moves alone
    // would not be enough.
    window->resize(window->size() + QSize(100, 0));
    EXPECT_TRUE(QTest::qWaitFor(hangsUnderTheHeader));
}

TEST_F(WidgetHistoryWindow, AGIFSaveConfirmedDuringACopyIsWrittenOnceTheCopyEnds)
{
    add(CaptureMode::gif, gifData());
    open();
    waitForPicture();
    QSignalSpy finished(window.get(), &HistoryWindow::outputFinished);
    window->output(false);
    // The save below must meet a running copy, otherwise the test would not cover the waiting.
    ASSERT_TRUE(state.working);
    const QString path = dir.filePath(QStringLiteral("保存的.gif"));
    state.saveGIF(path, gifData(), library->userInitiatedPool());
    // One completion for the copy and one for the save. A save dropped because of the running copy
    // would leave the count at 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), gifData());
    EXPECT_EQ(saveDialogFolder(), dir.path()) << "the next dialog opens where this one wrote";
    EXPECT_EQ(state.status(), QStringLiteral("GIF 已保存"));
    EXPECT_FALSE(state.working);
}

TEST_F(WidgetHistoryWindow, AHugeRecognisedTextIsShownInPartAndCopiedWhole)
{
    // Lives in the test body and so ends before TearDown() runs, which is why window and library
    // are released by hand at the end.
    test::FakeRecognizer recognizer;
    recognizer.answer = QString(50000, QLatin1Char('x')); // one line
    CaptureLibrary::Services services;
    services.trash = trash;
    services.recognizer = recognizer.recognizer();
    // Replaces the fixture's library before a window exists, so nothing still refers to the old
    // one.
    library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), services);
    add(CaptureMode::region);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !library->records().empty() && library->records().front().ocrState == OCRState::ready;
    }));
    open();
    window->ocrToggle()->click();
    const QString shown = window->ocrText()->toPlainText();
    // At most 20001 of the 50000 characters reach the text widget. The text is a single line, so a
    // limit on lines would not cut it.
    EXPECT_LE(shown.size(), 20001);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("xxxx")));
    window->ocrTrailingButton()->click();
    ASSERT_TRUE(pasteboard->contents());
    // The copy must come from the record and not from the shortened text on show.
    EXPECT_EQ(pasteboard->contents()->text().size(), 50000);
    window.reset();
    library.reset(); // before the recognizer it calls
}
