#pragma once

#include <QDialog>

namespace kelvaro {

class CaptureLibrary;
class HistoryState;

// Confirms moving the state's removal record to the Trash. Escape or "取消" rejects; whatever
// closes it clears the request. Its buttons are icon buttons, never a default button, so
// Return does not remove. Deletes itself when closed.
//
// A sheet of the window: modal to it alone, without a frame or window-manager buttons (it can
// be neither minimised nor maximised on its own), hanging from the middle of the window's top
// edge and following the window when it moves or resizes.
class HistoryRemovalSheet : public QDialog {
    Q_OBJECT
public:
    HistoryRemovalSheet(CaptureLibrary& library, HistoryState& state, QWidget* window);

    // Shows the sheet over `window`, modal to it alone.
    void present();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
};

} // namespace kelvaro
