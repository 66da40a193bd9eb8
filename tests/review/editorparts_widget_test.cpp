/*
 * Checks the pieces of the editor one at a time, without an EditorWindow or a model around them:
 * the text sheet, the footer with the function that picks its message, the header and the tool
 * row. The tests feed state in through setters and simulated keys or clicks, then read labels,
 * geometry and what the callbacks recorded. The counters and lists filled by those callbacks stand
 * where the model would be. Titles and hints are mostly compared word for word, so a reworded one
 * has to be changed here too.
 */
#include "review/annotationtextsheet.h"
#include "review/editorfooter.h"
#include "review/editorheader.h"
#include "review/editortoolrow.h"
#include "support/events.h"
#include "support/scopedappearance.h"

#include "kit/palette.h"
#include "kit/toolbaricon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace kelvaro;

namespace {

// A sheet over a parent window, shown the way the editor opens it.
struct SheetFixture {
    QWidget owner;
    QStringList saved;
    // Owned by `owner` and also deleted by its own closing, through WA_DeleteOnClose, so it must
    // not be used once the event loop has run after a close.
    AnnotationTextSheet* sheet = nullptr;

    SheetFixture(const QString& text, bool editing)
    {
        owner.resize(400, 300);
        owner.show();
        sheet = new AnnotationTextSheet(
            text, editing, [this](const QString& t) { saved << t; }, &owner);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        // Makes the sheet the active window at once, since QApplication::focusWidget() names a
        // widget in the active window and the focus check depends on it.
        QApplication::setActiveWindow(sheet);
    }
};

} // namespace

// A sheet for adding starts with a placeholder and a disabled confirm button, while one for
// editing starts with the old text and can be confirmed at once.
TEST(WidgetAnnotationTextSheet, TitlesFocusAndBlankText)
{
    SheetFixture add({}, false);
    EXPECT_EQ(add.sheet->heading(), QStringLiteral("添加文字"));
    EXPECT_EQ(add.sheet->confirmButton()->title(), QStringLiteral("添加文字"));
    EXPECT_EQ(add.sheet->field()->placeholderText(), QStringLiteral("输入标注"));
    EXPECT_EQ(add.sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::focusWidget(), add.sheet->field());

    // Blank: the confirm button is off and Return keeps the sheet open without saving.
    EXPECT_FALSE(add.sheet->confirmButton()->isEnabled());
    // Two spaces make the field non-empty yet still blank, so a check for an empty string alone
    // would fail here.
    QTest::keyClicks(add.sheet->field(), QStringLiteral("  "));
    EXPECT_FALSE(add.sheet->confirmButton()->isEnabled());
    QTest::keyClick(add.sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(add.sheet->isVisible());
    EXPECT_TRUE(add.saved.isEmpty());

    SheetFixture edit(QStringLiteral("旧文字"), true);
    EXPECT_EQ(edit.sheet->heading(), QStringLiteral("修改文字"));
    EXPECT_EQ(edit.sheet->confirmButton()->title(), QStringLiteral("修改文字"));
    EXPECT_EQ(edit.sheet->field()->text(), QStringLiteral("旧文字"));
    EXPECT_TRUE(edit.sheet->confirmButton()->isEnabled());
}

// The save callback gets cleaned text: the pasted lines lose their outer spaces and their newline
// becomes one space, and 200 letters are cut to 180. The plain case shows that text needing none
// of this comes through unchanged.
TEST(WidgetAnnotationTextSheet, SavedTextIsOneTrimmedLineOfAtMost180Characters)
{
    struct Case {
        const char* name;
        QString typed;
        QString saved;
    };
    const Case cases[] = {
        {"two pasted lines", QStringLiteral("  第一行\n第二行  "), QStringLiteral("第一行 第二行")},
        {"200 characters", QString(200, QLatin1Char('a')), QString(180, QLatin1Char('a'))},
        {"plain", QStringLiteral("按钮"), QStringLiteral("按钮")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f({}, false);
        // Pasted, the way a user brings several lines into a one-line field.
        QApplication::clipboard()->setText(c.typed);
        QTest::keyClick(f.sheet->field(), Qt::Key_V, Qt::ControlModifier);
        // The field still holds the raw paste, newline included, so the joining, trimming and
        // cutting happen between Return and the callback. A failed paste ends the test here, as
        // the later checks would tell nothing.
        ASSERT_EQ(f.sheet->field()->text(), c.typed);
        QTest::keyClick(f.sheet->field(), Qt::Key_Return);
        // Comparing the whole list also proves that the callback ran exactly once.
        EXPECT_EQ(f.saved, QStringList{c.saved});
        EXPECT_FALSE(f.sheet && f.sheet->isVisible());
    }
}

TEST(WidgetAnnotationTextSheet, ReturnSavesOnceAndEscapeSavesNothing)
{
    SheetFixture f(QStringLiteral("说明"), true);
    QSignalSpy accepted(f.sheet, &QDialog::accepted);
    // Return reaches the field and then the dialog; only one of them saves.
    QTest::keyClick(f.sheet->field(), Qt::Key_Return);
    // The sheet is already accepted but not yet deleted, as WA_DeleteOnClose defers that to the
    // event loop, so this second key checks that a late Enter saves nothing more.
    QTest::keyClick(f.sheet->field(), Qt::Key_Enter);
    EXPECT_EQ(f.saved, QStringList{QStringLiteral("说明")});
    EXPECT_EQ(accepted.count(), 1);

    SheetFixture cancelled(QStringLiteral("说明"), true);
    QSignalSpy rejected(cancelled.sheet, &QDialog::rejected);
    QTest::keyClick(cancelled.sheet->field(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_TRUE(cancelled.saved.isEmpty());

    SheetFixture button(QStringLiteral("说明"), false);
    button.sheet->cancelButton()->click();
    EXPECT_TRUE(button.saved.isEmpty());
    SheetFixture confirm(QStringLiteral("说明"), false);
    confirm.sheet->confirmButton()->click();
    EXPECT_EQ(confirm.saved, QStringList{QStringLiteral("说明")});
}

// The rows fix the order of precedence: a notice wins, then a save error, then busy, then the hint
// for the tool or for selection mode. The error flag is separate from the text: an ordinary notice
// shown while a save error stands keeps its own words but is marked as a problem, so the failure
// still shows.
TEST(EditorFooterMessage, FirstOfNoticeSaveErrorBusyAndHint)
{
    const QString notice = QStringLiteral("PNG 已保存");
    const QString saveError = QStringLiteral("截图暂未写入历史，可以重试或导出为文件。");
    struct Case {
        const char* name;
        std::optional<QString> status;
        bool isError;
        std::optional<QString> saveError;
        bool busy;
        std::optional<MarkupTool> tool;
        EditorFooterMessage expected;
    };
    const Case cases[] = {
        {"hint of a tool",
         {},
         false,
         {},
         false,
         MarkupTool::arrow,
         {QStringLiteral("拖动绘制箭头 · 按住 ⇧ 对齐方向"), false}},
        {"hint of selection mode",
         {},
         false,
         {},
         false,
         {},
         {QStringLiteral("拖动标注调整位置 · 双击文字修改"), false}},
        {"busy", {}, false, {}, true, MarkupTool::pen, {QStringLiteral("正在处理图片…"), false}},
        {"notice over busy", notice, false, {}, true, {}, {notice, false}},
        {"error notice",
         QStringLiteral("无法写入剪贴板。"),
         true,
         {},
         false,
         {},
         {QStringLiteral("无法写入剪贴板。"), true}},
        {"save error over busy", {}, false, saveError, true, {}, {saveError, true}},
        {"notice during a save error is a problem", notice, false, saveError, false, {}, {notice, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editorFooterMessage(c.status, c.isError, c.saveError, c.busy, c.tool), c.expected);
    }
    // A tool added to the enum without a hint fails here, with its raw value in the output.
    for (MarkupTool tool : EnumCases<MarkupTool>::all)
        EXPECT_FALSE(editorFooterHint(tool).isEmpty()) << rawValue(tool);
}

TEST(WidgetEditorFooter, ColoursCutsAndRetries)
{
    const test::ScopedAppearanceMode light(AppearanceMode::light);
    EditorFooter footer;
    footer.resize(300, 34);
    footer.setDimensions(QStringLiteral("1920 × 1080 px"));
    int retries = 0;
    footer.setRetryAction([&] { ++retries; });
    footer.show();

    footer.setMessage({QStringLiteral("无法写入剪贴板。"), true});
    EXPECT_EQ(footer.messageLabel()->palette().color(QPalette::WindowText), Palette::problem());
    // A tool's hint names its key as the tooltips do, never by the glyph.
    footer.setMessage({editorFooterHint(MarkupTool::arrow), false});
    EXPECT_TRUE(footer.messageLabel()->text().startsWith(QStringLiteral("拖动绘制箭头 · 按住 Shift")))
        << qPrintable(footer.messageLabel()->text());
    // 120 characters would have to be 2.5 px wide each to fit a 300 px footer, so this message is
    // sure to be cut.
    footer.setMessage({QString(120, QChar(0x5b57)), false});
    EXPECT_EQ(footer.messageLabel()->palette().color(QPalette::WindowText), Palette::secondary());
    EXPECT_TRUE(footer.messageLabel()->text().endsWith(QChar(0x2026))); // cut to one line
    EXPECT_LE(footer.messageLabel()->sizeHint().width(), footer.width());

    EXPECT_FALSE(footer.retryButton()->isVisible());
    const QString wide = footer.messageLabel()->text();
    footer.setRetryShown(true);
    EXPECT_TRUE(footer.retryButton()->isVisible());
    QApplication::sendPostedEvents(); // the layout makes room for the button
    EXPECT_LT(footer.messageLabel()->text().size(), wide.size());
    footer.retryButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(footer.dimensionsLabel()->text(), QStringLiteral("1920 × 1080 px"));

    // The colours follow a switch of appearance.
    Palette::setMode(AppearanceMode::dark);
    // No setMessage() comes between the switch and this check, so the label has to recolour
    // itself.
    EXPECT_EQ(footer.messageLabel()->palette().color(QPalette::WindowText),
              Palette::secondary(Appearance::dark));
}

TEST(WidgetEditorHeader, TitleSourceAndButtons)
{
    // Without a source there is no label at all, so callers must check sourceLabel() for null.
    EditorHeader display(CaptureMode::display, std::nullopt);
    EXPECT_EQ(display.titleLabel()->text(), QStringLiteral("屏幕截图"));
    EXPECT_EQ(display.sourceLabel(), nullptr);

    EditorHeader header(CaptureMode::window, QString(200, QLatin1Char('x')));
    header.resize(670, 58);
    QStringList pressed;
    header.setActions([&] { pressed << "pin"; }, [&] { pressed << "save"; }, [&] { pressed << "copy"; });
    header.show();
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("窗口截图"));
    ASSERT_NE(header.sourceLabel(), nullptr);
    EXPECT_TRUE(header.sourceLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(header.sourceLabel()->geometry().right(), header.pinButton()->geometry().left());
    EXPECT_EQ(header.saveButton()->hint(), QStringLiteral("保存 PNG  ⌘S"));
    EXPECT_EQ(header.copyButton()->hint(), QStringLiteral("复制图片  ⌘C"));
    EXPECT_TRUE(header.copyButton()->buttonStyle().emphasis);

    header.pinButton()->click();
    header.saveButton()->click();
    header.copyButton()->click();
    EXPECT_EQ(pressed, (QStringList{"pin", "save", "copy"}));
    header.setBusy(true);
    EXPECT_FALSE(header.copyButton()->isEnabled());
    header.setBusy(false);
    EXPECT_TRUE(header.copyButton()->isEnabled());
}

TEST(WidgetEditorToolRow, ButtonsReportAndShowTheirState)
{
    EditorToolRow row;
    row.resize(670, 46);
    std::vector<std::optional<MarkupTool>> chosen;
    int undos = 0;
    row.setActions({[&](std::optional<MarkupTool> t) { chosen.push_back(t); }, [&] { ++undos; }, {}, {}});
    row.show();

    EXPECT_TRUE(row.selectionButton()->isActive());
    row.setTool(MarkupTool::stepPath);
    EXPECT_FALSE(row.selectionButton()->isActive());
    EXPECT_TRUE(row.toolButton(MarkupTool::stepPath)->isActive());
    EXPECT_EQ(row.toolButton(MarkupTool::stepPath)->hint(),
              QStringLiteral("步骤连线 · 点击或拖动到操作点，松开后编号并连线"));
    EXPECT_EQ(row.toolButton(MarkupTool::mosaic)->hint(), std::nullopt);

    row.toolButton(MarkupTool::stepPath)->click(); // chosen again, not back to none
    row.selectionButton()->click();
    EXPECT_EQ(chosen, (std::vector<std::optional<MarkupTool>>{MarkupTool::stepPath, std::nullopt}));

    EXPECT_FALSE(row.undoButton()->isEnabled());
    EXPECT_FALSE(row.redoButton()->isEnabled());
    // A click on a disabled button is dropped, so the count of 1 below shows that setUndoEnabled()
    // took effect.
    row.setUndoEnabled(true);
    row.undoButton()->click();
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(row.undoButton()->title(), QStringLiteral("撤销  ⌘Z"));
    EXPECT_EQ(row.redoButton()->title(), QStringLiteral("重做  ⇧⌘Z"));

    // Tools on the left, history buttons on the right, in order and without overlap.
    QWidget* previous = row.selectionButton();
    for (MarkupTool tool : EnumCases<MarkupTool>::all) {
        // QRect::right() is the last pixel inside, so + 1 gives the first free one and 4 is the
        // gap: a button at x 18 that is 30 wide ends at 47, and the next starts at 52.
        EXPECT_EQ(row.toolButton(tool)->x(), previous->geometry().right() + 1 + 4) << rawValue(tool);
        previous = row.toolButton(tool);
    }
    EXPECT_GE(row.undoButton()->x() - previous->geometry().right(), 30);
    EXPECT_LT(row.redoButton()->geometry().right(), row.ocrButton()->x());
    // Leaves a margin on the right: in this 670 px row the last pixel of the button may be at 652
    // at most.
    EXPECT_LE(row.ocrButton()->geometry().right(), row.width() - 18);
}
