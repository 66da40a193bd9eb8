/*
 * Checks two kinds of text seen at startup: the words of Qt's own save dialog once its Chinese
 * catalogue is installed, and the message naming the region hot key or saying why it cannot be
 * used. The first test changes the whole application's translations and undoes that at its end.
 * The second only compares strings.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

using namespace kelvaro;

namespace {

// The dialog that asks where a capture goes is Qt's own: its words come from Qt's catalogue.
TEST(WidgetStartup, QtsOwnSaveDialogSpeaksChinese)
{
    QTranslator* translator = installQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "Qt's Chinese catalogue (qt6-translations-l10n) is missing";
    {
        QFileDialog dialog;
        // A native dialog would have no Qt child widgets to search.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("保存(&S)"));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("查找范围："))) << labels.join(' ').toStdString();
    }
    // The translator serves the whole application, so it is taken out before it is deleted and
    // later tests see the untranslated state. The dialog is already gone by then.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST(Startup, TheRunningMessageNamesTheRegionHotKeyAsThisPlatformWritesIt)
{
    const QStringList bound = runningMessage(bindings(Shortcut::region).front()).split('\n');
    // Guards the index below: the hot key stands on the second line.
    ASSERT_GE(bound.size(), 2);
    EXPECT_EQ(bound[1], QStringLiteral("按 Ctrl+Shift+A 截取屏幕区域。"));
    // Unbound: "occupied" only where the X server refused the grab.
    EXPECT_TRUE(runningMessage(std::nullopt, ShortcutError::Kind::occupied).contains(QStringLiteral("已被其他程序占用")));
    // Neither another refusal nor an unknown one may blame a different program; both get the
    // general wording.
    for (const auto refusal : {std::optional(ShortcutError::Kind::unavailable), std::optional<ShortcutError::Kind>()}) {
        const QString message = runningMessage(std::nullopt, refusal);
        EXPECT_FALSE(message.contains(QStringLiteral("占用")));
        EXPECT_TRUE(message.contains(QStringLiteral("区域截图的热键无法使用")));
    }
}

} // namespace
