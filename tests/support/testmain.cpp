#include "platform/processsetup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

// Every test binary runs inside one QApplication so that widget and model tests can use
// the event loop; the platform (offscreen or xcb) comes from the environment CTest sets.
int main(int argc, char** argv)
{
    kelvaro::setUpProcess();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kelvaro-Tests");
    QApplication::setApplicationName("Kelvaro-Tests");
    // Each binary keeps its settings in a folder of its own, so it starts from the program's
    // defaults whatever another binary, running beside it or killed before it, left behind.
    // A child process a test starts (and may kill) makes its folder inside its parent's, so
    // the parent's removal takes whatever the child could not.
    constexpr const char* parentFolder = "KELVARO_TEST_SETTINGS_PARENT";
    const QString parent = qEnvironmentVariable(parentFolder);
    std::optional<QTemporaryDir> settings;
    if (!parent.isEmpty() && QDir(parent).exists()) {
        settings.emplace(parent + QStringLiteral("/child-XXXXXX"));
    } else {
        settings.emplace();
        qputenv(parentFolder, settings->path().toLocal8Bit());
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings->path());
    return RUN_ALL_TESTS();
}
