// SPDX-License-Identifier: MIT
// Console output of the benchmark programs plus a closing summary: each
// benchmark's time per item (the median when run with repetitions), its
// ratio to the floor loop measured in the same run, and its multiple of real
// time at 44100 frames per second.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Set by each benchmark through bench_count_items: seconds per item (kInvert).
constexpr const char* BENCH_TIME_PER_ITEM = "time_per_item";

inline void bench_count_items(benchmark::State& state, int64_t items_per_iteration) {
    state.SetItemsProcessed(state.iterations() * items_per_iteration);
    state.counters[BENCH_TIME_PER_ITEM] = benchmark::Counter(
        static_cast<double>(items_per_iteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

class BenchSummary : public benchmark::ConsoleReporter {
public:
    // floor_name: the benchmark whose time per item the others are compared with.
    explicit BenchSummary(std::string floor_name) : floor_name_(std::move(floor_name)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find(BENCH_TIME_PER_ITEM);
            if (it == run.counters.end() || run.error_occurred) continue;
            // Without the repetition and timing suffixes, so names match across runs.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (entries_.find(name) == entries_.end()) order_.push_back(name);
            Entry& e = entries_[name];
            const double ns = it->second.value * 1e9;
            if (run.run_type == Run::RT_Iteration) e.runs.push_back(ns);
            else if (run.aggregate_name == "median") e.median = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time per item of a benchmark in ns: the median of its repetitions; 0 if it did not run.
    double ns(const std::string& name) const {
        const auto it = entries_.find(name);
        return it == entries_.end() ? 0.0 : it->second.ns();
    }

    // One line per benchmark, in the order they ran.
    void print() const {
        const double floor_ns = ns(floor_name_);
        std::printf("\n%-40s %14s %10s %14s\n", "summary (medians)", "ns per item", "x floor", "x real time");
        for (const std::string& name : order_) {
            const double t = ns(name);
            const double realtime = t > 0 ? 1e9 / 44100.0 / t : 0.0;
            if (floor_ns > 0)
                std::printf("%-40s %14.3f %10.2f %14.0f\n", name.c_str(), t, t / floor_ns, realtime);
            else
                std::printf("%-40s %14.3f %10s %14.0f\n", name.c_str(), t, "-", realtime);
        }
    }

private:
    struct Entry {
        double median = 0.0;       // the median aggregate, when repetitions ran
        std::vector<double> runs;  // ns per item of each run
        double ns() const {
            if (median > 0 || runs.empty()) return median;
            std::vector<double> v = runs;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        }
    };

    std::string floor_name_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};
