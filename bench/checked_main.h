#pragma once
// The common end of the benchmark programs: run what the command line names, then exit
// non-zero when any run counted a wrong result.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

// `failures`: what the runs counted as wrong; `what`: its unit, for the message.
inline int RunCheckedBenchmarks(int argc, char** argv, const std::atomic<long>& failures, const char* what) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (failures.load() == 0) return 0;
    std::fprintf(stderr, "%ld %s\n", failures.load(), what);
    return 1;
}
