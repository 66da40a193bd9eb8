#include "platform/processsetup.h"

#include <gtest/gtest.h>

#include <QApplication>

// Every test binary runs inside one QApplication so that widget and model tests can use
// the event loop; the platform (offscreen or xcb) comes from the environment CTest sets.
int main(int argc, char** argv)
{
    kelvaro::setUpProcess();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kelvaro-Tests");
    QApplication::setApplicationName("Kelvaro-Tests");
    return RUN_ALL_TESTS();
}
