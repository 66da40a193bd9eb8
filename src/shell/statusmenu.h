#pragma once

#include "capture/shortcut.h"
#include "documents/markup.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace kelvaro {

// What an entry of the status menu does.
struct StatusMenuAction {
    enum class Kind {
        about,
        shortcut,
        markupCapture,
        historyFolder,
        systemScreenshot,
        shortcutSettings,
        quit,
        finishRecording,
        cancelRecording
    };

    Kind kind = Kind::about;
    Shortcut shortcut = Shortcut::region;    // kind shortcut
    MarkupTool tool = MarkupTool::rectangle; // kind markupCapture

    static StatusMenuAction of(Kind kind) { return {kind, Shortcut::region, MarkupTool::rectangle}; }
    static StatusMenuAction of(Shortcut s) { return {Kind::shortcut, s, MarkupTool::rectangle}; }
    static StatusMenuAction of(MarkupTool t) { return {Kind::markupCapture, Shortcut::region, t}; }

    bool operator==(const StatusMenuAction&) const = default;
};

// One line of the status menu: an item, or a separator between two groups.
struct StatusMenuEntry {
    bool separator = false;
    QString title;
    // The global hot key bound now, in this platform's key names ("Ctrl+Shift+A"); empty when
    // the action has none. Shown beside the title only: the menu itself never takes the key.
    QString keyText;
    StatusMenuAction action;

    bool operator==(const StatusMenuEntry&) const = default;
};

// The binding registered now for an action, none when its hot key is not registered.
using BindingLookup = std::function<std::optional<ShortcutBinding>(Shortcut)>;

// The status menu, in order: About; the capture hot-key actions; the markup captures; the
// history, its folder and the system picker capture; hot-key settings and quit. X11 has no
// screen-recording permission, so its entry is left out.
std::vector<StatusMenuEntry> statusMenuEntries(const BindingLookup& binding);

// The entries that lead the menu while a recording runs: done (when `finishKey` is given) and
// cancel, each with the key that does the same (empty when none does).
std::vector<StatusMenuEntry> recordingMenuEntries(const std::optional<QString>& finishKey,
                                                  const QString& cancelKey);

// A menu of `entries`: the key text follows the title after a tab; choosing an item runs
// `run` with its action once the menu has closed.
void fillStatusMenu(QMenu* menu, const std::vector<StatusMenuEntry>& entries,
                    std::function<void(const StatusMenuAction&)> run);

} // namespace kelvaro
