#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvaro {

// A failure of a system picker capture, with what the alert shows: the description, a domain
// and a code. The picker's own failures use the domain "SystemScreenshotError"; failures of the
// desktop (a D-Bus error) keep their own name and message.
struct SystemScreenshotError {
    enum class Code { unavailable = 1, invalidSelection = 2, noFrame = 3 };

    QString description;
    QString domain;
    int code = 0;

    static SystemScreenshotError of(Code code);

    bool operator==(const SystemScreenshotError&) const = default;
};

// What a picker answers: a picture (device pixels), nothing when the user cancelled, or an
// error.
struct SystemPickerAnswer {
    std::optional<QImage> picture;
    std::optional<SystemScreenshotError> error;

    static SystemPickerAnswer of(QImage picture) { return {std::move(picture), std::nullopt}; }
    static SystemPickerAnswer cancelled() { return {}; }
    static SystemPickerAnswer failure(SystemScreenshotError error)
    {
        return {std::nullopt, std::move(error)};
    }
};

// The desktop's chooser of one window or one whole display, shown for one capture. GUI thread
// only.
class SystemPicker {
public:
    using Answer = std::function<void(SystemPickerAnswer)>;

    virtual ~SystemPicker() = default;
    // Shows the chooser; `answer` runs later with what the user chose.
    virtual void pick(Answer answer) = 0;
    // Takes the chooser down; no answer follows.
    virtual void cancel() = 0;
};

using SystemPickerFactory = std::function<std::unique_ptr<SystemPicker>()>;

// One capture through a system picker, made for one capture and not reused. It keeps the
// promise the capture flow relies on whatever the picker does: exactly one answer, always
// from the event loop (never inside present()), and none once cancel() has been called.
class SystemScreenshot {
public:
    using Completion = std::function<void(SystemPickerAnswer)>;

    explicit SystemScreenshot(std::unique_ptr<SystemPicker> picker);
    ~SystemScreenshot();
    SystemScreenshot(const SystemScreenshot&) = delete;
    SystemScreenshot& operator=(const SystemScreenshot&) = delete;

    // Shows the picker. Without a picker the answer is the unavailable error.
    void present(Completion completion);
    // Forgets the completion and takes the picker down. Safe at any time, more than once.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kelvaro
