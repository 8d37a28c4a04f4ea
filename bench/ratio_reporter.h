// Google Benchmark's console output, then ratios of chosen benchmarks to a baseline measured in
// the same run.
#ifndef KEST_BENCH_RATIO_REPORTER_H
#define KEST_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kest::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string label, measured, baseline;  // benchmark names as reported
        double target = 0;  // the ratio it must not exceed; 0: none
    };
    RatioReporter(std::string title, std::vector<Ratio> ratios) : title_(std::move(title)), ratios_(std::move(ratios))
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%s:\n", title_.c_str());
        for (const Ratio &r : ratios_) {
            const double ratio = times_[r.measured] / times_[r.baseline];
            std::printf("  %-36s %6.2fx", r.label.c_str(), ratio);
            if (r.target > 0) std::printf("   target <= %.2fx: %s", r.target, ratio <= r.target ? "held" : "MISSED");
            std::printf("\n");
        }
    }

private:
    std::string title_;
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

}  // namespace kest::bench

#endif
