/*
 * Keeps the runs that Google Benchmark reports and reduces them to one record per benchmark name.
 * ReportRuns stores each batch whole as it arrives; measurements later walks the batches, passes
 * over the library's aggregate rows and takes medians over the repetitions left.
 */
#include "collect.h"

#include <algorithm>
#include <cstdio>

// Sorts its own copy, so the caller's repetition order survives; {4, 1, 3, 2} gives (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void collector::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &r : runs) {
        if (r.run_type != Run::RT_Iteration) continue;
        const std::string name = r.run_name.function_name;
        if (r.error_occurred)
            fprintf(stderr, "bench: %s: %s\n", name.c_str(), r.error_message.c_str());
        else
            fprintf(stderr, "bench: %s: %.3f s (%lld iterations)\n", name.c_str(),
                    r.real_accumulated_time, static_cast<long long>(r.iterations));
    }
    groups.push_back(runs);
}

std::vector<measurement> measurements(const collector &c) {
    std::vector<measurement> out;
    // Holds positions in out rather than pointers, since a later push_back may move the records.
    std::map<std::string, size_t> at;
    for (const auto &group : c.groups) {
        for (const auto &r : group) {
            if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name;
            if (!at.count(name)) {
                at[name] = out.size();
                measurement m;
                m.name = name;
                out.push_back(m);
            }
            measurement &m = out[at[name]];
            if (r.error_occurred) {
                m.error = r.error_message;
                continue;
            }
            m.ops = r.iterations;
            m.label = r.report_label;
            m.repetitions++;
            m.seconds_each.push_back(r.real_accumulated_time);
            for (const auto &[key, counter] : r.counters)
                m.counters_each[key].push_back(counter.value);
        }
    }
    for (measurement &m : out) {
        // One failed repetition leaves the medians at 0 and counters empty, even when other
        // repetitions succeeded.
        if (!m.error.empty()) continue;
        m.seconds = median(m.seconds_each);
        for (const auto &[key, values] : m.counters_each) m.counters[key] = median(values);
    }
    return out;
}
