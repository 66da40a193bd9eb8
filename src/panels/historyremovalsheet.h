#pragma once

#include <QDialog>

namespace kelvaro {

class CaptureLibrary;
class HistoryState;

// Confirms moving the state's removal record to the Trash. Escape or "取消" rejects; whatever
// closes it clears the request. Its buttons are icon buttons, never a default button, so
// Return does not remove. Deletes itself when closed.
class HistoryRemovalSheet : public QDialog {
    Q_OBJECT
public:
    HistoryRemovalSheet(CaptureLibrary& library, HistoryState& state, QWidget* window);

    // Shows the sheet over `window`, modal to it alone.
    void present();
};

} // namespace kelvaro
