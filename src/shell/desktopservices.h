#pragma once

#include "shell/application.h"

class QSettings;

namespace kelvaro {

// The program's real services: the history in its default folder, the X11 hot keys, the
// desktop clipboard, screen grabs, the selection overlay, the focus layer and message boxes.
KelvaroApplication::Services desktopServices(QSettings* defaults);

} // namespace kelvaro
