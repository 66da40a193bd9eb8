/*
 * Checks the options remembered for each tool and the undo history of marks. The store tests read
 * options by tool, write them back with set, and count the signals with a spy created before the
 * first write. The history tests follow marks as they move between the current list, the past and
 * the future, including the limit on how much past is kept. Each test builds its own store or
 * history, so nothing carries over.
 */
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kelvaro;

namespace {
// Makes a mark with a single point at (x, x). Marks of one tool differ in that point alone, so
// comparing lists shows which marks remain and in what order.
Markup mark(double x, MarkupTool tool = MarkupTool::pen)
{
    return Markup{tool, InkColor::red, 3, {{x, x}}, {}, {}, {}};
}
} // namespace

TEST(MarkupOptions, DefaultsPerTool)
{
    // The table holds the fields that vary by tool; the loop checks the others against one value
    // shared by every row.
    const struct {
        MarkupTool tool;
        InkColor ink;
        double size;
        MarkupShape shape;
    } table[] = {
        {MarkupTool::rectangle, InkColor::red, 3, MarkupShape::rectangle},
        {MarkupTool::arrow, InkColor::red, 3, MarkupShape::rectangle},
        {MarkupTool::line, InkColor::red, 3, MarkupShape::rectangle},
        {MarkupTool::pen, InkColor::red, 3, MarkupShape::rectangle},
        {MarkupTool::highlight, InkColor::amber, 12, MarkupShape::rectangle},
        {MarkupTool::mosaic, InkColor::black, 14, MarkupShape::rectangle},
        {MarkupTool::text, InkColor::red, 20, MarkupShape::rectangle},
        {MarkupTool::step, InkColor::red, 27, MarkupShape::oval},
        {MarkupTool::stepPath, InkColor::red, 27, MarkupShape::oval},
    };
    // Nothing is written before the reads, so these are the values a new store starts with.
    MarkupOptionsStore store;
    for (const auto& row : table) {
        const MarkupOptions o = store[row.tool];
        EXPECT_EQ(o.ink, row.ink) << rawValue(row.tool);
        EXPECT_EQ(o.size, row.size) << rawValue(row.tool);
        EXPECT_EQ(o.shape, row.shape) << rawValue(row.tool);
        EXPECT_FALSE(o.filled);
        EXPECT_EQ(o.arrow, ArrowHead::open);
        EXPECT_FALSE(o.dashed);
        EXPECT_EQ(o.opacity, 34);
        EXPECT_FALSE(o.cover);
        EXPECT_FALSE(o.textBackground);
        EXPECT_EQ(o.startingNumber, 1);
    }
}

TEST(MarkupOptionsStore, WritesOneToolAndPublishes)
{
    MarkupOptionsStore store;
    QSignalSpy saved(&store, &MarkupOptionsStore::savedChanged);
    // This is a copy, so changing its ink leaves the store as it was until set is called.
    MarkupOptions arrow = store[MarkupTool::arrow];
    arrow.ink = InkColor::blue;
    store.set(MarkupTool::arrow, arrow);
    // The second write is identical to the first and still has to be signalled.
    store.set(MarkupTool::arrow, arrow);
    EXPECT_EQ(saved.count(), 2);  // every write publishes
    MarkupOptions expected = MarkupOptions::defaults(MarkupTool::arrow);
    expected.ink = InkColor::blue;
    EXPECT_EQ(store[MarkupTool::arrow], expected);
    // Writing the arrow's options must leave the other tools alone; the line stands for them.
    EXPECT_EQ(store[MarkupTool::line], MarkupOptions::defaults(MarkupTool::line));
}

TEST(MarkupOptionsStore, StepAvailabilityPublishesOnlyChanges)
{
    MarkupOptionsStore store;
    QSignalSpy spy(&store, &MarkupOptionsStore::hasStepsChanged);
    // A numbered step path next to a plain pen mark: one such mark in the list is enough to report
    // steps.
    Markup path = mark(1, MarkupTool::stepPath);
    path.stepNumber = 1;
    const std::vector<Markup> marks{mark(0), path};
    store.updateStepAvailability(marks);
    EXPECT_TRUE(store.hasSteps());
    // The same marks give the same answer, so the count stays at 1. The empty list below flips the
    // answer and brings it to 2.
    store.updateStepAvailability(marks);
    EXPECT_EQ(spy.count(), 1);
    store.updateStepAvailability({});
    EXPECT_FALSE(store.hasSteps());
    EXPECT_EQ(spy.count(), 2);
}

TEST(MarkupHistory, UndoRedoAndNewEditsDiscardRedo)
{
    MarkupHistory h;
    // With nothing to undo or redo, the calls return false and do not throw.
    EXPECT_FALSE(h.undo());
    EXPECT_FALSE(h.redo());
    h.add(mark(1));
    h.add(mark(2));
    // Undo takes the marks from {1, 2} back to {1} and puts one entry in the future. Adding 3 then
    // gives {1, 3} and empties the future, so redo has nothing to return to.
    EXPECT_TRUE(h.undo());
    EXPECT_EQ(h.marks(), std::vector<Markup>{mark(1)});
    EXPECT_EQ(h.future().size(), 1u);
    h.add(mark(3));
    EXPECT_EQ(h.marks(), (std::vector<Markup>{mark(1), mark(3)}));
    EXPECT_FALSE(h.redo());

    // Initial marks cannot be undone.
    MarkupHistory opened({mark(9)}, 60);
    EXPECT_FALSE(opened.undo());
    EXPECT_EQ(opened.marks().size(), 1u);
}

TEST(MarkupHistory, ReplaceOnlyRealChanges)
{
    MarkupHistory h;
    h.add(mark(1));
    EXPECT_FALSE(h.replace(0, mark(5), mark(2)));  // stale original
    EXPECT_FALSE(h.replace(0, mark(1), mark(1)));  // no change
    EXPECT_FALSE(h.replace(3, mark(1), mark(2)));  // no such index
    // The single entry comes from add. A refused replacement records nothing, otherwise an undo
    // would seem to do nothing.
    EXPECT_EQ(h.past().size(), 1u);
    EXPECT_TRUE(h.replace(0, mark(1), mark(2)));
    EXPECT_TRUE(h.undo());
    EXPECT_EQ(h.marks()[0], mark(1));
    EXPECT_TRUE(h.redo());
    EXPECT_EQ(h.marks()[0], mark(2));
    EXPECT_EQ(h.marks().size(), 1u);
}

TEST(MarkupHistory, UndoLimit)
{
    // With 61 additions and a limit of 60, the oldest entry is dropped. That entry led back to the
    // empty list, so after 60 undos the first mark is still there.
    MarkupHistory h({}, 60);
    for (int i = 0; i < 61; ++i)
        h.add(mark(i));
    EXPECT_EQ(h.past().size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(h.undo());
    EXPECT_FALSE(h.undo());
    EXPECT_EQ(h.marks(), std::vector<Markup>{mark(0)});
    // Redo restores everything it took without tripping the limit.
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(h.redo());
    EXPECT_EQ(h.marks().size(), 61u);
    EXPECT_EQ(h.past().size(), 60u);

    // A limit of 0 still lets marks be added but keeps no past.
    MarkupHistory none({}, 0);
    none.add(mark(1));
    none.add(mark(2));
    EXPECT_EQ(none.marks().size(), 2u);
    EXPECT_FALSE(none.undo());

    // Without a limit argument, all 200 entries stay.
    MarkupHistory unlimited;
    for (int i = 0; i < 200; ++i)
        unlimited.add(mark(i));
    EXPECT_EQ(unlimited.past().size(), 200u);
}
