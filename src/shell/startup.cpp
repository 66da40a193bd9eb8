/*
 * Prepares two independent things for the program's start: Qt's own texts in Chinese and the
 * message for the terminal.
 */
#include "shell/startup.h"

#include "kit/keyglyphs.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kelvaro {

QTranslator* installQtTranslations(QCoreApplication& application)
{
    // Chinese whatever the session's language: the program's own texts are.
    auto* translator = new QTranslator(&application);
    // Installing is tried only after a successful load; if either fails, the translator is deleted
    // and the caller gets null.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QString runningMessage(const std::optional<ShortcutBinding>& region, std::optional<ShortcutError::Kind> refusal)
{
    // A bound region key wins and refusal is then ignored; without one, a missing refusal gets the
    // same text as a kind other than occupied.
    const QString capture =
        region ? QStringLiteral("按 %1 截取屏幕区域。").arg(displayKeyText(region->label()))
        : refusal == ShortcutError::Kind::occupied
            ? QStringLiteral("区域截图的热键已被其他程序占用，可从托盘菜单截图。")
            : QStringLiteral("区域截图的热键无法使用，可从托盘菜单截图。");
    return QStringLiteral("霁图已在后台运行（托盘图标与全局热键）。\n") + capture +
           QStringLiteral("\n在此终端按 Ctrl+C 退出。\n");
}

} // namespace kelvaro
