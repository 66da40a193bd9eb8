#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "platform/focushandback.h"
#include "platform/geometry.h"
#include "review/quickcapturedraft.h"
#include "shell/captureerror.h"
#include "shell/delivery.h"

#include <QImage>
#include <QScreen>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvaro {

// What the shell needs of an open quick review. The shell holds at most one.
class ReviewHandle {
public:
    virtual ~ReviewHandle() = default;

    virtual QScreen* screen() const = 0;
    virtual std::optional<QString> source() const = 0;
    // The rectangle under review now, as the user may have adjusted it.
    virtual Rect selection() const = 0;

    // Remembers the application the user was in, brings the review to the front with the
    // keyboard, and activates the program.
    virtual void show() = 0;
    virtual void focusIfVisible() = 0;
    virtual bool isVisible() const = 0;
    virtual void hide() = 0;
    // The application that was frontmost when the review opened; the review keeps none after.
    virtual std::optional<FrontApplication> takePreviousApplication() = 0;

    // Closes an open text field without keeping its text; false when none was open.
    virtual bool cancelTextEdit() = 0;
    // A message over the picture for 3 seconds.
    virtual void showError(const QString& message) = 0;
    virtual bool isBusy() const = 0;
    // The busy look: every action but cancel disabled and the copy button "正在处理"; off
    // again, the buttons work, undo only when there is something to undo.
    virtual void setBusy(bool busy) = 0;

    // The draft finished with the review's marks (cropped to the selection for a region).
    virtual Attempt<QuickCaptureResult> finish() const = 0;
};

// Makes the review of a draft on a screen, not shown yet; `action` receives every choice.
using ReviewFactory = std::function<std::unique_ptr<ReviewHandle>(
    QScreen* screen, const QuickCaptureDraft& draft, std::optional<MarkupTool> startingTool,
    std::function<void(QuickCaptureAction)> action)>;

} // namespace kelvaro

namespace kelvaro {

// The quick review overlay of the review folder.
ReviewFactory quickReviewFactory();

} // namespace kelvaro
