/*
 * Backs the interfaces of the capture flows with ScreenCapture, CaptureSelection and Qt's dialogs.
 * The five grabbing calls do their work before they return and hand back futures that are already
 * finished, with a failure carried as the Attempt's error instead of an exception. Alerts and the
 * save dialog report to the user without holding up the caller.
 */
#include "shell/captureservices.h"

#include "kit/palette.h"
#include "kit/savedialog.h"
#include "kit/symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFuture>
#include <QMessageBox>
#include <QPushButton>

namespace kelvaro {

QFuture<Attempt<std::vector<CaptureBackdrop>>> X11ScreenSource::selectionBackdrops()
{
    return QtFuture::makeReadyFuture(attempt([] { return ScreenCapture::selectionBackdrops(); }));
}

QFuture<Attempt<std::vector<SelectableWindow>>> X11ScreenSource::windows()
{
    return QtFuture::makeReadyFuture(attempt([] { return ScreenCapture::windows(); }));
}

QFuture<Attempt<QImage>> X11ScreenSource::window(const SelectableWindow& window)
{
    // attempt has run the lambda by the time the future is made, so a reference to `window` is
    // enough; a grab put off or moved to another thread would need a copy.
    return QtFuture::makeReadyFuture(attempt([&] { return ScreenCapture::window(window); }));
}

QFuture<Attempt<QImage>> X11ScreenSource::display(QScreen* screen)
{
    return QtFuture::makeReadyFuture(attempt([&] {
        // Thrown inside attempt, so a null screen reaches the flow as an error in the answer.
        if (!screen)
            throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
        const DisplayFilter filter = ScreenCapture::displayFilter(screen, false);
        // Qt gives the geometry in device-independent pixels, so the ratio goes along: a 3840 by
        // 2160 screen at ratio 2 is passed as 1920 by 1080 and 2.
        return ScreenCapture::snapshot(filter, Size::fromQt(screen->geometry().size()),
                                       screen->devicePixelRatio());
    }));
}

QFuture<Attempt<QImage>> X11ScreenSource::screenWithOwnWindows(QScreen* screen)
{
    return QtFuture::makeReadyFuture(attempt([&] {
        if (!screen)
            throw ScreenCaptureError(ScreenCaptureError::Code::displayUnavailable);
        // The flag is the one difference from display(): true keeps the program's own windows in
        // the picture.
        const DisplayFilter filter = ScreenCapture::displayFilter(screen, true);
        return ScreenCapture::snapshot(filter, Size::fromQt(screen->geometry().size()),
                                       screen->devicePixelRatio());
    }));
}

QScreen* X11ScreenSource::currentScreen()
{
    return ScreenCapture::currentScreen();
}

void X11ScreenSource::willHide(const std::vector<QWidget*>& windows)
{
    ScreenCapture::willHide(windows);
}

void CaptureSelectionOverlay::show(std::optional<std::vector<SelectableWindow>> windows,
                                   std::optional<QString> prompt,
                                   std::optional<std::vector<CaptureBackdrop>> backdrops,
                                   CaptureSelection::Completion completion)
{
    selection_.show(std::move(windows), std::move(prompt), std::move(backdrops), std::move(completion));
}

void CaptureSelectionOverlay::dismiss()
{
    selection_.dismiss();
}

namespace {

QMessageBox* makeBox(const QString& title, const QString& text)
{
    // The operation's title as the message, the error's description below it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("霁图"), title);
    box->setInformativeText(text);
    // The box has no parent and its pointer is not kept, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void present(QMessageBox* box)
{
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace

void MessageBoxAlerts::show(const QString& title, const QString& text)
{
    QMessageBox* box = makeBox(title, text);
    QPushButton* ok = box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    const double ratio = box->devicePixelRatioF();
    ok->setIcon(QIcon(Symbols::pixmap(QStringLiteral("checkmark"), 14, Palette::text(), ratio)));
    // Return and Escape both press the single button.
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    present(box);
}

void FileSaveDialogs::choosePngLocation(const QString& suggestedName,
                                        std::function<void(std::optional<QString>)> done)
{
    QFileDialog* dialog = openPngSaveDialog(nullptr, QStringLiteral("霁图"), suggestedName, std::move(done));
    dialog->raise();
    dialog->activateWindow();
}

} // namespace kelvaro
