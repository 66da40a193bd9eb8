/*
 * Ends a capture once and reports how it went: closeCapture raises ended_, takes the flow's
 * windows down and tells the application, and the failure and picked-colour paths go through it
 * before they show an alert or a notice.
 */
#include "shell/captureflow.h"

#include "documents/pasteboardwriter.h"
#include "shell/application.h"

namespace kelvaro {

CaptureFlow::CaptureFlow(KelvaroApplication& app) : app_(app) {}

QThreadPool& CaptureFlow::deliveryPool()
{
    return app_.deliveryPool();
}

void CaptureFlow::closeCapture(bool restoringFocus)
{
    // Raised before takeDown, so a close that comes back in from the teardown returns here, and
    // guarded steps that fire meanwhile already do nothing.
    if (std::exchange(ended_, true))
        return;
    takeDown(restoringFocus);
    app_.captureClosed(this);
}

void CaptureFlow::captureFailed(const CaptureError& error, const QString& title)
{
    if (ended_)
        return;
    closeCapture(true);
    app_.services_.alerts->show(title, error.description);
}

void CaptureFlow::copyPickedColor(const QString& text, QScreen* screen)
{
    if (ended_)
        return;
    QPointer<QScreen> target = screen;
    closeCapture(true);
    try {
        PasteboardWriter::text(*app_.services_.pasteboard, text);
    } catch (const PasteboardError& e) {
        // Nothing is retried.
        app_.services_.alerts->show(QStringLiteral("复制色值失败"), e.description());
        return;
    }
    app_.showNotice(QStringLiteral("已复制色值  ") + text, target, KelvaroApplication::colorNoticeDuration);
}

void CaptureFlow::registerCaptureEscape()
{
    if (ended_)
        return;
    app_.shortcuts().registerCaptureEscape(guarded([this] {
        if (!escapeHandled())
            closeCapture(true);
    }));
}

} // namespace kelvaro
