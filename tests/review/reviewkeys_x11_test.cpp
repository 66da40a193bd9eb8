#include "review/quickcapturereview.h"

#include "capture/capturesurface.h"
#include "platform/x11.h"
#include "review/quickcapturecanvas.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <cstdlib>
#include <initializer_list>

using namespace kelvaro;
using A = QuickCaptureAction;

namespace {

// Keycodes of Xvfb's default (evdev) keymap.
constexpr xcb_keycode_t kShiftL = 50, kControlL = 37, kReturn = 36, kH = 43, kI = 31, kZ = 52, kUp = 111;

void send(std::uint8_t type, std::uint8_t detail, QPoint at = {})
{
    xcb_connection_t* c = x11::connection();
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? x11::rootWindow(c) : 0,
                        std::int16_t(at.x()), std::int16_t(at.y()), 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void press(std::initializer_list<xcb_keycode_t> modifiers, xcb_keycode_t code)
{
    for (auto m : modifiers)
        send(XCB_KEY_PRESS, m);
    send(XCB_KEY_PRESS, code);
    send(XCB_KEY_RELEASE, code);
    for (auto m : modifiers)
        send(XCB_KEY_RELEASE, m);
}

void clickOn(QWidget* widget, QPoint at)
{
    send(XCB_MOTION_NOTIFY, 0, widget->mapToGlobal(at));
    send(XCB_BUTTON_PRESS, 1);
    send(XCB_BUTTON_RELEASE, 1);
}

} // namespace

// The real path of keys and clicks: the surface holds the X keyboard grab, so every key
// arrives at the surface, and clicks on the options bar decide where the next keys go.
TEST(X11QuickCaptureReview, KeysUnderTheKeyboardGrab)
{
    FakeFocusHandback focus;
    std::vector<A> actions;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize points = screen->geometry().size();
    QuickCaptureDraft d;
    d.image = QImage(points * screen->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    d.image.fill(qRgb(40, 120, 200));
    d.mode = CaptureMode::region;
    d.imageFrame = Rect(0, 0, points.width(), points.height());
    d.selection = Rect(100, 100, 500, 300);
    QuickCaptureReview review(
        screen, d, MarkupTool::text, [&](A a) { actions.push_back(a); }, focus);
    review.show();
    QuickCaptureCanvas* canvas = review.canvas();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review.surface()));
    QTRY_COMPARE(QWidget::keyboardGrabber(), review.surface());

    // Shift alone and capitals in the text field, then Return: the text is kept, the review stays.
    clickOn(canvas, QPoint(150, 150));
    QTRY_VERIFY(canvas->textInput() && canvas->textInput()->field);
    QLineEdit* field = canvas->textInput()->field;
    press({}, kShiftL);
    press({kShiftL}, kH);
    press({}, kI);
    QTRY_COMPARE(field->text(), QStringLiteral("Hi"));
    press({}, kReturn);
    QTRY_VERIFY(!canvas->textInput());
    ASSERT_EQ(canvas->history().marks().size(), 1u);
    EXPECT_EQ(canvas->history().marks()[0].text, QStringLiteral("Hi"));
    EXPECT_TRUE(actions.empty());

    // The starting-number box takes what is typed in it, Ctrl+Z included; Return copies, as the
    // box has nothing to confirm.
    canvas->select(MarkupTool::step);
    auto* number = canvas->optionsBar()->findChild<QSpinBox*>();
    ASSERT_TRUE(number);
    clickOn(number, QPoint(4, number->height() / 2));
    press({}, kUp);
    QTRY_COMPARE(number->value(), 2);
    press({}, kReturn);
    QTRY_COMPARE(actions, std::vector<A>{A::copy});
    press({kControlL}, kZ);
    press({}, kUp);
    QTRY_COMPARE(number->value(), 3);
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(canvas->history().marks().size(), 1u);

    // A click on a slider, or on the bar between its controls, leaves the keys with the review:
    // Return copies.
    canvas->select(MarkupTool::rectangle);
    auto* slider = canvas->optionsBar()->findChild<QSlider*>();
    ASSERT_TRUE(slider);
    clickOn(slider, slider->rect().center());
    press({}, kReturn);
    QTRY_COMPARE(actions, (std::vector<A>{A::copy, A::copy}));
    QWidget* group = slider->parentWidget();
    clickOn(group, QPoint(-4, group->height() / 2));
    press({}, kReturn);
    QTRY_COMPARE(actions, (std::vector<A>{A::copy, A::copy, A::copy}));
}
