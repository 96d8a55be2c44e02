// The benchmark program's main: runs every registered benchmark in repetitions, interleaved at
// random so that a slow spell of a busy machine falls on all of them alike, and ends with the
// fastest repetition of each, which scripts/bench turns into its ratios.
//
// The closing lines read "time<TAB>name<TAB>nanoseconds per iteration", one per benchmark.
// A benchmark that sets the counter "elements" (the elements that one iteration handles) also
// gets a line in the nanoseconds-per-element table.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Defaults that the command line may override (later flags win).
const char* const kDefaultFlags[] = {
    "--benchmark_repetitions=12",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.05",
};

struct Fastest {
    double nanosecondsPerIteration = 0.0;
    double elements = 0.0;
};

/// Keeps the fastest repetition of every benchmark and shows only the medians on the console.
class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                shown.push_back(run);
                continue;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    shown.push_back(run);
                continue;
            }
            const double nanoseconds =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            auto [entry, added] = mFastest.try_emplace(name, Fastest{nanoseconds, 0.0});
            if (added)
                mOrder.push_back(name);
            entry->second.nanosecondsPerIteration = std::min(entry->second.nanosecondsPerIteration, nanoseconds);
            if (const auto elements = run.counters.find("elements"); elements != run.counters.end())
                entry->second.elements = elements->second.value;
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    void PrintSummary() const
    {
        std::printf("\nNanoseconds per element, fastest repetition:\n");
        for (const std::string& name : mOrder) {
            const Fastest& fastest = mFastest.at(name);
            if (fastest.elements > 0.0)
                std::printf("  %-48s %10.3f\n", name.c_str(), fastest.nanosecondsPerIteration / fastest.elements);
        }
        std::printf("\n");
        for (const std::string& name : mOrder)
            std::printf("time\t%s\t%.3f\n", name.c_str(), mFastest.at(name).nanosecondsPerIteration);
        std::fflush(stdout);
    }

private:
    std::map<std::string, Fastest> mFastest;
    std::vector<std::string> mOrder;
};

}  // namespace

int main(int argc, char** argv)
{
    // The program's name, the defaults, then the caller's flags, which take precedence.
    std::vector<char*> arguments;
    arguments.reserve(static_cast<std::size_t>(argc) + std::size(kDefaultFlags) + 1);
    arguments.push_back(argv[0]);
    for (const char* flag : kDefaultFlags)
        arguments.push_back(const_cast<char*>(flag));
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintSummary();
    return 0;
}
