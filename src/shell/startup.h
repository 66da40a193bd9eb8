#pragma once

#include "capture/shortcut.h"

#include <QString>

#include <optional>

class QCoreApplication;
class QTranslator;

namespace kelvaro {

// Qt's own texts (the file dialog's buttons, columns and messages, standard context menus) in
// Simplified Chinese like the rest of the interface, from Debian's qt6-translations-l10n. The
// translator belongs to `application`; none when the catalogue is not installed, and Qt's
// texts stay English.
QTranslator* installQtTranslations(QCoreApplication& application);

// What a start from a terminal prints once the hot keys are in place: that the program now
// runs in the background and which combination captures a region (`region`; none when it is
// unbound, then `refusal` tells whether another program holds its combination or it is no
// usable key).
QString runningMessage(const std::optional<ShortcutBinding>& region,
                       std::optional<ShortcutError::Kind> refusal = std::nullopt);

} // namespace kelvaro
