#include "capture/media/videofile.h"
#include "platform/mediabackend.h"
#include "platform/processsetup.h"
#include "platform/settingsfile.h"
#include "shell/application.h"
#include "shell/desktopservices.h"
#include "shell/quitsignals.h"
#include "shell/singleinstance.h"
#include "shell/startup.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QSettings>

#include <cstdio>
#include <unistd.h>

using namespace kelvaro;

int main(int argc, char* argv[])
{
    // Process-wide settings, before any thread starts: the text recognizer's thread limit;
    // long screenshots exceed Qt's 128 MB read limit; the media backend and its libraries' logs.
    setUpProcess();
    QImageReader::setAllocationLimit(2048);
    setUpMediaBackend();

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kelvaro"));
    QApplication::setApplicationName(QStringLiteral("Kelvaro"));
    QApplication::setDesktopFileName(QStringLiteral("kelvaro"));
    // A tray program: closing its last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtTranslations(application);
    // Started from a terminal (scripts/run), the program says what it does once it waits.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;

    SingleInstance instance(SingleInstance::defaultServerName());
    if (instance.handOver()) {
        if (terminal)
            std::fputs("霁图已在运行。\n", stdout);
        return 0;
    }
    instance.listen();
    // Recordings of a run that was killed stay in the temporary directory until a start sweeps
    // them; those of a running copy on another display stay.
    VideoFile::removeAbandoned(QDir::tempPath());

    // Before Qt reads the settings file and keeps it for the whole run.
    settingsfile::checkUserFiles();
    QSettings defaults;
    KelvaroApplication program(desktopServices(&defaults));
    QObject::connect(&instance, &SingleInstance::requested, &program, [&program] { program.reopen(); });
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &program, &KelvaroApplication::requestQuit);

    program.launch();
    if (terminal) {
        const HotKeys& keys = program.shortcuts();
        std::fputs(runningMessage(keys.binding(Shortcut::region), keys.refusal(Shortcut::region))
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        std::fflush(stdout);
    }
    QApplication::exec();
    return 0;
}
