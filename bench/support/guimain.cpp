/*
 * Prepares the process and the Qt platform, then runs the registered benchmarks between two
 * optional callbacks.
 */
#include "guimain.h"

#include "ratioreporter.h"

#include "platform/processsetup.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace kelvaro::bench {

int runWithGui(int argc, char** argv, const std::function<void()>& prepare,
               const std::function<void(const RatioReporter&)>& report)
{
    setUpProcess();
    // QApplication picks its platform when constructed, so the default must be in place before
    // that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // An empty std::function throws when called, hence the test.
    if (prepare)
        prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (report)
        report(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace kelvaro::bench
