#pragma once

#include "shell/application.h"

class QSettings;

namespace kelvaro {

// The program's real services beside the defaults that Services fills itself: the history in
// its default folder, the desktop clipboard, screen grabs, the selection overlay, message boxes,
// the quick review and the desktop's picker.
KelvaroApplication::Services desktopServices(QSettings* defaults);

} // namespace kelvaro
