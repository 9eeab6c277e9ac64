// A console reporter that keeps every run's CPU time and, after the runs, prints a table of two
// sides' times and their ratio: one row per case run under both sides' name prefixes. With
// repetitions, each side's fastest repetition is taken.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ratiobench {

// How the table is laid out and what its ratio is.
struct RatioTable {
    const char* heading;    // the case column's heading
    int caseWidth;          // the case column's width
    int timeWidth;          // each time column's width
    const char* first;      // the first side's name prefix ("Blit/"); its rows give the cases
    const char* firstLabel; // the first time column's heading
    const char* second;     // the second side's name prefix
    const char* secondLabel;
    double (*ratio)(double first, double second);
    const char* (*note)(double first, double second); // printed after the ratio ("" for none)
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.str();
            const double t = r.GetAdjustedCPUTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
    }
    void PrintRatios(const RatioTable& table) const {
        std::printf("\n%-*s %*s %*s %8s\n", table.caseWidth, table.heading, table.timeWidth, table.firstLabel,
                    table.timeWidth, table.secondLabel, "ratio");
        const std::string first = table.first;
        for (const auto& [name, t] : times) {
            if (name.rfind(first, 0) != 0) continue;
            const std::string key = name.substr(first.size());
            const auto s = times.find(table.second + key);
            if (s == times.end()) continue;
            std::printf("%-*s %*.2f %*.2f %8.2f%s\n", table.caseWidth, key.c_str(), table.timeWidth, t,
                        table.timeWidth, s->second, table.ratio(t, s->second), table.note(t, s->second));
        }
    }

  private:
    std::map<std::string, double> times;
};

// The body of a benchmark program's main: runs the benchmarks asked for, then prints the table.
inline int RunWithRatios(int argc, char** argv, const RatioTable& table) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(table);
    benchmark::Shutdown();
    return 0;
}

} // namespace ratiobench
