#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvaro::bench {

// The console table, plus each run's real time so that a figure can be printed beside the
// reference measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Milliseconds per iteration of the benchmark with this name and arguments, as the table
    // shows them without the run options ("BM_Frame", "pngEncoder/threads:2/level:1"); the
    // median when the runs were repeated.
    std::optional<double> milliseconds(const std::string& name) const;

    // "label: F ms (goal); reference: R ms; ratio" for two measured names, or a note that
    // one of them did not run (filtered out).
    void printRatio(const std::string& label, const std::string& figure, const std::string& reference,
                    const std::string& goal = {}) const;

    // Real time per iteration in each benchmark's own unit, by its full name.
    std::map<std::string, double> times;

private:
    std::map<std::string, double> milliseconds_;
};

} // namespace kelvaro::bench
