/*
 * Exercises the whole editor window over a real library and model, with a fake pasteboard and an
 * export dialog that is recorded but not answered. Keys, clicks and calls on the view state go in
 * at the window's parts; the tests then read the model, its history, and the texts and buttons
 * that follow it. Copying ends later, so the tests wait for the model to go idle before they look
 * at its result. The key table at the top is tested as a plain function, without an editor window.
 */
#include "review/annotationtextsheet.h"
#include "review/editorfooter.h"
#include "review/editorheader.h"
#include "review/editorkeys.h"
#include "review/editorstage.h"
#include "review/editortoolrow.h"
#include "review/editorviewstate.h"
#include "review/editorwindow.h"
#include "review/markupoptionsbar.h"
#include "support/events.h"

#include "documents/capturelibrary.h"
#include "kit/toolbaricon.h"
#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvaro;

namespace {

Markup textMark(const QString& text)
{
    Markup m;
    m.tool = MarkupTool::text;
    m.ink = InkColor::red;
    m.width = 3;
    m.points = {Point(40, 40)};
    m.text = text;
    m.style = MarkupStyle::text(false);
    return m;
}

// An editor window on a stored capture with one text mark, its save dialog answered by the test.
struct WindowFixture {
    QTemporaryDir dir;
    CaptureLibrary library{dir.path(), CaptureLibrary::Services{}};
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    QStringList saveRequests;
    QPointer<EditorWindow> window;

    explicit WindowFixture(std::vector<Markup> marks = {textMark(QStringLiteral("原文"))})
    {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        const CaptureRecord record =
            library.addCapture(image, CaptureMode::window, QStringLiteral("终端"), marks);
        EXPECT_TRUE(QTest::qWaitFor([this] { return library.writing().isEmpty(); }, 60000));
        EditorModel::Services services;
        services.pasteboard = pasteboard;
        // Never calls the continuation it is given, so an export stops at the question; the tests
        // count the requests.
        services.choosePngLocation = [this](const QString& name, QWidget*,
                                            std::function<void(std::optional<QString>)>) {
            saveRequests << name;
        };
        window = new EditorWindow(record, image, library, false, nullptr, std::move(services));
        window->show();
        QApplication::setActiveWindow(window);
    }
    // Runs before the members are destroyed, so the window goes while the library it was built on
    // is still there. After a test that closed the window the pointer is null, and deleting null
    // does nothing.
    ~WindowFixture() { delete window.data(); }

    EditorModel& model() const { return window->model(); }
    // ASSERT needs a function that returns void, and here it leaves this helper alone: after a
    // timeout the calling test goes on, marked as failed.
    void waitIdle() const
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model().busy(); }));
    }
};

} // namespace

// Ctrl+S exports whatever has the focus. Ctrl+C, Ctrl+Z and Ctrl+Shift+Z are left to a focused
// text widget, even a read-only one, whose text can still be selected and copied. Other modifiers
// must match exactly, so Ctrl+Alt+Z and Ctrl+Shift+S do nothing, but the keypad flag is ignored.
TEST(EditorKeyCommand, TableOfKeysAndFocus)
{
    QLineEdit line;
    QPlainTextEdit readOnly;
    readOnly.setReadOnly(true);
    QWidget plain;
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QWidget* focus;
        EditorKeyCommand expected;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shiftCtrl = Qt::ControlModifier | Qt::ShiftModifier;
    const Case cases[] = {
        {Qt::Key_S, ctrl, &plain, EditorKeyCommand::exportImage},
        {Qt::Key_S, ctrl, &line, EditorKeyCommand::exportImage},
        {Qt::Key_S, ctrl, &readOnly, EditorKeyCommand::exportImage},
        {Qt::Key_C, ctrl, &plain, EditorKeyCommand::copy},
        {Qt::Key_C, ctrl, nullptr, EditorKeyCommand::copy},
        {Qt::Key_C, ctrl, &line, EditorKeyCommand::none},
        {Qt::Key_C, ctrl, &readOnly, EditorKeyCommand::none},
        {Qt::Key_Z, ctrl, &plain, EditorKeyCommand::undo},
        {Qt::Key_Z, ctrl, &line, EditorKeyCommand::none},
        {Qt::Key_Z, shiftCtrl, &plain, EditorKeyCommand::redo},
        {Qt::Key_Z, shiftCtrl, &readOnly, EditorKeyCommand::none},
        {Qt::Key_Z, ctrl | Qt::AltModifier, &plain, EditorKeyCommand::none},
        {Qt::Key_S, shiftCtrl, &plain, EditorKeyCommand::none},
        {Qt::Key_C, Qt::NoModifier, &plain, EditorKeyCommand::none},
        {Qt::Key_C, ctrl | Qt::KeypadModifier, &plain, EditorKeyCommand::copy},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(editorKeyCommand(event, c.focus), c.expected)
            << QKeySequence(c.key | c.mods.toInt()).toString().toStdString() << " focus "
            << (c.focus ? c.focus->metaObject()->className() : "none");
    }
    // A release must give no command, or one keystroke would run it twice.
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, ctrl);
    EXPECT_EQ(editorKeyCommand(release, &plain), EditorKeyCommand::none);
}

TEST(WidgetEditorWindow, KeysWithAndWithoutAFocusedLineEdit)
{
    // An explicit empty list, as the default argument would add a text mark and the counts below
    // would start at 1.
    WindowFixture f(std::vector<Markup>{});
    EditorModel& model = f.model();
    Markup box = textMark(QStringLiteral("一"));
    // Goes through the model's history, so Ctrl+Z takes this mark away and Ctrl+Shift+Z brings it
    // back.
    model.add(box);
    QWidget* stage = f.window->stage();
    stage->setFocus();

    // No text widget has the focus: the window's commands.
    test::sendKey(stage, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(model.marks().empty());
    test::sendKey(stage, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.marks().size(), 1u);
    test::sendKey(stage, Qt::Key_C, Qt::ControlModifier);
    // Copying is still under way when sendKey() returns; the pasteboard is read after the wait.
    EXPECT_TRUE(model.busy());
    f.waitIdle();
    EXPECT_EQ(f.pasteboard->writeCount(), 1);
    test::sendKey(stage, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f.saveRequests.size(), 1);

    // A line edit of the window has the focus: it copies and undoes its own text; Ctrl+S
    // still saves the picture.
    auto* field = new QLineEdit(f.window);
    field->show();
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("ab"));
    field->selectAll();
    test::sendKey(field, Qt::Key_C, Qt::ControlModifier);
    test::sendKey(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model.marks().size(), 1u);
    EXPECT_EQ(f.pasteboard->writeCount(), 1);
    EXPECT_NE(field->text(), QStringLiteral("ab")); // the field's own undo ran
    test::sendKey(field, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f.saveRequests.size(), 2);
}

// Shift is tracked from two sources: its own key events, and the modifiers that come with pointer
// events, which cover a Shift pressed while another window had the keyboard.
TEST(WidgetEditorWindow, ShiftFollowsKeysAndPointer)
{
    WindowFixture f(std::vector<Markup>{});
    EditorModel& model = f.model();
    QWidget* stage = f.window->stage();
    test::sendKey(stage, Qt::Key_Shift, Qt::ShiftModifier, {}, false, true);
    EXPECT_TRUE(model.shiftHeld());
    // The modifiers still name Shift here, so the window has to go by the key released; reading
    // the modifiers would leave Shift stuck on.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier); // state before the release
    QApplication::sendEvent(stage, &release);
    EXPECT_FALSE(model.shiftHeld());
    const QPointF middle = stage->rect().center();
    test::sendMouse(stage, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(model.shiftHeld());
    test::sendMouse(stage, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(model.shiftHeld());
}

// Setting a text entry in the view state opens the sheet, and saving or cancelling clears the
// entry again. A changed text lands in the model as one history step.
TEST(WidgetEditorWindow, TextSheetSavesThroughTheHistory)
{
    WindowFixture f;
    EditorModel& model = f.model();
    EditorViewState& viewState = f.window->viewState();

    // Saved unchanged: nothing recorded.
    viewState.editText(0);
    AnnotationTextSheet* sheet = f.window->textSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->editing());
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("原文"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(model.history().past().empty());
    EXPECT_EQ(viewState.textEntry(), std::nullopt);

    // Escape: the history and the mark stay, and the entry ends.
    viewState.editText(0);
    // Fetched anew, since the earlier pointer belongs to a sheet that has closed.
    sheet = f.window->textSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(QStringLiteral("新文字"));
    QTest::keyClick(sheet->field(), Qt::Key_Escape);
    EXPECT_TRUE(model.history().past().empty());
    EXPECT_EQ(model.marks()[0].text, QStringLiteral("原文"));
    EXPECT_EQ(viewState.textEntry(), std::nullopt);

    // Changed: one replace, which undo takes back.
    viewState.editText(0);
    sheet = f.window->textSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(QStringLiteral("  新\n文字 "));
    // Watches both signals, as the closing that follows an accept must not also count as a
    // rejection.
    QSignalSpy accepted(sheet, &QDialog::accepted), rejected(sheet, &QDialog::rejected);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(model.history().past().size(), 1u);
    EXPECT_EQ(model.marks()[0].text, QStringLiteral("新 文字"));
    EXPECT_TRUE(f.window->toolRow()->undoButton()->isEnabled());
    f.window->toolRow()->undoButton()->click();
    EXPECT_EQ(model.marks()[0].text, QStringLiteral("原文"));

    // A new text, cancelled, then another saved: added once.
    viewState.setTextEntry(EditorTextEntry{QUuid::createUuid(), textMark({}), std::nullopt});
    ASSERT_NE(f.window->textSheet(), nullptr);
    EXPECT_FALSE(f.window->textSheet()->editing());
    f.window->textSheet()->cancelButton()->click();
    viewState.setTextEntry(EditorTextEntry{QUuid::createUuid(), textMark({}), std::nullopt});
    f.window->textSheet()->field()->insert(QStringLiteral("第二"));
    f.window->textSheet()->confirmButton()->click();
    // The fixture's own mark and the saved one; the cancelled entry left nothing.
    ASSERT_EQ(model.marks().size(), 2u);
    EXPECT_EQ(model.marks()[1].text, QStringLiteral("第二"));
}

TEST(WidgetEditorWindow, RegionsFollowTheModel)
{
    WindowFixture f;
    EditorWindow& w = *f.window;
    EditorModel& model = w.model();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("霁图 · 标注"));
    EXPECT_EQ(w.minimumSize(), QSize(670, 415));
    EXPECT_EQ(w.header()->titleLabel()->text(), QStringLiteral("窗口截图"));
    EXPECT_EQ(w.footer()->dimensionsLabel()->text(), QStringLiteral("400 × 300 px"));

    // A record with marks opens in selection mode, without options.
    EXPECT_EQ(model.tool(), std::nullopt);
    EXPECT_EQ(w.optionsBar(), nullptr);
    EXPECT_EQ(w.footer()->message().text, QStringLiteral("拖动标注调整位置 · 双击文字修改"));
    // One click goes from the row to the model, and the options bar, the active button and the
    // footer hint all follow before the next line runs.
    w.toolRow()->toolButton(MarkupTool::highlight)->click();
    ASSERT_NE(w.optionsBar(), nullptr);
    EXPECT_EQ(w.optionsBar()->tool(), MarkupTool::highlight);
    EXPECT_FALSE(w.optionsBar()->floating());
    EXPECT_TRUE(w.toolRow()->toolButton(MarkupTool::highlight)->isActive());
    EXPECT_EQ(w.footer()->message().text, QStringLiteral("拖动标出重点 · 按住 ⇧ 画直线"));

    // Busy: the header is off and the footer says so until the notice comes.
    model.copy();
    // Checked before the event loop runs again, so header and footer must be updated within copy()
    // itself.
    EXPECT_FALSE(w.header()->copyButton()->isEnabled());
    EXPECT_EQ(w.footer()->message().text, QStringLiteral("正在处理图片…"));
    f.waitIdle();
    EXPECT_TRUE(w.header()->copyButton()->isEnabled());
    EXPECT_EQ(w.footer()->message().text, QStringLiteral("已复制图片，可直接粘贴"));

    // Closing reports it and the window goes.
    QSignalSpy closed(&w, &EditorWindow::closed);
    w.close();
    EXPECT_EQ(closed.count(), 1);
    // The delete comes from the event loop after close(). `w` and `model` refer to a dead window
    // from here on and must not be used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.isNull(); }));
}

// The counterpart of the record with marks, which opens in selection mode: with nothing to move
// yet, the window starts on the arrow tool, and undo is off because nothing has been edited.
TEST(WidgetEditorWindow, AnArrowOpensOnAnUnmarkedRecord)
{
    WindowFixture f(std::vector<Markup>{});
    EXPECT_EQ(f.model().tool(), MarkupTool::arrow);
    EXPECT_TRUE(f.window->toolRow()->toolButton(MarkupTool::arrow)->isActive());
    EXPECT_EQ(f.window->footer()->message().text, QStringLiteral("拖动绘制箭头 · 按住 ⇧ 对齐方向"));
    EXPECT_FALSE(f.window->toolRow()->undoButton()->isEnabled());
}
