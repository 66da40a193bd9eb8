/*
 * Runs a StatusPanel over a real CaptureLibrary in a temporary folder and checks what it lists,
 * offers, copies, pins and paints. The fixture holds the library, a fake pasteboard and the pinned
 * images; a test brings the library into the state it wants and then calls make() to open the
 * panel. The library writes and reads pictures in the background, so tests wait for its writes
 * before relying on the disk, and for outputFinished before looking at a copy or pin. The row's
 * texts and relative dates are tested without a panel.
 */
#include "documents/capturelibrary.h"
#include "kit/toolbaricon.h"
#include "panels/capturerecordrow.h"
#include "panels/capturesearchfield.h"
#include "panels/savefailurewatch.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <system_error>

using namespace kelvaro;

namespace {

// One flat colour, so a single sampled pixel tells which picture is shown. The default has a red
// part of only 30, which the copy test uses to tell a red mark from the picture beneath it.
QImage picture(QSize size = QSize(64, 40), QColor color = QColor(30, 140, 200))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class WidgetStatusPanel : public ::testing::Test {
protected:
    // Only the library is made here. The panel waits for make(), so that a test can first store
    // records or put another library in place.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
    }
    // The panel was built on a reference to the library, so it has to go first.
    void TearDown() override
    {
        panel.reset();
        library.reset();
    }

    CaptureRecord add(CaptureMode mode, std::optional<QString> source = std::nullopt,
                      std::optional<QByteArray> gif = std::nullopt, std::vector<Markup> marks = {})
    {
        // A moved-from optional still holds a value, so testing gif beside its own move gives the
        // same answer whichever argument is evaluated first.
        return library->addCapture(picture(), mode, std::move(source), std::move(marks), std::move(gif),
                                   gif ? std::optional<double>(1.0) : std::nullopt);
    }
    // Waiting runs the event loop, so other pending answers are delivered as well. The assertion
    // returns from this helper only: after a timeout the test is marked failed but goes on.
    void waitForWrites()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return library->writing().isEmpty(); }));
    }
    // Stored by this library and listed by a fresh one over the same folder: on disk, none cached.
    std::vector<QUuid> storeAndReopen(int count, QColor color)
    {
        // In the order of adding, oldest first, which is the reverse of the order in which the
        // panel lists them.
        std::vector<QUuid> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(
                library->addCapture(picture(QSize(120, 80), color), CaptureMode::region, {}, {}).id);
        // The fresh library can list only what has reached the folder, so the writes must end
        // before the old one is dropped.
        waitForWrites();
        // Assigning the new library directly would construct it while the old one still had the
        // folder open; the reset keeps their lifetimes apart.
        library.reset();
        library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        return ids;
    }
    // Whether the row's thumbnail box shows the picture (else its mode's symbol).
    bool showsThumbnail(int row, QColor color) const
    {
        CaptureRecordList* list = panel->recordList();
        // grab() paints the viewport at once, and painting is also what asks for a missing
        // thumbnail. Calling this function therefore starts the loads that later checks wait for.
        const QImage painted = list->viewport()->grab().toImage();
        const QRect r = list->rowRect(row);
        // Twenty pixels past the row's padding and halfway down, which falls inside the thumbnail
        // box. The point is used directly as a pixel of the grabbed image, which presumes a device
        // pixel ratio of 1.
        const QPoint inBox(r.left() + int(CaptureRecordRow::padding) + 20, r.center().y());
        return painted.pixelColor(inBox) == color;
    }
    void make(std::map<CaptureMode, QString> hints = {})
    {
        // The pin callback captures the fixture and not the panel, so a pin that completes after
        // the panel has closed still arrives in pins.
        panel = std::make_unique<StatusPanel>(*library, std::move(hints), pasteboard,
                                              [this](const QImage& image) { pins.push_back(image); });
        panel->show();
    }
    // Reads the record afresh by its id, so the command reflects the library's present state and
    // not the copy the caller holds. The library must still have the record. A title that is not
    // offered gives nullopt.
    std::optional<IconCommand> command(const CaptureRecord& record, const QString& title)
    {
        for (const IconCommand& c : panel->recordCommands(*library->record(record.id)))
            if (c.title == title)
                return c;
        return std::nullopt;
    }
    // The count is looked at first because wait() waits for a further emission: a signal that had
    // already come would otherwise cost the full 5 seconds and fail. This suits the first output
    // only; for a second one the tests compare with a count of 1.
    void waitForOutput(QSignalSpy& spy) { ASSERT_TRUE(spy.count() > 0 || spy.wait(5000)); }

    // Declared first and so destroyed last: the folder outlives the library that writes into it.
    QTemporaryDir dir;
    std::unique_ptr<CaptureLibrary> library;
    // Shared with the panel, so what was copied can still be read after the panel is gone.
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::vector<QImage> pins;
    std::unique_ptr<StatusPanel> panel;
};

} // namespace

TEST_F(WidgetStatusPanel, ListsNewestFirstAndExplainsAnEmptyList)
{
    make();
    EXPECT_EQ(panel->emptyText(), QStringLiteral("还没有截图"));
    const auto older = add(CaptureMode::region, QStringLiteral("Firefox"));
    const auto newer = add(CaptureMode::window);
    ASSERT_EQ(panel->shownRecords().size(), 2u);
    EXPECT_EQ(panel->shownRecords()[0].id, newer.id);
    EXPECT_EQ(panel->shownRecords()[1].id, older.id);
    waitForWrites();

    struct Case {
        const char* query;
        bool favorites;
        std::vector<QUuid> shown;
        const char* emptyText;
    };
    library->toggleFavorite(older.id);
    // The empty text is compared even where records are shown, since it follows from the query and
    // the filter and not from the result. A query that is not blank takes precedence:
    // "nothing-like-this" among favourites gives the no-match text, not the no-favourites one.
    // "firefox" finds the source "Firefox", so case does not matter.
    const Case cases[] = {
        {"", true, {older.id}, "还没有收藏"},
        {"firefox", false, {older.id}, "没有匹配的截图"},
        {"nothing-like-this", false, {}, "没有匹配的截图"},
        {"nothing-like-this", true, {}, "没有匹配的截图"},
        // Spaces alone match everything and count as no search.
        {"   ", false, {newer.id, older.id}, "还没有截图"},
    };
    // Both the query and the filter are set for each case, so nothing carries over from the one
    // before.
    for (const Case& c : cases) {
        panel->setQuery(QString::fromUtf8(c.query));
        panel->setFavoritesOnly(c.favorites);
        std::vector<QUuid> shown;
        for (const auto& r : panel->shownRecords())
            shown.push_back(r.id);
        EXPECT_EQ(shown, c.shown) << c.query << c.favorites;
        EXPECT_EQ(panel->emptyText(), QString::fromUtf8(c.emptyText)) << c.query << c.favorites;
    }
    // Takes the star off again, leaving two records but no favourite: the list is then empty
    // because of the filter alone.
    library->toggleFavorite(older.id);
    panel->setQuery({});
    panel->setFavoritesOnly(true);
    EXPECT_TRUE(panel->shownRecords().empty());
    EXPECT_EQ(panel->emptyText(), QStringLiteral("还没有收藏"));
}

TEST_F(WidgetStatusPanel, RecordCommandsFollowTheKindTheFavouriteAndTheWrite)
{
    make();
    const auto gif = add(CaptureMode::gif, std::nullopt, QByteArray("GIF89a"));
    const auto still = add(CaptureMode::region);

    // Whole lists are compared, so the order of the commands is fixed too. A GIF has no pin
    // command, and its copy command names the GIF.
    QStringList titles;
    for (const auto& c : panel->recordCommands(*library->record(gif.id)))
        titles << c.title;
    EXPECT_EQ(titles, (QStringList{"预览", "复制 GIF", "收藏", "移到废纸篓"}));
    titles.clear();
    for (const auto& c : panel->recordCommands(*library->record(still.id)))
        titles << c.title;
    EXPECT_EQ(titles, (QStringList{"预览", "复制图片", "贴到屏幕", "收藏", "移到废纸篓"}));

    // Still being written: no move to the Trash.
    ASSERT_TRUE(library->writing().contains(still.id));
    EXPECT_FALSE(command(still, QStringLiteral("移到废纸篓"))->enabled);
    waitForWrites();
    EXPECT_TRUE(command(still, QStringLiteral("移到废纸篓"))->enabled);

    // An absent favourite flag reads as not favourite; toggling flips the command.
    auto star = command(still, QStringLiteral("收藏"));
    ASSERT_TRUE(star);
    EXPECT_EQ(star->icon, QStringLiteral("star"));
    EXPECT_FALSE(star->selected);
    star->action();
    // The earlier command is a value from before the toggle and does not change, so the commands
    // are fetched again. The title changes with the state, hence the search for a different one.
    auto unstar = command(still, QStringLiteral("取消收藏"));
    ASSERT_TRUE(unstar);
    EXPECT_EQ(unstar->icon, QStringLiteral("star.fill"));
    EXPECT_TRUE(unstar->selected);

    // The command only emits a signal with the record's id; whoever is connected does the
    // removing.
    QSignalSpy removed(panel.get(), &StatusPanel::removeRequested);
    command(still, QStringLiteral("移到废纸篓"))->action();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<QUuid>(), still.id);
    EXPECT_TRUE(library->record(still.id)); // the panel removes nothing itself
}

TEST_F(WidgetStatusPanel, CopiesAStillWithItsMarksAndIgnoresASecondRequestMeanwhile)
{
    Markup mark;
    mark.tool = MarkupTool::rectangle;
    mark.ink = InkColor::red;
    mark.width = 4;
    mark.points = {{4, 4}, {30, 30}};
    mark.style = MarkupStyle::shape(MarkupShape::rectangle, true);
    const auto record = add(CaptureMode::region, std::nullopt, std::nullopt, {mark});
    make();
    QSignalSpy finished(panel.get(), &StatusPanel::outputFinished);

    // The flag selects the output: false copies, true pins.
    panel->output(*library->record(record.id), false);
    EXPECT_TRUE(panel->isWorking());
    EXPECT_FALSE(command(record, QStringLiteral("复制图片"))->enabled);
    EXPECT_FALSE(command(record, QStringLiteral("贴到屏幕"))->enabled);
    // A pin this time, so a running copy holds back the other kind of output as well. Had it been
    // accepted, finished could count more than one.
    panel->output(*library->record(record.id), true); // ignored
    waitForOutput(finished);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(panel->isWorking());

    EXPECT_EQ(panel->feedback(), QStringLiteral("已复制图片"));
    EXPECT_FALSE(panel->feedbackIsError());
    ASSERT_NE(pasteboard->contents(), nullptr);
    QImage copied;
    ASSERT_TRUE(copied.loadFromData(pasteboard->contents()->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(copied.size(), QSize(64, 40));
    // The mark spans 4 to 30 in both directions with a line width of 4, so (15, 15) lies clear of
    // its outline and is red only if the shape is filled. The picture's own red of 30 is far below
    // the limit of 150.
    EXPECT_GT(QColor(copied.pixel(15, 15)).red(), 150); // the red mark is in the picture
    EXPECT_LT(QColor(copied.pixel(60, 38)).red(), 60);  // outside it the picture is unchanged
}

// The four size bytes contain zeros, so their length is passed explicitly; without it the string
// would end at the first zero. They are little-endian pairs: 0x40 0x00 is 64 and 0x28 0x00 is 40.
TEST_F(WidgetStatusPanel, CopiesAGifWithItsPosterAndReportsAMissingGif)
{
    // A GIF's signature and a 64 × 40 logical screen: the history reads back no GIF without them.
    const QByteArray gif = QByteArray("GIF89a") + QByteArray("\x40\x00\x28\x00", 4) + "-data";
    const auto withData = add(CaptureMode::gif, std::nullopt, gif);
    const auto without = add(CaptureMode::gif);
    waitForWrites(); // the record without its GIF is not kept: told before the panel opens
    make();
    QSignalSpy finished(panel.get(), &StatusPanel::outputFinished);

    panel->output(*library->record(withData.id), false);
    waitForOutput(finished);
    EXPECT_EQ(panel->feedback(), QStringLiteral("已复制 GIF"));
    ASSERT_NE(pasteboard->contents(), nullptr);
    EXPECT_EQ(pasteboard->contents()->data(QStringLiteral("image/gif")), gif);
    EXPECT_FALSE(pasteboard->contents()->data(QStringLiteral("image/png")).isEmpty());

    // Counting writes also catches the same content being written again, which comparing the
    // contents would miss.
    const int writes = pasteboard->writeCount();
    panel->output(*library->record(without.id), false);
    // The spy already holds the first output's signal, so the second is awaited by a count above
    // 1.
    ASSERT_TRUE(finished.count() > 1 || finished.wait(5000));
    EXPECT_EQ(panel->feedback(), QStringLiteral("原始 GIF 文件无法打开。"));
    EXPECT_TRUE(panel->feedbackIsError());
    EXPECT_EQ(pasteboard->writeCount(), writes); // the clipboard is left alone
}

TEST_F(WidgetStatusPanel, PinHandsOutThePictureWithoutFeedbackAndAFailureShowsItsText)
{
    const auto record = add(CaptureMode::region);
    make();
    QSignalSpy finished(panel.get(), &StatusPanel::outputFinished);
    panel->output(*library->record(record.id), true);
    waitForOutput(finished);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].size(), QSize(64, 40));
    EXPECT_FALSE(panel->feedback().has_value());

    // A record whose picture cannot be read any more.
    waitForWrites();
    // A copy of a valid record under a new id: everything about it looks right, but the library
    // has no picture stored for that id.
    CaptureRecord gone = *library->record(record.id);
    gone.id = QUuid::createUuid();
    panel->output(gone, true);
    ASSERT_TRUE(finished.count() > 1 || finished.wait(5000));
    // Still the one from the successful pin: the failure has handed out nothing.
    EXPECT_EQ(pins.size(), 1u);
    EXPECT_EQ(panel->feedback(), QStringLiteral("无法打开这张图片。"));
    EXPECT_TRUE(panel->feedbackIsError());
}

TEST_F(WidgetStatusPanel, ACopyOrAPinFinishesWhenThePanelClosesBeforeThePictureHasLoaded)
{
    const auto record = add(CaptureMode::region);
    waitForWrites(); // stored: the picture is read from disk on a pool
    // The copy goes first, while the pasteboard is still empty, and the pin second, while pins is.
    // Each check can therefore be met only by its own pass.
    for (const bool asPin : {false, true}) {
        make();
        panel->output(*library->record(record.id), asPin);
        // Only the panel goes. The library stays, and the output must complete without the panel
        // that asked for it.
        panel.reset(); // the popover closes before the load has answered
        if (asPin) {
            QTRY_COMPARE(pins.size(), 1u);
            EXPECT_EQ(pins[0].size(), QSize(64, 40));
        } else {
            QTRY_VERIFY(pasteboard->contents() != nullptr);
            EXPECT_FALSE(pasteboard->contents()->data(QStringLiteral("image/png")).isEmpty());
        }
    }
}

TEST_F(WidgetStatusPanel, NothingIsCopiedOrPinnedOnceTheLibraryHasGone)
{
    // Only the id is kept, because each pass looks the record up in whichever library is open
    // then.
    const QUuid id = add(CaptureMode::region).id;
    waitForWrites(); // stored: the picture is read from disk on the library's pool
    for (const bool asPin : {false, true}) {
        // The first pass ends without a library, so the second opens one over the same folder and
        // finds the record on disk.
        if (!library)
            library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        make();
        panel->output(*library->record(id), asPin);
        panel.reset();
        library.reset(); // the program quits while the picture is read and rendered
        // Delivers what is already queued for this thread, so that a late copy or pin would show
        // in the checks below.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(pins.empty());
        EXPECT_EQ(pasteboard->contents(), nullptr);
    }
}

// Records the regions the list's rows were painted in.
class PaintedRegions : public QObject {
public:
    explicit PaintedRegions(QWidget* viewport) { viewport->installEventFilter(this); }
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // Collected as a union, in viewport coordinates like rowRect(), so the two can be
            // compared. Painting the same row twice leaves the result unchanged.
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        // Lets the event go on to the viewport; swallowing it would keep the rows from being
        // drawn.
        return false;
    }
};

TEST_F(WidgetStatusPanel, ThumbnailsAreReadOffTheGuiThreadAndRepaintOnlyTheirRows)
{
    const QColor red(220, 20, 20);
    const std::vector<QUuid> ids = storeAndReopen(3, red);
    QSignalSpy loaded(library.get(), &CaptureLibrary::thumbnailLoaded);
    make();
    CaptureRecordList* list = panel->recordList();
    ASSERT_EQ(list->rows().size(), 3u);

    // The first paint asks for the thumbnails and shows the mode's symbol meanwhile.
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(showsThumbnail(row, red)) << row;
    // Grabbing the viewport does not run the event loop, and the check relies on the answers
    // needing it: however fast the pictures are read, no signal has arrived yet.
    EXPECT_EQ(loaded.count(), 0);
    QTRY_COMPARE(loaded.count(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(showsThumbnail(row, red)) << row;

    // Each answer repaints its own row and nothing else of the list.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // The order matters from here on. Forgetting the thumbnails makes the repaint ask for them
    // again, and the recorder is installed only after that repaint, which covers the whole
    // viewport and would otherwise be counted.
    library->forgetThumbnails();
    list->viewport()->repaint(); // asks again
    loaded.clear();
    PaintedRegions regions(list->viewport());
    QTRY_COMPARE(loaded.count(), 3);
    QRegion rows;
    for (int row = 0; row < 3; ++row)
        rows += list->rowRect(row);
    // The paints follow the signals through the event loop, so the comparison is retried. Equality
    // requires both that all the rows were painted and that nothing outside them was.
    QTRY_COMPARE(regions.painted, rows);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(showsThumbnail(row, red)) << row;
}

TEST_F(WidgetStatusPanel, APanelClosedBeforeItsThumbnailsArriveLeavesThemForTheNextOpening)
{
    const QColor red(220, 20, 20);
    storeAndReopen(2, red);
    QSignalSpy loaded(library.get(), &CaptureLibrary::thumbnailLoaded);
    make();
    EXPECT_FALSE(showsThumbnail(0, red)); // asks for them
    panel.reset();                        // the popover closes before the answers
    // The loads belong to the library, so both answers arrive although the panel that asked has
    // gone.
    QTRY_COMPARE(loaded.count(), 2);
    make();
    // There is no waiting after make(): the first paint must already find the thumbnails in the
    // library.
    EXPECT_TRUE(showsThumbnail(0, red));
    EXPECT_TRUE(showsThumbnail(1, red));
}

TEST_F(WidgetStatusPanel, TextSizesArePixelsOfTheDesign)
{
    make();
    CaptureRecord unknown;
    unknown.id = QUuid::createUuid();
    panel->output(unknown, false); // a record the library cannot read: the feedback line shows why
    QTRY_VERIFY(panel->feedback().has_value());
    // Point sizes would show a third larger at 96 dots per inch.
    std::map<QString, int> sizes;
    // QFontInfo reports the size actually used, while a font set in points would give -1 as its
    // own pixel size. The sizes are keyed by text, and a label that is missing reads as 0 below,
    // which fails the comparison.
    for (const QLabel* label : panel->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            sizes[label->text()] = QFontInfo(label->font()).pixelSize();
    EXPECT_EQ(sizes[QStringLiteral("霁图")], 15);
    EXPECT_EQ(sizes[QStringLiteral("最近截图")], 11);
    EXPECT_EQ(sizes[*panel->feedback()], 11);
    const auto* edit = panel->searchField()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(QFontInfo(edit->font()).pixelSize(), 12);
}

TEST_F(WidgetStatusPanel, CaptureStripSearchAndRowsReportThroughTheirSignals)
{
    const auto record = add(CaptureMode::region);
    // Only region gets a hint, in Mac symbols. The tooltip below turns ⌘ into Ctrl and ⇧ into
    // Shift and puts Ctrl first, while video, which has no hint, shows its title alone.
    make({{CaptureMode::region, QStringLiteral("⇧⌘A")}});
    EXPECT_EQ(panel->size(), QSize(340, 420));

    // Five buttons; region alone has the active look; a mode without a key shows its title.
    for (CaptureMode mode : {CaptureMode::region, CaptureMode::window, CaptureMode::longshot,
                             CaptureMode::gif, CaptureMode::video})
        ASSERT_NE(panel->captureButton(mode), nullptr);
    EXPECT_EQ(panel->captureButton(CaptureMode::display), nullptr);
    EXPECT_TRUE(panel->captureButton(CaptureMode::region)->isActive());
    EXPECT_FALSE(panel->captureButton(CaptureMode::gif)->isActive());
    // The tooltip names the keys as this desktop does.
    EXPECT_EQ(panel->captureButton(CaptureMode::region)->tooltipText(),
              QStringLiteral("区域截图  Ctrl+Shift+A"));
    EXPECT_EQ(panel->captureButton(CaptureMode::video)->tooltipText(), QStringLiteral("视频录屏"));

    QSignalSpy captures(panel.get(), &StatusPanel::captureRequested);
    panel->captureButton(CaptureMode::gif)->click();
    ASSERT_EQ(captures.count(), 1);
    EXPECT_EQ(captures[0][0].value<CaptureMode>(), CaptureMode::gif);

    // Typing filters; the clear button empties the search.
    QTest::keyClicks(panel->searchField()->lineEdit(), QStringLiteral("zzz"));
    // Checked without waiting: the filter has to follow each key press directly.
    EXPECT_TRUE(panel->shownRecords().empty());
    // Asks whether the button would show within the panel, whatever the state of the panel's own
    // window.
    EXPECT_TRUE(panel->searchField()->clearButton()->isVisibleTo(panel.get()));
    panel->searchField()->clearButton()->click();
    EXPECT_EQ(panel->query(), QString());
    EXPECT_FALSE(panel->searchField()->clearButton()->isVisibleTo(panel.get()));
    ASSERT_EQ(panel->shownRecords().size(), 1u);

    // A click on a row previews it.
    QSignalSpy previews(panel.get(), &StatusPanel::previewRequested);
    CaptureRecordList* list = panel->recordList();
    const QPointF inRow = list->rowRect(0).center();
    test::click(list->viewport(), inRow);
    ASSERT_EQ(previews.count(), 1);
    EXPECT_EQ(previews[0][0].value<QUuid>(), record.id);
    // Below the last row nothing happens.
    test::click(list->viewport(), QPointF(20, list->viewport()->height() - 2));
    // With a single row, a point 2 pixels above the viewport's bottom edge is far below it, so the
    // count stays at 1.
    EXPECT_EQ(previews.count(), 1);
}

TEST(CaptureRecordRow, TitleAndSecondLine)
{
    const QDateTime now = QDateTime::currentDateTime();
    CaptureRecord withSource;
    withSource.mode = CaptureMode::gif;
    withSource.source = QStringLiteral("Firefox");
    withSource.createdAt = Timestamp::fromDateTime(now.addSecs(-300));
    withSource.ocrText = QStringLiteral("发票编号 12345 已付款");
    CaptureRecord bare = withSource;
    bare.source.reset();

    CaptureRecordRow row;
    // The row keeps only a pointer, so the record has to outlive its use by the row.
    row.record = &withSource;
    EXPECT_EQ(row.title(), QStringLiteral("Firefox"));
    EXPECT_EQ(row.secondLine(now), QStringLiteral("GIF  5分钟前"));
    row.query = QStringLiteral("12345");
    // The query occurs in the recognised text, so the excerpt around it takes the place of the
    // mode and the age.
    EXPECT_EQ(row.secondLine(now), *withSource.ocrExcerpt(row.query));
    // Matching by title only leaves the date line.
    row.query = QStringLiteral("firefox");
    EXPECT_EQ(row.secondLine(now), QStringLiteral("GIF  5分钟前"));

    row.record = &bare;
    row.query.clear();
    // Without a source the title falls back to the mode's name, and the second line then leaves
    // the mode out, since the title already gives it.
    EXPECT_EQ(row.title(), QStringLiteral("GIF 录制"));
    EXPECT_EQ(row.secondLine(now), QStringLiteral("5分钟前"));
}

TEST(CaptureRecordRow, RelativeDates)
{
    const QDateTime now(QDate(2026, 3, 18), QTime(15, 0));
    struct Case {
        QDateTime date;
        const char* text;
    };
    // Beyond today, calendar days count and not hours: 23:00 on the 17th is only 16 hours before
    // 15:00 on the 18th, yet reads as yesterday. Nine o'clock on the 16th is 54 hours back and
    // reads as the day before yesterday. The 1st is 17 days back, which is 2 whole weeks.
    const Case cases[] = {
        {now.addSecs(-10), "现在"},
        {now.addSecs(10), "现在"}, // a clock set back
        {now.addSecs(-59 * 60), "59分钟前"},
        {now.addSecs(-3 * 3600), "3小时前"},
        {QDateTime(QDate(2026, 3, 17), QTime(23, 0)), "昨天"},
        {QDateTime(QDate(2026, 3, 16), QTime(9, 0)), "前天"},
        {QDateTime(QDate(2026, 3, 13), QTime(9, 0)), "5天前"},
        {QDateTime(QDate(2026, 3, 1), QTime(9, 0)), "2周前"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeDateText(c.date, now), QString::fromUtf8(c.text)) << c.text;
}

TEST(CaptureRecordRow, DatesAreChineseWhateverTheProcessLocale)
{
    // As under LANG=C.UTF-8 or an English session.
    const QLocale before;
    // The default locale belongs to the whole process. Both texts are computed while it is
    // English, and it is put back before the checks so that other tests do not inherit it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    CaptureRecord record;
    record.mode = CaptureMode::region;
    record.createdAt = Timestamp::fromDateTime(QDateTime(QDate(2026, 12, 17), QTime(10, 11, 57)));
    CaptureRecordRow row;
    row.record = &record;
    const QString tooltip = row.dateTooltip();
    // From 17 December to 1 March is 74 days, far enough back for the plain date to replace a
    // count of weeks.
    const QString old =
        relativeDateText(record.createdAt.toDateTime(), QDateTime(QDate(2027, 3, 1), QTime(9, 0)));
    QLocale::setDefault(before);
    // The long date and the short time, without the weekday.
    EXPECT_EQ(tooltip, QStringLiteral("2026年12月17日 10:11"));
    EXPECT_EQ(old, QStringLiteral("2026/12/17"));
}

TEST_F(WidgetStatusPanel, ACaptureTheHistoryCannotKeepIsToldOnceWithItsReason)
{
    // The history's folder refuses every write (a full disk, a read-only folder).
    CaptureLibrary::Services services;
    // Starts from the standard disk functions and replaces only the writing of new captures, so
    // everything else works as usual.
    services.disk = CaptureLibrary::Disk::standard();
    services.disk.writeNew = [](const QImage&, const std::optional<QByteArray>&, const CaptureRecord&,
                                const QString&) { throw std::system_error(ENOSPC, std::generic_category()); };
    library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), services);
    const CaptureRecord before = add(CaptureMode::region); // failed before anyone watched
    waitForWrites();
    // Created after the first failure has been recorded, so that one counts as already known.
    // Moving this line above the first add() would change the expected count.
    SaveFailureWatch watch(*library);
    QSignalSpy told(&watch, &SaveFailureWatch::captureNotKept);
    make();
    EXPECT_FALSE(panel->feedback());

    const CaptureRecord lost = add(CaptureMode::region);
    waitForWrites();
    ASSERT_TRUE(library->saveErrors().contains(lost.id));
    // ENOSPC is what selects the disk-full heading; the library's own error text follows it. The
    // panel is not given the watch, so it learns of the failure through the library.
    EXPECT_EQ(panel->feedback(), QStringLiteral("磁盘空间不足：") + library->saveErrors().value(lost.id));
    EXPECT_TRUE(panel->feedbackIsError());
    const CaptureRecord second = add(CaptureMode::window);
    waitForWrites();
    ASSERT_EQ(told.count(), 2); // each failure once, none for the one before
    EXPECT_EQ(told[0][0].toUuid(), lost.id);
    EXPECT_EQ(told[1][0].toUuid(), second.id);
    Q_UNUSED(before);
}
