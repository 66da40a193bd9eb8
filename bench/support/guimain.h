#pragma once

#include <functional>

namespace kelvaro::bench {

class RatioReporter;

// Runs the registered benchmarks under a QApplication (text shaping and widgets need one; it
// is offscreen unless QT_QPA_PLATFORM says otherwise). `prepare` runs first, so
// fixtures are made outside every timing; `report` runs last, with the times measured.
int runWithGui(int argc, char** argv, const std::function<void()>& prepare = {},
               const std::function<void(const RatioReporter&)>& report = {});

} // namespace kelvaro::bench
