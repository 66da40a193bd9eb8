/*
 * Starts an Xvfb, waits for the display number it prints and exports it through the environment,
 * which Qt reads when the application object is made, so this has to be constructed first.
 */
#include "owndisplay.h"

#include <cstdio>

namespace kelvaro::bench {

OwnDisplay::OwnDisplay(const QString& screen)
{
    // -displayfd picks a free display number and reports it.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension",
                         "RANDR", "+extension", "MIT-SHM"});
    QByteArray number;
    // Output may arrive in pieces; the newline marks the number as complete.
    while (xvfb_.waitForStarted(5000) && !number.contains('\n') && xvfb_.waitForReadyRead(10000))
        number += xvfb_.readAllStandardOutput();
    if (!number.contains('\n')) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return;
    }
    number_ = number.trimmed();
    qputenv("DISPLAY", ":" + number_);
    qputenv("QT_QPA_PLATFORM", "xcb");
}

OwnDisplay::~OwnDisplay()
{
    xvfb_.terminate();
    xvfb_.waitForFinished(3000);
}

} // namespace kelvaro::bench
