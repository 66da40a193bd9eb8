/*
 * Tests the three ways a marked picture leaves the editor: copying, pinning and exporting as PNG.
 * An output runs on after the call returns, so tests wait until the model is no longer busy, then
 * check the notice and sample pixels inside and outside the red box. The fixture's clock is
 * advanced by hand, which makes the lifetime of notices exact. For exports the fixture keeps the
 * dialog's callback, and the test decides when and with what path to answer.
 */
#include "editorfixture.h"

#include "documents/imagepipeline.h"
#include "kit/savedialog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QSignalSpy>

using namespace kelvaro;
using namespace std::chrono_literals;
using kelvaro::testing::EditorFixture;

namespace {

// A red filled rectangle over the left half of the 400 × 300 fixture picture.
Markup redBox()
{
    // The samples rely on this shape: (50, 150) lies inside the box and must be red, (300, 150)
    // lies outside and must keep the picture's colour.
    Markup box;
    box.tool = MarkupTool::rectangle;
    box.ink = InkColor::red;
    box.width = 2;
    box.points = {Point(0, 0), Point(200, 300)};
    box.style = MarkupStyle::shape(MarkupShape::rectangle, true);
    return box;
}

void waitIdle(const EditorModel& model)
{
    // Runs the event loop while waiting, so the output can report back. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }));
}

// An editor whose save dialog the test answers.
struct ExportFixture : EditorFixture {
    QWidget window;
    QStringList suggested;
    // Empty until exportPng() has asked for a location, so a test must export before it calls
    // this.
    std::function<void(std::optional<QString>)> answer;

    ExportFixture() : EditorFixture(QSize(400, 300), {redBox()})
    {
        EditorModel::Services services;
        services.pasteboard = pasteboard;
        services.schedule = clock.schedule();
        services.choosePngLocation = [this](const QString& name, QWidget*,
                                            std::function<void(std::optional<QString>)> done) {
            suggested << name;
            answer = std::move(done);
        };
        // Services are handed over at construction, so the model made by the base fixture is
        // replaced by one with the dialog hook.
        model = std::make_unique<EditorModel>(record, image, *library, nullptr, std::move(services));
        model->setWindow(&window);
    }
};

} // namespace

TEST(EditorOutputs, CopyIsBusyUntilDoneAndASecondRequestIsIgnored)
{
    EditorFixture f(QSize(400, 300), {redBox()});
    QSignalSpy busy(f.model.get(), &EditorModel::busyChanged);
    f.model->copy();
    EXPECT_TRUE(f.model->busy());
    f.model->copy();
    f.model->pin();
    waitIdle(*f.model);
    // One change to busy and one back; a second output that ran would add two more.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(f.pasteboard->writeCount(), 1);
    EXPECT_TRUE(f.pins.empty());
    EXPECT_EQ(f.model->status(), QStringLiteral("已复制图片，可直接粘贴"));
    QImage copied;
    ASSERT_TRUE(copied.loadFromData(f.pasteboard->contents()->data("image/png"), "PNG"));
    EXPECT_EQ(copied.pixelColor(50, 150).rgb(), color(InkColor::red).rgb());
}

TEST(EditorOutputs, AnErrorNoticeStaysAndALaterNoticeOutlivesTheEarlierTimer)
{
    EditorFixture f(QSize(400, 300), {redBox()});
    f.model->setNoticeDuration(20);
    f.pasteboard->setRefusing(true);
    f.model->copy();
    waitIdle(*f.model);
    EXPECT_EQ(f.model->status(), QStringLiteral("无法写入剪贴板。"));
    EXPECT_TRUE(f.model->isError());
    // Three times the notice duration of 20 ms, yet the error remains.
    f.clock.advance(60ms);
    EXPECT_EQ(f.model->status(), QStringLiteral("无法写入剪贴板。"));

    // A success notice replaces it; a newer one keeps its own time past the first's timer.
    f.pasteboard->setRefusing(false);
    f.model->copy();
    waitIdle(*f.model);
    EXPECT_FALSE(f.model->isError());
    // An hour, so that the 60 ms below can end only the copy's timer and not the pin's notice.
    f.model->setNoticeDuration(60 * 60 * 1000);
    f.model->pin();
    waitIdle(*f.model);
    f.clock.advance(60ms); // the copy's notice would have gone by now
    EXPECT_EQ(f.model->status(), QStringLiteral("已将图片贴在屏幕上"));
    ASSERT_EQ(f.pins.size(), 1u);
    EXPECT_EQ(f.pins[0].pixelColor(300, 150), f.image.pixelColor(300, 150));
    EXPECT_EQ(f.pins[0].pixelColor(50, 150).rgb(), color(InkColor::red).rgb());

    // A success notice goes by itself.
    f.model->setNoticeDuration(20);
    f.model->show(QStringLiteral("PNG 已保存"), false);
    // One millisecond short of the 20 ms duration, to pin down the exact moment the notice goes.
    f.clock.advance(19ms);
    EXPECT_EQ(f.model->status(), QStringLiteral("PNG 已保存"));
    f.clock.advance(1ms);
    EXPECT_EQ(f.model->status(), std::nullopt);
}

TEST(EditorOutputs, ExportWritesADecodablePngWithTheMarksAndReplacesTheFile)
{
    ExportFixture f;
    const QString path = f.dir.filePath(QStringLiteral("shot.png"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Far larger than the new PNG, so the size check below catches old bytes left behind the
        // new content.
        old.write(QByteArray(2'000'000, 'x'));
    }
    f.model->exportPng();
    ASSERT_EQ(f.suggested.size(), 1);
    EXPECT_TRUE(f.suggested[0].startsWith(QStringLiteral("霁图-")));
    EXPECT_FALSE(f.model->busy()); // not while the dialog asks
    f.answer(path);
    waitIdle(*f.model);
    EXPECT_EQ(f.model->status(), QStringLiteral("PNG 已保存"));
    // The file is decoded again from disk, so a truncated or damaged PNG fails here with the
    // reader's reason.
    QImageReader reader(path, "PNG");
    const QImage saved = reader.read();
    ASSERT_FALSE(saved.isNull()) << qPrintable(reader.errorString());
    EXPECT_EQ(saved.size(), QSize(400, 300));
    EXPECT_EQ(saved.pixelColor(50, 150).rgb(), color(InkColor::red).rgb());
    EXPECT_EQ(saved.pixelColor(300, 150).rgb(), f.image.pixelColor(300, 150).rgb());
    EXPECT_LT(QFile(path).size(), 2'000'000);
    EXPECT_EQ(saveDialogFolder(), f.dir.path()) << "the next dialog opens where this one wrote";

    // A folder that does not exist: the file system's reason in Chinese, as an error that stays.
    f.model->exportPng();
    // The dialog's answer is accepted as it is; the missing parent folder only shows when the file
    // is written.
    f.answer(f.dir.filePath(QStringLiteral("missing/shot.png")));
    waitIdle(*f.model);
    EXPECT_TRUE(f.model->isError());
    EXPECT_EQ(f.model->status(), QStringLiteral("无法写入文件：文件夹不存在。"));
}

TEST(EditorOutputs, ACancelledExportDoesNothing)
{
    ExportFixture f;
    QSignalSpy busy(f.model.get(), &EditorModel::busyChanged);
    f.model->exportPng();
    f.answer(std::nullopt);
    // The model never became busy, not even briefly, as the signal count would show.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(f.model->status(), std::nullopt);
    EXPECT_EQ(QDir(f.dir.path()).entryList(QStringList{QStringLiteral("*.png")}, QDir::Files), QStringList{});

    // Asked while an output runs, no dialog is shown.
    f.model->copy();
    f.model->exportPng();
    // Still the single request from the cancelled export above.
    EXPECT_EQ(f.suggested.size(), 1);
    waitIdle(*f.model);
}

TEST(EditorOutputs, APinCompletesAfterTheEditorIsGone)
{
    EditorFixture f(QSize(400, 300), {redBox()});
    f.model->pin();
    // The editor's objects go straight after the request, so the picture has to reach f.pins
    // without the model that started it.
    f.gesture.reset();
    f.viewState.reset();
    f.model.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.pins.empty(); }));
    EXPECT_EQ(f.pins[0].pixelColor(50, 150).rgb(), color(InkColor::red).rgb());
}
