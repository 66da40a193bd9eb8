/*
 * Drives a whole review on the primary screen with key and mouse events and checks what comes out:
 * the recorded actions, the marks in the history, the selection and the cursor. The Review fixture
 * builds the draft and the review and collects the actions in order. Keys reach it in two ways, by
 * key() straight to a widget and by type() through the window, which also covers the surface's
 * hold on the keyboard. The mouse tests work on the canvas in points and start from the same fixed
 * selection.
 */
#include "review/quickcapturereview.h"

#include "capture/capturesurface.h"
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"
#include "support/events.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

using namespace kelvaro;
using A = QuickCaptureAction;

namespace {

QImage flat(QSize size, QRgb color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A review over the primary screen with a region selection, its actions recorded.
struct Review {
    // Declared before the review and so destroyed after it: members go in reverse order, and the
    // review was built with this object.
    FakeFocusHandback focus;
    std::vector<A> actions;
    std::unique_ptr<QuickCaptureReview> review;

    // A null image frame stands for the whole screen; the picture has the screen's pixel count
    // either way.
    explicit Review(CaptureMode mode = CaptureMode::region, std::optional<MarkupTool> tool = std::nullopt,
                    Rect imageFrame = Rect::null())
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize points = screen->geometry().size();
        QuickCaptureDraft d;
        d.image = flat(points * screen->devicePixelRatio(), qRgb(40, 120, 200));
        d.mode = mode;
        d.imageFrame = imageFrame.isNull() ? Rect(0, 0, points.width(), points.height()) : imageFrame;
        // Spans (100, 100) to (400, 300). The tests aim by it: (400, 200) is the right grip, (250,
        // 300) the bottom one, and (200, 200) lies inside.
        d.selection = Rect(100, 100, 300, 200);
        d.allowsRecording = true;
        // The callback keeps this, so a Review must stay where it was built; moving it would leave
        // the callback pointing at the old place.
        review = std::make_unique<QuickCaptureReview>(
            screen, d, tool, [this](A a) { actions.push_back(a); }, focus);
    }
    QuickCaptureCanvas* canvas() const { return review->canvas(); }
    Rect selection() const { return canvas()->draft().selection; }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}, bool repeat = false)
    {
        // When no widget of the program has the focus, the canvas gets the key. It is sent to the
        // widget itself and does not depend on the surface's keyboard grab.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : canvas();
        test::sendKey(target, k, m, text, repeat);
    }
    // Types into the surface's window as X11 delivers keys: to the widget holding the
    // keyboard, with the presses and releases of the modifiers around the key.
    void type(int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
    {
        // The window handle exists once the review has been shown, so type() needs show() first.
        QTest::sendKeyEvent(QTest::Click, review->surface()->windowHandle(), Qt::Key(k), text, m);
    }
    QLineEdit* field() const { return canvas()->textInput() ? canvas()->textInput()->field.data() : nullptr; }
};

} // namespace

TEST(WidgetQuickCaptureReview, ShowRemembersAnotherApplication)
{
    Review r;
    r.focus.front = FrontApplication{77, 4242, std::nullopt};
    r.review->show();
    EXPECT_TRUE(r.review->surface()->isVisible());
    EXPECT_EQ(r.review->surface()->windowTitle(), QStringLiteral("霁图 · 截图选区"));
    EXPECT_EQ(r.review->previousApplication, (FrontApplication{77, 4242, std::nullopt}));
    // Shown again while this program is frontmost: the earlier one stays.
    r.focus.front = FrontApplication{5, r.focus.ownPid, std::nullopt};
    r.review->show();
    // Taking it also clears it, as the next line checks.
    EXPECT_EQ(r.review->takePreviousApplication(), (FrontApplication{77, 4242, std::nullopt}));
    EXPECT_EQ(r.review->previousApplication, std::nullopt);
    EXPECT_EQ(r.canvas()->size(), QGuiApplication::primaryScreen()->geometry().size());
}

TEST(WidgetQuickCaptureReview, KeyTable)
{
    Review r;
    r.review->show();
    r.key(Qt::Key_Return);
    r.key(Qt::Key_Return, Qt::NoModifier, {}, true); // held down: the repeats do nothing
    r.key(Qt::Key_Return, Qt::NoModifier, {}, true);
    EXPECT_EQ(r.actions, std::vector<A>{A::copy});
    r.key(Qt::Key_Enter, Qt::KeypadModifier);
    r.key(Qt::Key_C, Qt::ControlModifier, "c");
    r.key(Qt::Key_S, Qt::ControlModifier, "s");
    EXPECT_EQ(r.actions, (std::vector<A>{A::copy, A::copy, A::copy, A::save}));
    // Not the overlay's: plain c, Ctrl+Alt+C, Super+C.
    r.key(Qt::Key_C, Qt::NoModifier, "c");
    r.key(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "c");
    r.key(Qt::Key_C, Qt::MetaModifier, "c");
    r.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); // nothing to redo: consumed, no change
    EXPECT_EQ(r.actions.size(), 4u);
    EXPECT_TRUE(r.canvas()->history().marks().empty());
}

TEST(WidgetQuickCaptureReview, WhileBusyOnlyCancelWorks)
{
    Review r;
    r.review->show();
    r.canvas()->setBusy(true);
    r.key(Qt::Key_Return);
    r.key(Qt::Key_C, Qt::ControlModifier, "c");
    r.key(Qt::Key_S, Qt::ControlModifier, "s");
    r.key(Qt::Key_Z, Qt::ControlModifier, "z");
    EXPECT_TRUE(r.actions.empty());
    r.key(Qt::Key_Escape);
    EXPECT_EQ(r.actions, std::vector<A>{A::cancel});
    // The surface's own cancel operation too.
    r.review->surface()->cancelOperation();
    // A second cancel is reported again, not dropped because one has already been sent.
    EXPECT_EQ(r.actions, (std::vector<A>{A::cancel, A::cancel}));
}

TEST(WidgetQuickCaptureReview, EscapeClosesAnOpenFieldFirst)
{
    Review r(CaptureMode::region, MarkupTool::text);
    r.review->show();
    test::click(r.canvas(), QPointF(150, 150));
    ASSERT_TRUE(r.canvas()->textInput());
    QLineEdit* field = r.canvas()->textInput()->field;
    ASSERT_TRUE(field);
    // Keys typed reach the field even though the surface holds the keyboard; Return and
    // Ctrl+C belong to the field while it is open.
    test::sendKey(r.review->surface(), Qt::Key_A, Qt::NoModifier, "a");
    test::sendKey(field, Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    test::sendKey(field, Qt::Key_C, Qt::ControlModifier, "c");
    EXPECT_TRUE(r.actions.empty());

    test::sendKey(field, Qt::Key_Escape);
    EXPECT_FALSE(r.canvas()->textInput());
    EXPECT_TRUE(r.actions.empty());
    // Escape throws the typed ab away rather than committing it. The second Escape finds no field
    // open and cancels the review.
    EXPECT_TRUE(r.canvas()->history().marks().empty());
    r.key(Qt::Key_Escape);
    EXPECT_EQ(r.actions, std::vector<A>{A::cancel});
}

TEST(WidgetQuickCaptureReview, SaveKeyCommitsTheTypedTextFirst)
{
    Review r(CaptureMode::region, MarkupTool::text);
    r.review->show();
    test::click(r.canvas(), QPointF(150, 150));
    ASSERT_TRUE(r.canvas()->textInput());
    QLineEdit* field = r.canvas()->textInput()->field;
    field->setText(QStringLiteral("  待办  "));
    // One key does two things: the open text becomes a mark, trimmed of the spaces around it, and
    // save is asked for once. Without the commit the typed text would be missing from the history
    // at the save.
    test::sendKey(field, Qt::Key_S, Qt::ControlModifier, "s");
    EXPECT_EQ(r.actions, std::vector<A>{A::save});
    EXPECT_FALSE(r.canvas()->textInput());
    ASSERT_EQ(r.canvas()->history().marks().size(), 1u);
    EXPECT_EQ(r.canvas()->history().marks()[0].text, QStringLiteral("待办"));
    EXPECT_TRUE(r.canvas()->toolbar()->button("undo")->isEnabled());
    // Ctrl+Z undoes it (no field open now).
    r.key(Qt::Key_Z, Qt::ControlModifier, "z");
    EXPECT_TRUE(r.canvas()->history().marks().empty());
    EXPECT_FALSE(r.canvas()->toolbar()->button("undo")->isEnabled());
    r.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Z");
    EXPECT_EQ(r.canvas()->history().marks().size(), 1u);
}

TEST(WidgetQuickCaptureReview, ShiftAndCapitalsTypeIntoTheField)
{
    Review r(CaptureMode::region, MarkupTool::text);
    r.review->show();
    // With the grab on the surface, keys arriving at the window go to the surface and must be
    // handed on to the field. The rest of the test rests on this, so it is checked first.
    ASSERT_EQ(QWidget::keyboardGrabber(), r.review->surface());
    test::click(r.canvas(), QPointF(150, 150));
    ASSERT_TRUE(r.field());
    r.type(Qt::Key_Shift); // alone, as Chinese input methods switch
    for (const QChar c : QStringLiteral("Hello 世界")) {
        const bool capital = c.isUpper();
        // Qt's key codes for Latin letters are those of the capitals: e (0x65) is sent as 0x45,
        // which is Key_E. The two Chinese characters are sent as Key_unknown, so the field can
        // take them from the text alone.
        const int key = c.unicode() < 0x80 ? c.toUpper().unicode() : int(Qt::Key_unknown);
        r.type(key, capital ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
    EXPECT_EQ(r.field()->text(), QStringLiteral("Hello 世界"));
    // Return confirms the field and goes no further: the mark is recorded, nothing is copied and
    // the review stays open.
    r.type(Qt::Key_Return);
    ASSERT_EQ(r.canvas()->history().marks().size(), 1u);
    EXPECT_EQ(r.canvas()->history().marks()[0].text, QStringLiteral("Hello 世界"));
    EXPECT_TRUE(r.actions.empty());
    EXPECT_TRUE(r.review->surface()->isVisible());
}

// Return, Enter and the key table's combinations typed into a text field stay there: the review
// neither copies, nor undoes, nor closes. In a control of the options bar Ctrl+Z and Ctrl+C stay
// there too, but Return and Enter copy: the control has nothing to confirm.
TEST(WidgetQuickCaptureReview, KeysOfAFieldStayThereAndReturnInAControlCopies)
{
    enum class Focus { newText, editedText, startingNumber };
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Key keys[] = {{Qt::Key_Return, Qt::NoModifier, "Return"},
                        {Qt::Key_Enter, Qt::KeypadModifier, "keypad Enter"},
                        {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"},
                        {Qt::Key_C, Qt::ControlModifier, "Ctrl+C"}};
    Markup frame;
    frame.tool = MarkupTool::rectangle;
    frame.width = 4;
    frame.points = {Point(300, 220), Point(380, 270)};
    // Twelve rounds, three places by four keys, each with a fresh Review so that no mark or action
    // carries over.
    for (const Focus focus : {Focus::newText, Focus::editedText, Focus::startingNumber}) {
        for (const Key& k : keys) {
            const std::string what = std::string(k.name) + " in " +
                                     (focus == Focus::newText      ? "a new text field"
                                      : focus == Focus::editedText ? "the field of a text mark"
                                                                   : "the starting-number box");
            Review r;
            r.review->show();
            QuickCaptureCanvas* c = r.canvas();
            c->append(frame); // what Ctrl+Z would take back
            QSpinBox* number = nullptr;
            if (focus == Focus::startingNumber) {
                c->select(MarkupTool::step);
                number = c->optionsBar()->findChild<QSpinBox*>();
                ASSERT_TRUE(number);
                number->setFocus(Qt::MouseFocusReason); // as a click on it does
                // Asked of the surface, which remembers its focused child even when its window is
                // not the active one.
                ASSERT_EQ(r.review->surface()->focusWidget(), number) << what;
                // Up takes the number to 2, which proves that typed keys reach the box. The check
                // for 2 further down then shows that the key under test left it alone.
                r.type(Qt::Key_Up);
                ASSERT_EQ(number->value(), 2) << what;
            } else {
                c->select(MarkupTool::text);
                test::click(c, QPointF(150, 150));
                if (focus == Focus::editedText) {
                    r.type(Qt::Key_A, Qt::NoModifier, "a");
                    // Committing gives the text a the index 1, after the frame at 0, and
                    // editText(1) opens it again.
                    c->commitText();
                    c->editText(1);
                    // The old text is selected, so the b typed next replaces the a; this is why
                    // both kinds of field end with b below.
                    ASSERT_TRUE(r.field() && r.field()->hasSelectedText()) << what;
                }
                ASSERT_TRUE(r.field()) << what;
                r.type(Qt::Key_B, Qt::NoModifier, "b");
            }
            const std::size_t before = c->history().marks().size();

            r.type(k.key, k.modifiers);

            const bool enter = k.key != Qt::Key_Z && k.key != Qt::Key_C;
            // Copy is expected in one place, the starting-number box, and there for Return and
            // Enter.
            EXPECT_EQ(r.actions, number && enter ? std::vector<A>{A::copy} : std::vector<A>{}) << what;
            EXPECT_TRUE(r.review->surface()->isVisible()) << what;
            // ASSERT, because the next line reads mark 0, which a stray undo could have removed.
            ASSERT_GE(c->history().marks().size(), before) << what;
            EXPECT_EQ(c->history().marks()[0], frame) << what;
            if (number) {
                EXPECT_EQ(c->toolOptions()[MarkupTool::step].startingNumber, 2) << what;
                EXPECT_EQ(r.review->surface()->focusWidget(), number) << what;
                continue;
            }
            EXPECT_EQ(!r.field(), enter) << what;
            if (!enter)
                continue;
            // Committed: the text is the mark's, and the next Return is the review's again.
            ASSERT_EQ(c->history().marks().size(), 2u) << what;
            EXPECT_EQ(c->history().marks()[1].text, QStringLiteral("b")) << what;
            r.type(Qt::Key_Return);
            EXPECT_EQ(r.actions, std::vector<A>{A::copy}) << what;
        }
    }
}

TEST(WidgetQuickCaptureReview, KeysOfOtherWindowsAreNotTouched)
{
    Review r;
    r.review->show();
    // A second window of the same program: its Return and Escape must neither copy nor cancel,
    // although the review is open.
    QLineEdit elsewhere;
    elsewhere.show();
    test::sendKey(&elsewhere, Qt::Key_Return);
    test::sendKey(&elsewhere, Qt::Key_Escape);
    EXPECT_TRUE(r.actions.empty());
}

TEST(WidgetQuickCaptureCanvas, MoveStopsAtTheImageEdge)
{
    Review r(CaptureMode::region, std::nullopt, Rect(20, 30, 700, 500));
    r.review->show();
    // Asks for an offset of (-600, -600); the selection keeps its size and stops at the image's
    // corner (20, 30).
    test::drag(r.canvas(), QPointF(200, 200), QPointF(-400, -400));
    EXPECT_EQ(r.selection(), Rect(20, 30, 300, 200));
    // The farthest place is 20 + 700 - 300 = 420 across and 30 + 500 - 200 = 330 down.
    test::drag(r.canvas(), QPointF(100, 100), QPointF(2000, 2000));
    EXPECT_EQ(r.selection(), Rect(420, 330, 300, 200));
}

TEST(WidgetQuickCaptureCanvas, GripsResizeWithinLimits)
{
    Review r;
    r.review->show();
    // The right grip dragged past the left edge: 4 points wide at the former left edge.
    test::drag(r.canvas(), QPointF(400, 200), QPointF(10, 200));
    EXPECT_EQ(r.selection(), Rect(100, 100, 4, 200));
    // topLeft dragged up and left beyond the screen stops at the image's edges.
    Review s;
    s.review->show();
    // The opposite corner (400, 300) stays put, so the size grows from 300 × 200 to 400 × 300.
    test::drag(s.canvas(), QPointF(100, 100), QPointF(-50, -60));
    EXPECT_EQ(s.selection(), Rect(0, 0, 400, 300));
}

TEST(WidgetQuickCaptureCanvas, RedrawIsCutAtTheImageAndSmallOnesAreUndone)
{
    Review r(CaptureMode::region, std::nullopt, Rect(0, 0, 500, 400));
    r.review->show();
    // Begins inside the image but beside the selection, so it draws a new one; the image ends at
    // (500, 400), which leaves 50 × 50.
    test::drag(r.canvas(), QPointF(450, 350), QPointF(900, 700));
    EXPECT_EQ(r.selection(), Rect(450, 350, 50, 50));
    // A click outside leaves the selection as it was.
    test::click(r.canvas(), QPointF(20, 20));
    EXPECT_EQ(r.selection(), Rect(450, 350, 50, 50));
    // Starting outside the image does nothing.
    test::drag(r.canvas(), QPointF(600, 500), QPointF(10, 10));
    EXPECT_EQ(r.selection(), Rect(450, 350, 50, 50));
    // With a tool, clicks outside the selection do nothing either.
    r.canvas()->select(MarkupTool::text);
    test::drag(r.canvas(), QPointF(10, 10), QPointF(200, 200));
    EXPECT_EQ(r.selection(), Rect(450, 350, 50, 50));
    EXPECT_FALSE(r.canvas()->textInput());
}

TEST(WidgetQuickCaptureCanvas, WindowCapturesKeepTheirSelection)
{
    Review r(CaptureMode::window);
    r.review->show();
    // This drag starts inside the selection and the next on its right edge; in region mode they
    // would move and resize it.
    test::drag(r.canvas(), QPointF(200, 200), QPointF(300, 300));
    test::drag(r.canvas(), QPointF(400, 200), QPointF(10, 200));
    EXPECT_EQ(r.selection(), Rect(100, 100, 300, 200));
}

TEST(WidgetQuickCaptureCanvas, CursorShapes)
{
    Review r;
    r.review->show();
    QuickCaptureCanvas* c = r.canvas();
    struct Case {
        QPointF at;
        Qt::CursorShape shape;
    };
    // A corner shows the cross, the middle of a side the double arrow along which it moves, and
    // the inside the open hand.
    const Case selectionMode[] = {
        {{100, 100}, Qt::CrossCursor},    {{400, 200}, Qt::SizeHorCursor}, {{250, 300}, Qt::SizeVerCursor},
        {{250, 200}, Qt::OpenHandCursor}, {{600, 600}, Qt::ArrowCursor},
    };
    for (const Case& k : selectionMode) {
        // No button is down, so this is hovering and starts no drag.
        test::sendMouse(c, QEvent::MouseMove, k.at, Qt::NoButton);
        EXPECT_EQ(c->cursor().shape(), k.shape) << k.at.x() << "," << k.at.y();
    }
    c->select(MarkupTool::text);
    test::sendMouse(c, QEvent::MouseMove, QPointF(250, 200), Qt::NoButton);
    EXPECT_EQ(c->cursor().shape(), Qt::IBeamCursor);
    test::sendMouse(c, QEvent::MouseMove, QPointF(600, 600), Qt::NoButton);
    EXPECT_EQ(c->cursor().shape(), Qt::CrossCursor);
    // A move drag holds the closed hand.
    c->select(std::nullopt);
    test::sendMouse(c, QEvent::MouseButtonPress, QPointF(250, 200));
    EXPECT_EQ(c->cursor().shape(), Qt::ClosedHandCursor);
    test::sendMouse(c, QEvent::MouseButtonRelease, QPointF(250, 200));
    // The hand opens on the release itself, with no further mouse move.
    EXPECT_EQ(c->cursor().shape(), Qt::OpenHandCursor);
}

TEST(WidgetQuickCaptureCanvas, ToolbarFollowsTheSelection)
{
    Review r;
    r.review->show();
    QuickCaptureBar* bar = r.canvas()->toolbar();
    const Rect safe = QuickCaptureReview::safeArea(QGuiApplication::primaryScreen());
    // The expected place comes from the layout function and the bar's own width, so no numbers
    // here depend on the screen or the font.
    EXPECT_EQ(bar->frame(), reviewlayout::barFrames(bar->capsuleWidth(), r.selection(), safe).toolbar);
    test::sendMouse(r.canvas(), QEvent::MouseButtonPress, QPointF(200, 200));
    test::sendMouse(r.canvas(), QEvent::MouseMove, QPointF(250, 230));
    // Checked with the button still down: the bar must follow during the drag, not just after the
    // release.
    EXPECT_EQ(bar->frame(), reviewlayout::barFrames(bar->capsuleWidth(), r.selection(), safe).toolbar);
    test::sendMouse(r.canvas(), QEvent::MouseButtonRelease, QPointF(250, 230));
    EXPECT_EQ(r.selection(), Rect(150, 130, 300, 200));
}

TEST(WidgetQuickCaptureCanvas, MessagesKeepTheirOwnTime)
{
    Review r;
    QuickCaptureCanvas* c = r.canvas();
    c->showError(QStringLiteral("无法合成图片。"));
    const QUuid first = c->messageID();
    c->showError(QStringLiteral("无法写入剪贴板。"));
    // Expiry names the message it is meant for. As first no longer matches the message shown,
    // nothing is cleared.
    c->expireMessage(first); // the first timer: the newer message stays
    EXPECT_EQ(c->message(), QStringLiteral("无法写入剪贴板。"));
    // Set before the next message, so that its time runs out soon; QTRY_VERIFY keeps processing
    // events meanwhile, which a timer needs to fire.
    c->setMessageDuration(5);
    c->showError(QStringLiteral("无法生成 PNG。"));
    QTRY_VERIFY(!c->message().has_value());
}

TEST(WidgetQuickCaptureCanvas, RightClickCancelsEvenWhileBusy)
{
    Review r;
    r.review->show();
    r.canvas()->setBusy(true);
    // The click falls inside the selection, where the left button would begin a move.
    test::click(r.canvas(), QPointF(200, 200), Qt::RightButton);
    EXPECT_EQ(r.actions, std::vector<A>{A::cancel});
}

TEST(WidgetQuickCaptureReview, ItsWindowsGoWithItAtOnce)
{
    // Nothing is left queued: at quit the queue is destroyed under a lock a posted delete would
    // wait for.
    Review r;
    r.review->show();
    // A QPointer turns null when its object is destroyed. No events are processed after reset(),
    // so a window left to deleteLater would still be there and fail the checks.
    QPointer<QWidget> surface = r.review->surface();
    QPointer<QuickCaptureCanvas> canvas = r.canvas();
    r.review.reset();
    EXPECT_FALSE(surface);
    EXPECT_FALSE(canvas);
}
