// What the benchmarks measured, gathered from Google Benchmark's runs: one
// record per benchmark, the median over its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One benchmark's figures. seconds is its timed loop; the counters that a
// benchmark sets are seconds too, except those named NAME.bytes or NAME.ops
// (the bytes or the requests that counter NAME stands for) and those that
// only size rows of the targets list read, which are bytes.
struct measurement {
    std::string name;
    double seconds = 0;
    int64_t ops = 0;   // iterations of the timed loop
    std::map<std::string, double> counters;
    // the same for each repetition, in the order they ran: the table takes
    // a row's ratio repetition by repetition
    std::vector<double> seconds_each;
    std::map<std::string, std::vector<double>> counters_each;
    std::string label;  // how its image or file was made
    std::string error;  // why it did not run; empty when it did
    int repetitions = 0;
};

// The reporter: takes every repetition of every benchmark and prints one
// progress line per benchmark to standard error, nothing else; the table
// comes after the whole run. Google Benchmark asks for a class here.
class collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override;
    std::vector<std::vector<Run>> groups;
};

// The median of each benchmark's repetitions, and each repetition's
// figures, benchmarks in the order they ran.
std::vector<measurement> measurements(const collector &c);

// The middle value (the mean of the two middle ones for an even count),
// 0 for none.
double median(std::vector<double> v);
