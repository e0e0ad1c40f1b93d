#pragma once
// A console reporter that adds a ratio column: each row's CPU time per iteration over
// that of its group's reference row. A group is the row name up to its last '/';
// the reference is the row whose last part is the given name, registered first in
// its group. Rows without a reference in their group get no ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string reference, std::string column)
        : ConsoleReporter(::isatty(1) != 0 ? OO_Color : OO_None),
          FReference(std::move(reference)),
          FColumn(std::move(column)) {
        FReference.insert(FReference.begin(), '/');
    }

    void ReportRuns(const std::vector<Run>& reports) override {
        std::vector<Run> runs(reports);
        for (Run& run : runs) {
            if (run.error_occurred || run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
            const std::string name = run.run_name.function_name + run.run_name.args;
            const std::size_t cut = name.rfind('/');
            if (cut == std::string::npos) continue;
            const std::string group = name.substr(0, cut) + "|" + run.aggregate_name;
            const double time = run.GetAdjustedCPUTime();
            if (time <= 0) continue;
            if (name.compare(cut, std::string::npos, FReference) == 0) FTimes[group] = time;
            const auto reference = FTimes.find(group);
            if (reference != FTimes.end()) run.counters[FColumn] = benchmark::Counter(time / reference->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::string FReference;
    std::string FColumn;
    std::map<std::string, double> FTimes;
};

// Runs the registered benchmarks with a RatioReporter unless the command line asks
// for another output format.
inline int RunWithRatios(int argc, char** argv, const std::string& reference, const std::string& column) {
    bool ownFormat = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format", 18) == 0) ownFormat = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (ownFormat) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        RatioReporter reporter(reference, column);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
