/*
 * Drives the screenshot wrapper with a scripted picker, whose answers the test fires by hand
 * through a log that it shares with the picker. Presenting hands over a callback; what the picker
 * answers is held back until the event loop runs, and then at most one answer reaches the
 * callback. Cancelling withdraws an answer that is already waiting. A missing picker and an empty
 * picture both arrive as errors along the same delayed path.
 */
#include "platform/systempicker.h"
#include "support/scriptedpicker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <vector>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A list rather than a single slot, so that a second answer shows up as a wrong count instead of
// overwriting the first.
struct Received {
    std::vector<SystemPickerAnswer> answers;
};

QImage picture(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}

TEST(SystemScreenshotTest, ExactlyOneAnswerFromTheEventLoop)
{
    // Declared before the wrapper and so destroyed after it, because the wrapper's picker reports
    // into this log.
    ScriptedPicker::Log log;
    SystemScreenshot screenshot(std::make_unique<ScriptedPicker>(log));
    Received received;
    screenshot.present([&](SystemPickerAnswer a) { received.answers.push_back(std::move(a)); });
    ASSERT_EQ(log.picks, 1);
    // A picker that answers twice, the first time from inside its own call.
    log.answer(SystemPickerAnswer::of(picture({4, 3})));
    log.answer(SystemPickerAnswer::cancelled());
    // Both answers have been given by now, so a wrapper that called back directly would fail here.
    EXPECT_TRUE(received.answers.empty());
    QTRY_COMPARE_WITH_TIMEOUT(received.answers.size(), std::size_t(1), 5000);
    // One more round of the event loop gives a wrongly queued second answer its chance to arrive
    // before the count is checked again.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.answers.size(), 1u);
    ASSERT_TRUE(received.answers[0].picture);
    EXPECT_EQ(received.answers[0].picture->size(), QSize(4, 3));
}

TEST(SystemScreenshotTest, NoAnswerAfterCancelEvenWhenOneIsUnderWay)
{
    ScriptedPicker::Log log;
    auto screenshot = std::make_unique<SystemScreenshot>(std::make_unique<ScriptedPicker>(log));
    Received received;
    screenshot->present([&](SystemPickerAnswer a) { received.answers.push_back(std::move(a)); });
    // Answered, then cancelled before the answer reached the event loop.
    log.answer(SystemPickerAnswer::of(picture({4, 3})));
    screenshot->cancel();
    screenshot->cancel();
    // The second cancel is passed on to the picker as well, not swallowed.
    EXPECT_EQ(log.cancels, 2);
    QCoreApplication::processEvents();
    // A picker that answers after being told to stop, and after the capture is gone.
    log.answer(SystemPickerAnswer::cancelled());
    screenshot.reset();
    // The wrapper is destroyed but the log still holds a way to answer, so that path must not
    // reach into the dead object.
    log.answer(SystemPickerAnswer::cancelled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.answers.empty());
}

TEST(SystemScreenshotTest, WithoutAPickerOrWithAnEmptyPictureTheAnswerIsAnError)
{
    struct Case {
        bool hasPicker;
        SystemScreenshotError::Code code;
    };
    for (const Case c : {Case{false, SystemScreenshotError::Code::unavailable},
                         Case{true, SystemScreenshotError::Code::invalidSelection}}) {
        ScriptedPicker::Log log;
        SystemScreenshot screenshot(c.hasPicker ? std::make_unique<ScriptedPicker>(log) : nullptr);
        Received received;
        screenshot.present([&](SystemPickerAnswer a) { received.answers.push_back(std::move(a)); });
        if (c.hasPicker)
            log.answer(SystemPickerAnswer::of(QImage()));
        // Even the missing picker, which is known at once, is not reported from inside the call to
        // present.
        EXPECT_TRUE(received.answers.empty());
        QTRY_COMPARE_WITH_TIMEOUT(received.answers.size(), std::size_t(1), 5000);
        ASSERT_TRUE(received.answers[0].error);
        EXPECT_EQ(*received.answers[0].error, SystemScreenshotError::of(c.code));
        EXPECT_FALSE(received.answers[0].picture);
    }
    // None of the cases above leads to this code, so its text is checked directly.
    EXPECT_EQ(SystemScreenshotError::of(SystemScreenshotError::Code::noFrame).description,
              QStringLiteral("系统没有返回所选内容的画面。请再选一次窗口或屏幕。"));
}

} // namespace
