#pragma once

#include "kit/windowsheet.h"

namespace kelvaro {

class CaptureLibrary;
class HistoryState;

// Confirms moving the state's removal record to the Trash. Escape or "取消" rejects; whatever
// closes it clears the request. Its buttons are icon buttons, never a default button, so
// Return does not remove. Deletes itself when closed. The window hangs it under the detail
// pane's header, whose title and size stay readable beside the question.
class HistoryRemovalSheet : public WindowSheet {
    Q_OBJECT
public:
    HistoryRemovalSheet(CaptureLibrary& library, HistoryState& state, QWidget* window);
};

} // namespace kelvaro
