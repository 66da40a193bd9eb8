/*
 * Collects times as the benchmarks report, so ratios are printed after the runs. ReportRuns fills
 * both maps and still hands the runs to the console table; milliseconds() looks in the private
 * map, and printRatio compares two of its answers.
 */
#include "ratioreporter.h"

#include <cstdio>

namespace kelvaro::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
        if (run.error_occurred)
            continue;
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty())
            name += "/" + run.run_name.args;
        if (run.run_type == Run::RT_Aggregate) {
            // Aggregates that are not times, such as the cv percentage, have no milliseconds to
            // store.
            if (run.aggregate_unit != benchmark::kTime)
                continue;
            name += "_" + run.aggregate_name;
        }
        // 2500 in microseconds becomes 2500 / 1e6 * 1e3 = 2.5.
        milliseconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> RatioReporter::milliseconds(const std::string& name) const
{
    // The median wins; the plain name serves runs that were not repeated.
    for (const std::string& key : {name + "_median", name}) {
        if (const auto found = milliseconds_.find(key); found != milliseconds_.end())
            return found->second;
    }
    return std::nullopt;
}

void RatioReporter::printRatio(const std::string& label, const std::string& figure,
                               const std::string& reference, const std::string& goal) const
{
    const auto ours = milliseconds(figure);
    const auto theirs = milliseconds(reference);
    if (!ours || !theirs) {
        std::printf("%s: not measured (%s or %s did not run)\n", label.c_str(), figure.c_str(),
                    reference.c_str());
        return;
    }
    // The larger time is divided by the smaller: 4 ms against 10 ms prints 2.50x faster, the
    // reverse 2.50x slower.
    const bool faster = *ours <= *theirs;
    std::printf("%s: %.2f ms%s%s%s; reference %s: %.2f ms; %.2fx %s\n", label.c_str(), *ours,
                goal.empty() ? "" : " (goal: ", goal.c_str(), goal.empty() ? "" : ")", reference.c_str(),
                *theirs, faster ? *theirs / *ours : *ours / *theirs, faster ? "faster" : "slower");
}

} // namespace kelvaro::bench
