/*
 * Runs a picker once and hands its answer to the caller from the event loop, at most once.
 * present() stores the completion in shared state and gives the picker a callback that holds that
 * state only weakly. The callback queues the answer on the state's QObject, and the queued step
 * takes the completion out and calls it. cancel(), also run by the destructor, empties the
 * completion, so an answer still queued is dropped.
 */
#include "platform/systempicker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace kelvaro {

SystemScreenshotError SystemScreenshotError::of(Code code)
{
    const QString domain = QStringLiteral("SystemScreenshotError");
    switch (code) {
    case Code::unavailable:
        return {QStringLiteral("系统当前无法提供系统选屏。"), domain, int(code)};
    case Code::invalidSelection:
        return {QStringLiteral("所选内容没有可截图的范围。"), domain, int(code)};
    case Code::noFrame:
        return {QStringLiteral("系统没有返回所选内容的画面。请再选一次窗口或屏幕。"), domain, int(code)};
    }
    return {};
}

struct SystemScreenshot::State {
    std::unique_ptr<SystemPicker> picker;
    Completion completion;
    // Guards the queued answer: gone with this capture, so a late delivery does nothing.
    QObject context;
};

SystemScreenshot::SystemScreenshot(std::unique_ptr<SystemPicker> picker) : state_(std::make_shared<State>())
{
    state_->picker = std::move(picker);
}

SystemScreenshot::~SystemScreenshot()
{
    cancel();
}

void SystemScreenshot::present(Completion completion)
{
    state_->completion = std::move(completion);
    std::weak_ptr<State> weak = state_;
    auto deliver = [weak](SystemPickerAnswer answer) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        // From the event loop, so no answer arrives inside present() or inside the picker.
        QMetaObject::invokeMethod(
            &state->context,
            [weak, answer = std::move(answer)]() mutable {
                const std::shared_ptr<State> state = weak.lock();
                if (!state || !state->completion)
                    return;
                // A picture that is set but null counts as a failed selection, so the completion
                // never receives an empty image.
                if (answer.picture && answer.picture->isNull())
                    answer = SystemPickerAnswer::failure(
                        SystemScreenshotError::of(SystemScreenshotError::Code::invalidSelection));
                // Taken out before the call, so a second answer finds nothing to run. The local
                // `state` keeps the state alive even if the completion destroys this capture.
                Completion completion = std::exchange(state->completion, nullptr);
                completion(std::move(answer));
            },
            Qt::QueuedConnection);
    };
    if (!state_->picker) {
        deliver(
            SystemPickerAnswer::failure(SystemScreenshotError::of(SystemScreenshotError::Code::unavailable)));
        return;
    }
    state_->picker->pick(deliver);
}

void SystemScreenshot::cancel()
{
    state_->completion = nullptr;
    if (state_->picker)
        state_->picker->cancel();
}

} // namespace kelvaro
