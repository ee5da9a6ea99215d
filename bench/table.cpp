/*
 * Turns a list of target rows and a list of benchmark measurements into judged rows, then prints
 * them as a text table or writes them as JSON. load_targets parses the rows; evaluate resolves
 * each row's figure and yardstick against the measurements and takes a ratio per repetition, from
 * which the verdict comes. print_table and write_json render what evaluate returned, so they come
 * after it. Failures travel as text: an error met while resolving a reference ends in the row's
 * missing field, while NAN stands for a number that is not there.
 */
#include "table.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// What a reference of the targets list names: a benchmark's loop or one
// of its counters.
struct ref_value {
    // Points into the vector that resolve searched, so that vector must outlive this value and
    // keep its elements in place. Null when nothing matched, and for the unused yardstick of a
    // count or within row.
    const measurement *m = nullptr;
    std::string error;
    bool counter = false;
    double seconds = 0;  // the loop or the counter
    double per_op = 0;   // seconds per iteration (the counter itself)
    double bytes = 0;    // what a counter stands for (NAME.bytes), 0 if unsaid
    double ops = 0;      // the requests it stands for (NAME.ops), 0 if unsaid
    double mean = NAN;   // a count's mean beside its largest (NAME.mean)
    std::vector<double> each;  // seconds (a count: calls) of each repetition
};

// Linear search; the first of several equal names wins.
const measurement *find(const std::vector<measurement> &ms, const std::string &name) {
    for (const measurement &m : ms)
        if (m.name == name) return &m;
    return nullptr;
}

// Benchmark names hold ':' themselves (blocks:1024): the whole reference is
// tried as a name first, then the part after its last ':' as a counter.
ref_value resolve(const std::vector<measurement> &ms, const std::string &ref) {
    ref_value v;
    // A reference "stream/read/bs:1024" can match a measurement outright.
    // "stream/read/bs:1024:dvol" misses as a whole, is cut at its last colon, and gives counter
    // "dvol" of "stream/read/bs:1024". On any error the numbers keep their defaults, so callers
    // look at error first.
    if ((v.m = find(ms, ref)) != nullptr) {
        if (!v.m->error.empty()) {
            v.error = v.m->error;
            return v;
        }
        v.seconds = v.m->seconds;
        // Without an iteration count the whole time stands as one operation, which also avoids a
        // division by zero.
        v.per_op = v.m->ops > 0 ? v.m->seconds / double(v.m->ops) : v.m->seconds;
        v.each = v.m->seconds_each;
        return v;
    }
    const size_t colon = ref.rfind(':');
    if (colon == std::string::npos || (v.m = find(ms, ref.substr(0, colon))) == nullptr) {
        v.error = "not run";
        return v;
    }
    if (!v.m->error.empty()) {
        v.error = v.m->error;
        return v;
    }
    const auto c = v.m->counters.find(ref.substr(colon + 1));
    if (c == v.m->counters.end()) {
        v.error = "no counter " + ref.substr(colon + 1);
        return v;
    }
    v.counter = true;
    // A counter is taken as it stands and not divided by the iterations, so both fields hold the
    // same number.
    v.seconds = v.per_op = c->second;
    // The companions are optional: a missing .bytes or .ops leaves 0, which shown and ratio_of
    // take as "no bandwidth" or "no request rate", and a missing .mean leaves NAN.
    const auto bytes = v.m->counters.find(c->first + ".bytes");
    if (bytes != v.m->counters.end()) v.bytes = bytes->second;
    const auto ops = v.m->counters.find(c->first + ".ops");
    if (ops != v.m->counters.end()) v.ops = ops->second;
    const auto mean = v.m->counters.find(c->first + ".mean");
    if (mean != v.m->counters.end()) v.mean = mean->second;
    const auto each = v.m->counters_each.find(c->first);
    if (each != v.m->counters_each.end()) v.each = each->second;
    return v;
}

// The reference as one of its repetitions saw it.
ref_value at_repetition(ref_value v, size_t i) {
    // v is a copy, so the caller's value keeps its summary figures. i must be below v.each.size().
    // bytes and ops stay as they are: each repetition is taken to have moved the same amount.
    v.seconds = v.each[i];
    v.per_op = v.counter || v.m->ops <= 0 ? v.seconds : v.seconds / double(v.m->ops);
    return v;
}

std::string format(const char *fmt, double x) {
    // fmt must consume exactly one double; text beyond 63 characters would be cut off.
    char buf[64];
    snprintf(buf, sizeof buf, fmt, x);
    return buf;
}

// A count as it reads best: whole calls as integers, a rate of calls (syncs
// per append) with three figures.
std::string count_text(double x) {
    // For example 3 gives "3" and 0.015625 gives "0.0156".
    if (x == std::floor(x)) return format("%.0f", x);
    return format("%.3g", x);
}

std::string duration(double s) {
    // Takes seconds: 0.00025 gives "250.0 us", 0.0125 gives "12.5 ms".
    if (s < 1e-3) return format("%.1f us", s * 1e6);
    if (s < 1) return format("%.1f ms", s * 1e3);
    return format("%.2f s", s);
}

// A speed row shows bandwidths or request rates where it can, a time row
// durations, a size row bytes (a size row's counters hold bytes, not
// seconds), a count row its largest count and its mean.
std::string shown(const ref_value &v, const std::string &kind) {
    // The table cell keeps just a short mark; the full reason goes into the row's missing text.
    // Past this line m is set, which the reads of v.m->ops below depend on.
    if (!v.error.empty()) return v.error.rfind("skipped:", 0) == 0 ? "skipped" : "-";
    if (kind == "count" && std::isnan(v.mean)) return count_text(v.seconds);
    if (kind == "count") return count_text(v.seconds) + format(", mean %.2f", v.mean);
    if (kind == "within") return duration(v.per_op);
    if (kind == "size") return format("%.1f MiB", v.seconds / (1 << 20));
    // 64 MiB in 0.5 s shows as 128 MiB/s. A speed row that knows neither bytes nor requests falls
    // through to the durations below.
    if (kind == "speed" && v.bytes > 0)
        return format("%.0f MiB/s", v.bytes / v.seconds / (1 << 20));
    if (kind == "speed" && v.ops > 0) return format("%.0f req/s", v.ops / v.seconds);
    if (v.counter) return duration(v.seconds);
    if (v.m->ops > 1) return duration(v.per_op) + "/op";
    return duration(v.seconds);
}

double ratio_of(const std::string &kind, const ref_value &f, const ref_value &y) {
    // Time and size divide the figure by the yardstick, so smaller is better; every speed form
    // below grows as the figure gets faster.
    if (kind == "time") return f.per_op / y.per_op;
    if (kind == "size") return f.seconds / y.seconds;
    // Rates are compared only when both sides know their amount, which lets the amounts differ: 64
    // MiB in 0.5 s against 8 MiB in 0.125 s is 128 over 64, so 2.
    if (f.bytes > 0 && y.bytes > 0) return (f.bytes / f.seconds) / (y.bytes / y.seconds);
    if (f.ops > 0 && y.ops > 0) return (f.ops / f.seconds) / (y.ops / y.seconds);
    // With no common amount, speed is the inverse of time: 2 s per operation against a yardstick
    // of 3 s gives 1.5.
    return y.per_op / f.per_op;
}

// The ratio of each repetition, the two sides' repetitions paired in the
// order they ran (the counters of one benchmark: the same repetition, the
// sides having taken turns in it); sides of unequal repetition counts give
// the one ratio of their medians. A count row gives its figures.
std::vector<double> ratios(const std::string &kind, const ref_value &f, const ref_value &y) {
    // Each path of this function returns at least one value; evaluate dereferences the smallest
    // and largest and relies on that.
    if (kind == "count") return f.each.empty() ? std::vector<double>{f.seconds} : f.each;
    if (kind == "within") {
        if (f.each.empty()) return {f.per_op};
        std::vector<double> out;
        // These are seconds per operation, not ratios; evaluate scales the target to match.
        for (size_t i = 0; i < f.each.size(); i++) out.push_back(at_repetition(f, i).per_op);
        return out;
    }
    if (f.each.empty() || f.each.size() != y.each.size()) return {ratio_of(kind, f, y)};
    std::vector<double> out;
    for (size_t i = 0; i < f.each.size(); i++)
        out.push_back(ratio_of(kind, at_repetition(f, i), at_repetition(y, i)));
    return out;
}

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    // The last search cannot fail, as a non-blank character was found above.
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string target_text(const target_row &t) {
    if (std::isnan(t.target)) return "-";
    if (t.kind == "count") return "<= " + count_text(t.target);
    // A within target is written in microseconds while duration takes seconds: 250 becomes "<=
    // 250.0 us".
    if (t.kind == "within") return "<= " + duration(t.target * 1e-6);
    return (t.kind == "speed" ? ">= " : "<= ") + format("%.2fx", t.target);
}

// min / median / max, or the one ratio of a row of medians
std::string ratio_text(const row_result &r) {
    // The ratio stays NAN when a side of the row could not be resolved.
    if (std::isnan(r.ratio)) return "-";
    // Counts are bare numbers and duration brings its own unit, so only true ratios get the "x".
    const char *unit = r.t.kind == "count" || r.t.kind == "within" ? "" : "x";
    const auto number = [&](double x) {
        if (r.t.kind == "within") return duration(x);
        return r.t.kind == "count" ? count_text(x) : format("%.2f", x);
    };
    if (r.ratio_min == r.ratio_max && r.ratio == r.ratio_min) return number(r.ratio) + unit;
    return number(r.ratio_min) + " / " + number(r.ratio) + " / " + number(r.ratio_max) + unit;
}

std::string first_line(const std::string &path, const char *key) {
    std::ifstream in(path);
    std::string line;
    // The key need only begin the line: "model name : X" gives "X". A file that cannot be opened
    // yields no lines, hence "".
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : trim(line.substr(colon + 1));
        }
    return "";
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// JSON has no NaN: a missing number is null.
std::string json_number(double x) {
    // Infinity has no JSON form either; a ratio over a yardstick of zero could give one.
    if (std::isnan(x) || std::isinf(x)) return "null";
    return format("%.9g", x);
}

}  // namespace

bool load_targets(const std::string &path, std::vector<target_row> *rows, std::string *why) {
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return false;
    }
    std::string line;
    // n also counts blank and comment lines, so a message names the line as an editor shows it.
    // Rows are appended as they are read: after a failure, those before the bad line are still in
    // *rows.
    for (int n = 1; std::getline(in, line); n++) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::istringstream fields(line);
        target_row t;
        std::string target;
        // Fields end at white space, so neither a row name nor a reference can contain a blank.
        if (!(fields >> t.row >> t.figure >> t.yardstick >> t.kind >> target) ||
            (t.kind != "time" && t.kind != "speed" && t.kind != "size" && t.kind != "count" &&
             t.kind != "within")) {
            *why = path + ":" + std::to_string(n) +
                   ": want: row figure yardstick time|speed|size|count|within target what";
            return false;
        }
        // A "-" means no bound: the row is measured and shown but not judged.
        if (target == "-") {
            t.target = NAN;
        } else {
            char *end = nullptr;
            t.target = strtod(target.c_str(), &end);
            // The first test catches text with no number at all, the second a number with
            // something after it, such as "1.5x".
            if (end == target.c_str() || *end != 0) {
                *why = path + ":" + std::to_string(n) + ": target is a number or -";
                return false;
            }
        }
        // The rest of the line is free text, blanks included, and may be empty.
        std::getline(fields, t.what);
        t.what = trim(t.what);
        rows->push_back(t);
    }
    return true;
}

std::vector<row_result> evaluate(const std::vector<target_row> &rows,
                                 const std::vector<measurement> &ms) {
    std::vector<row_result> out;
    for (const target_row &t : rows) {
        // a count, and a time against a bound, stand alone: the yardstick
        // is the bound
        const bool count = t.kind == "count" || t.kind == "within";
        const ref_value f = resolve(ms, t.figure);
        // An empty ref_value carries no error, so a row without a yardstick passes the checks
        // below as if that side were resolved.
        const ref_value y = count ? ref_value{} : resolve(ms, t.yardstick);
        // These defaults are what a row keeps when either side is missing: no ratio and the
        // verdict "n/a".
        row_result r{.t = t, .figure_text = shown(f, t.kind),
                     .yardstick_text = count ? "-" : shown(y, t.kind), .ratio = NAN,
                     .ratio_min = NAN, .ratio_max = NAN, .verdict = "n/a", .missing = ""};
        // When both sides failed, only the figure's reason is kept.
        if (!f.error.empty()) r.missing = t.figure + ": " + f.error;
        else if (!y.error.empty()) r.missing = t.yardstick + ": " + y.error;
        // Either side being skipped marks the row; missing is set too, so print_table still lists
        // why.
        if (f.error.rfind("skipped:", 0) == 0 || y.error.rfind("skipped:", 0) == 0)
            r.verdict = "skip";
        if (r.missing.empty()) {
            const std::vector<double> each = ratios(t.kind, f, y);
            r.ratio = median(each);
            r.ratio_min = *std::min_element(each.begin(), each.end());
            // Counts of 2, 2 and 3 against a bound of 2 have a median of 2 but a largest of 3, so
            // the verdict is NO; a time row with the same spread would pass.
            r.ratio_max = *std::max_element(each.begin(), each.end());
            // a ratio is judged on its median; a count must hold in every
            // repetition
            if (std::isnan(t.target)) r.verdict = "-";
            else if (t.kind == "within") r.verdict = r.ratio <= t.target * 1e-6 ? "yes" : "NO";
            else if (count) r.verdict = r.ratio_max <= t.target ? "yes" : "NO";
            else if (t.kind == "speed") r.verdict = r.ratio >= t.target ? "yes" : "NO";
            else r.verdict = r.ratio <= t.target ? "yes" : "NO";
        }
        out.push_back(r);
    }
    return out;
}

// build_type and scratch are not filled in here, though print_table and write_json both output
// them; the caller supplies them.
machine_facts machine() {
    machine_facts mf;
    mf.nproc = sysconf(_SC_NPROCESSORS_ONLN);
    mf.cpu = first_line("/proc/cpuinfo", "model name");
    struct utsname u;
    if (uname(&u) == 0) mf.kernel = std::string(u.sysname) + " " + u.release;
    return mf;
}

void print_table(FILE *out, const machine_facts &mf, const std::vector<row_result> &rows,
                 const std::vector<measurement> &ms) {
    fprintf(out, "\ndvol benchmarks: nproc %ld, %s, %s, %s build; images in %s\n\n", mf.nproc,
            mf.cpu.c_str(), mf.kernel.c_str(), mf.build_type.c_str(), mf.scratch.c_str());
    // Starts at the length of the heading "row" and grows to the longest row name. The other
    // columns have fixed minimum widths, so a longer text shifts the rest of its line.
    size_t w_row = 3;
    for (const row_result &r : rows) w_row = std::max(w_row, r.t.row.size());
    // The * in the format takes its width as an int, not a size_t.
    const int wr = int(w_row);
    fprintf(out, "%-*s  %14s  %12s  %22s  %8s  %-4s  %s\n", wr, "row", "figure", "yardstick",
            "ratio min / med / max", "target", "met", "what");
    for (const row_result &r : rows)
        fprintf(out, "%-*s  %14s  %12s  %22s  %8s  %-4s  %s\n", wr, r.t.row.c_str(),
                r.figure_text.c_str(), r.yardstick_text.c_str(), ratio_text(r).c_str(),
                target_text(r.t).c_str(), r.verdict.c_str(), r.t.what.c_str());

    fprintf(out, "\nratio: time rows figure/yardstick per operation (lower is better), "
                 "speed rows figure bandwidth (or request rate)/yardstick's (higher is "
                 "better), size rows figure bytes/yardstick bytes (lower is better); taken "
                 "in each repetition, the sides' repetitions paired in the order they ran, "
                 "and judged on the median (a lone ratio: one repetition, or sides of "
                 "unequal repetition counts, the ratio of their medians). count rows: a count against "
                 "its bound (calls.*: the most calls any one operation made, and their mean; "
                 "sync.*.per_append: syncs per acknowledged append), each repetition's under "
                 "min / med / max, met when no repetition exceeds the bound. within rows: a "
                 "time per operation against its bound, each repetition's under min / med / "
                 "max, met when the median is within it\n");
    // The heading waits for the first missing row, so a complete run prints no empty section.
    bool header = false;
    for (const row_result &r : rows) {
        if (r.missing.empty()) continue;
        if (!header) fprintf(out, "\nnot measured:\n");
        header = true;
        fprintf(out, "  %s: %s\n", r.t.row.c_str(), r.missing.c_str());
    }
    fprintf(out, "\nhow each was run (median of its repetitions):\n");
    for (const measurement &m : ms) {
        // A failed measurement has no run to describe; a row that refers to it appears in the list
        // above.
        if (!m.error.empty()) continue;
        fprintf(out, "  %s: %lld iterations x %d: %s\n", m.name.c_str(),
                static_cast<long long>(m.ops), m.repetitions, m.label.c_str());
    }
}

bool write_json(const std::string &path, const machine_facts &mf,
                const std::vector<row_result> &rows, const std::vector<measurement> &ms) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    out << "{\n  \"machine\": {\"nproc\": " << mf.nproc << ", \"cpu\": " << json_string(mf.cpu)
        << ", \"kernel\": " << json_string(mf.kernel)
        << ", \"build_type\": " << json_string(mf.build_type)
        << ", \"scratch\": " << json_string(mf.scratch) << "},\n  \"rows\": [";
    for (size_t i = 0; i < rows.size(); i++) {
        // met has three states: true for "yes", false for "NO", and null for a row that was not
        // judged, whether it had no target, was skipped or was not measured.
        const row_result &r = rows[i];
        out << (i ? ",\n" : "\n") << "    {\"row\": " << json_string(r.t.row)
            << ", \"what\": " << json_string(r.t.what)
            << ", \"figure\": " << json_string(r.t.figure)
            << ", \"figure_value\": " << json_string(r.figure_text)
            << ", \"yardstick\": " << json_string(r.t.yardstick)
            << ", \"yardstick_value\": " << json_string(r.yardstick_text)
            << ", \"kind\": " << json_string(r.t.kind)
            << ", \"ratio\": " << json_number(r.ratio)
            << ", \"ratio_min\": " << json_number(r.ratio_min)
            << ", \"ratio_max\": " << json_number(r.ratio_max)
            << ", \"target\": " << json_number(r.t.target)
            << ", \"met\": " << (r.verdict == "yes" ? "true" : r.verdict == "NO" ? "false" : "null")
            << ", \"missing\": " << json_string(r.missing) << "}";
    }
    out << "\n  ],\n  \"measurements\": [";
    for (size_t i = 0; i < ms.size(); i++) {
        const measurement &m = ms[i];
        out << (i ? ",\n" : "\n") << "    {\"name\": " << json_string(m.name)
            << ", \"seconds\": " << json_number(m.seconds) << ", \"iterations\": " << m.ops
            << ", \"repetitions\": " << m.repetitions << ", \"counters\": {";
        // The counters are walked without an index, so a flag decides where the comma goes; JSON
        // allows none before the first or after the last.
        bool first = true;
        for (const auto &[key, value] : m.counters) {
            out << (first ? "" : ", ") << json_string(key) << ": " << json_number(value);
            first = false;
        }
        out << "}, \"label\": " << json_string(m.label) << ", \"error\": " << json_string(m.error)
            << "}";
    }
    out << "\n  ]\n}\n";
    // Stream errors stick, so this one test stands in for a test after each insertion.
    return bool(out);
}
