#include "platform/processsetup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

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
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    return RUN_ALL_TESTS();
}
