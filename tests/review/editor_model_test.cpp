/*
 * Checks that an edit to the marks reaches the undo history, the change signal and the record on
 * disk. The disk is judged through a second library opened on the same folder, so marks held only
 * in the model's memory cannot pass for stored ones. Other tests cover the state on opening, the
 * limit on undo steps and the suggested export name.
 */
#include "editorfixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

using namespace kelvaro;
using kelvaro::testing::EditorFixture;

namespace {

Markup arrow(double x)
{
    Markup m;
    m.tool = MarkupTool::arrow;
    m.ink = InkColor::blue;
    m.width = 4;
    m.points = {Point(x, 10), Point(x + 60, 80)};
    m.style = MarkupStyle::arrow(ArrowHead::solid);
    return m;
}

// The marks of the record as a fresh library reads them from the disk.
std::vector<Markup> storedMarks(const EditorFixture& f)
{
    // Pending writes must finish first, or the fresh library could read the marks from before the
    // last edit.
    EXPECT_TRUE(f.waitForWrites());
    CaptureLibrary fresh(f.dir.path(), CaptureLibrary::Services{});
    const CaptureRecord* r = fresh.record(f.record.id);
    EXPECT_NE(r, nullptr);
    return r ? r->marks : std::vector<Markup>{};
}

} // namespace

TEST(EditorModel, EveryEditIsWrittenToTheStoredRecord)
{
    EditorFixture f;
    QSignalSpy published(f.model.get(), &EditorModel::historyChanged);

    f.model->add(arrow(10));
    f.model->add(arrow(100));
    EXPECT_EQ(storedMarks(f), (std::vector<Markup>{arrow(10), arrow(100)}));

    f.model->undo();
    EXPECT_EQ(storedMarks(f), (std::vector<Markup>{arrow(10)}));

    f.model->redo();
    EXPECT_EQ(storedMarks(f), (std::vector<Markup>{arrow(10), arrow(100)}));

    EXPECT_TRUE(f.model->replace(0, arrow(10), arrow(20)));
    EXPECT_EQ(storedMarks(f), (std::vector<Markup>{arrow(20), arrow(100)}));
    EXPECT_EQ(published.count(), 5);

    // Edits that change nothing publish and record nothing.
    EXPECT_FALSE(f.model->replace(0, arrow(10), arrow(30)));
    // The call above names arrow(10) while mark 0 is now arrow(20); this one swaps a mark for its
    // equal.
    EXPECT_FALSE(f.model->replace(0, arrow(20), arrow(20)));
    f.model->redo();
    EXPECT_EQ(published.count(), 5);
    // Two adds and one replace: the redo put the undone add back instead of recording a new step.
    EXPECT_EQ(f.model->history().past().size(), 3u);
}

TEST(EditorModel, OpensWithArrowOnlyWithoutMarksAndKnowsItsSteps)
{
    EditorFixture empty;
    EXPECT_EQ(empty.model->tool(), MarkupTool::arrow);
    EXPECT_FALSE(empty.model->toolOptions().hasSteps());

    Markup step;
    step.tool = MarkupTool::step;
    step.points = {Point(20, 20)};
    step.stepNumber = 3;
    step.style = MarkupStyle::badge(MarkupShape::oval);
    EditorFixture marked(QSize(3024, 1964), {step});
    EXPECT_EQ(marked.model->tool(), std::nullopt);
    EXPECT_TRUE(marked.model->toolOptions().hasSteps());
    EXPECT_EQ(marked.model->dimensions(), QStringLiteral("3024 × 1964 px"));

    marked.model->undo(); // nothing to undo: the opened marks are not an edit
    EXPECT_EQ(marked.marks().size(), 1u);
}

TEST(EditorModel, KeepsSixtyUndoSteps)
{
    EditorFixture f;
    // The 61st add pushes the first out of the history, so the 70 undos stop after 60 and arrow(0)
    // stays.
    for (int i = 0; i < 61; ++i)
        f.model->add(arrow(i));
    for (int i = 0; i < 70; ++i)
        f.model->undo();
    EXPECT_EQ(f.marks().size(), 1u);
    EXPECT_EQ(f.marks().front(), arrow(0));
}

TEST(EditorModel, ProposesTheUtcDateAsFileName)
{
    // 07:30 at eight hours ahead of UTC is 23:30 on 7 March in UTC.
    const QDateTime beijingMorning(QDate(2026, 3, 8), QTime(7, 30), QTimeZone(8 * 3600));
    EXPECT_EQ(EditorModel::exportFileName(beijingMorning), QStringLiteral("霁图-2026-03-07"));
}
