/*
 * Describes the status menu as plain data and turns that data into a QMenu. statusMenuEntries()
 * and recordingMenuEntries() return lists of entries, each holding a title, key text and action,
 * without touching any widget, so they can be compared or joined before display. fillStatusMenu()
 * then creates the Qt actions and hands the chosen entry's action to the caller's `run`. No state
 * is kept between calls.
 */
#include "shell/statusmenu.h"

#include "kit/iconcommand.h"
#include "kit/keyglyphs.h"

#include <QAction>
#include <QMenu>

namespace kelvaro {

namespace {

// The action keeps its default kind, `about`; fillStatusMenu() tests the separator flag first, so
// it never runs.
StatusMenuEntry separator()
{
    StatusMenuEntry entry;
    entry.separator = true;
    return entry;
}

StatusMenuEntry item(const QString& title, StatusMenuAction action)
{
    return StatusMenuEntry{false, title, {}, action};
}

StatusMenuEntry shortcutItem(Shortcut shortcut, const BindingLookup& binding)
{
    StatusMenuEntry entry = item(title(shortcut), StatusMenuAction::of(shortcut));
    // An empty lookup is allowed: calling an empty std::function would throw, so it counts as no
    // binding.
    if (const auto bound = binding ? binding(shortcut) : std::nullopt)
        entry.keyText = displayKeyText(bound->label());
    return entry;
}

} // namespace

std::vector<StatusMenuEntry> statusMenuEntries(const BindingLookup& binding)
{
    using Kind = StatusMenuAction::Kind;
    std::vector<StatusMenuEntry> entries;
    entries.push_back(item(QStringLiteral("关于霁图"), StatusMenuAction::of(Kind::about)));
    entries.push_back(separator());
    // History is skipped here because it is added further down, beside its folder.
    for (Shortcut shortcut : shortcutMenuOrder())
        if (shortcut != Shortcut::history)
            entries.push_back(shortcutItem(shortcut, binding));
    entries.push_back(separator());
    for (MarkupTool tool : markuptool::captureShortcuts())
        entries.push_back(item(markuptool::title(tool), StatusMenuAction::of(tool)));
    entries.push_back(separator());
    entries.push_back(shortcutItem(Shortcut::history, binding));
    entries.push_back(item(QStringLiteral("打开历史文件夹"), StatusMenuAction::of(Kind::historyFolder)));
    entries.push_back(item(QStringLiteral("系统选屏截图"), StatusMenuAction::of(Kind::systemScreenshot)));
    entries.push_back(separator());
    entries.push_back(item(QStringLiteral("快捷键设置…"), StatusMenuAction::of(Kind::shortcutSettings)));
    entries.push_back(item(QStringLiteral("退出霁图"), StatusMenuAction::of(Kind::quit)));
    return entries;
}

std::vector<StatusMenuEntry> recordingMenuEntries(const std::optional<QString>& finishKey,
                                                  const QString& cancelKey)
{
    using Kind = StatusMenuAction::Kind;
    std::vector<StatusMenuEntry> entries;
    if (finishKey)
        entries.push_back(StatusMenuEntry{false, QStringLiteral("完成录制"), *finishKey,
                                          StatusMenuAction::of(Kind::finishRecording)});
    entries.push_back(
        StatusMenuEntry{false, QStringLiteral("取消录制"), cancelKey, StatusMenuAction::of(Kind::cancelRecording)});
    entries.push_back(separator());
    return entries;
}

void fillStatusMenu(QMenu* menu, const std::vector<StatusMenuEntry>& entries,
                    std::function<void(const StatusMenuAction&)> run)
{
    // Drops the entries of the previous opening, as the same QMenu is filled again each time.
    menu->clear();
    for (const StatusMenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        // QMenu shows the text after a tab right-aligned, where a shortcut would stand.
        const QString text =
            entry.keyText.isEmpty() ? entry.title : entry.title + QLatin1Char('\t') + entry.keyText;
        QAction* action = menu->addAction(text);
        // Copied because `entry` refers into the caller's vector, which may be gone by the time
        // the item is chosen.
        const StatusMenuAction what = entry.action;
        QObject::connect(action, &QAction::triggered, menu, [run, what] {
            // After the menu has closed, as every menu of the program does.
            runQueued([run, what] { run(what); });
        });
    }
}

} // namespace kelvaro
