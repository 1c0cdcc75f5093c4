// The cost of a library log call, with logging off and into a sink that drops it.
#include "common/Diagnostics.hpp"

#include "host/diag/Sinks.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

namespace diagnostics = foundation::extdata::matrix_data::diagnostics;

// Restores the logging switch when the benchmark ends.
class LoggingSwitch {
public:
    explicit LoggingSwitch(bool enabled) : m_previous(foundation::diag::loggingEnabled()) {
        foundation::diag::setLoggingEnabled(enabled);
    }
    ~LoggingSwitch() { foundation::diag::setLoggingEnabled(m_previous); }

private:
    bool m_previous;
};

void BM_DebugLogDisabled(benchmark::State& state) {
    LoggingSwitch off(false);
    std::int64_t id = 0;
    const void* key = &id;
    for (auto _ : state) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << ++id << "; LocationKey: " << key);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_DebugLogDisabled);

void BM_DebugLogIntoDiscardSink(benchmark::State& state) {
    foundation::diag::DiscardSink sink;
    LoggingSwitch on(true);
    std::int64_t id = 0;
    const void* key = &id;
    for (auto _ : state) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << ++id << "; LocationKey: " << key);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_DebugLogIntoDiscardSink);

} // namespace
