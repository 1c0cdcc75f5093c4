// String arrays across the service: 1,000,000 strings of 16 UTF-16 units,
// one in ten missing, from the data-array API to a native array (slot 6) and
// back (slot 38), against a plain copy of the same texts in a
// std::vector<std::optional<std::u16string>>.
//
// Counters per benchmark:
//   allocs_per_element  operator new calls during one conversion / elements
//   peak_MiB            most heap bytes live at once during one conversion,
//                       above what was live before it (the input excluded);
//                       bytes as malloc_usable_size counts them
//   plain_copy_ms       mean time of the plain copy interleaved with it
//   vs_plain_copy       conversion time / interleaved plain-copy time
//
// Heap use comes from the program's counting operator new (HeapCounter.hpp);
// the counters are per thread and these benchmarks run on one thread.
#include "HeapCounter.hpp"

#include "service/InTesselImpl.hpp"

#include "host/strings/StringLibrary.hpp"
#include "host/tesseldata/Factories.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace td = foundation::tesseldata;
using foundation::extdata::matrix_data::InTesselImpl;
using PlainStrings = std::vector<std::optional<std::u16string>>;

constexpr std::size_t ELEMENTS = 1'000'000;
constexpr std::size_t UNITS = 16;

// Varied text, some of it outside ASCII, so that no two neighbours compare
// or copy alike by accident.
PlainStrings makeTexts() {
    PlainStrings texts(ELEMENTS);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < ELEMENTS; ++i) {
        if (i % 10 == 9) continue;
        std::u16string s(UNITS, u' ');
        for (char16_t& c : s) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char16_t>(0x21 + (state >> 16) % 0x500);
        }
        texts[i] = std::move(s);
    }
    return texts;
}

const std::vector<std::size_t> DIMS{ELEMENTS, 1};

// The three inputs, made together on first use so that they sit side by
// side in a fresh heap. Made later, between benchmarks, they would be strewn
// through the holes earlier runs left, and every later allocation would pay
// for that fragmentation, whichever code made it.
struct Inputs {
    PlainStrings texts = makeTexts();
    td::StringArray data = [this] {
        td::ArrayFactory factory;
        td::StringArray out = factory.createStringArray(DIMS);
        td::TesselString* to = out.begin();
        for (const auto& t : texts) *to++ = t ? td::TesselString(*t) : td::TesselString();
        return out;
    }();
    OwnedQxArray native = InTesselImpl().createQxArrayFromStringArray(data, DIMS);
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

// One conversion's heap use, measured outside the timed loop.
template <typename F>
void reportHeap(benchmark::State& state, F&& convertAndKeep) {
    const benchheap::CountingBytes counting;
    const benchheap::Counters before = benchheap::counters();
    benchheap::counters().peak = benchheap::counters().live;
    {
        auto kept = convertAndKeep();
        const benchheap::Counters after = benchheap::counters();
        state.counters["allocs_per_element"] = static_cast<double>(after.allocations - before.allocations) / ELEMENTS;
        state.counters["peak_MiB"] = static_cast<double>(after.peak - before.live) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(kept);
    }
}

double cpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// CPU time of one call; the result is destroyed after the clock stops.
template <typename F>
double timeOnce(F&& call) {
    const double start = cpuNanos();
    auto result = call();
    benchmark::DoNotOptimize(result);
    return cpuNanos() - start;
}

// The reported time is the conversion's. A plain copy of the same texts runs
// before it in every iteration, so both meet the heap in the same state: the
// allocator's history (what earlier benchmarks left behind) moves either
// time far more than the code under test does.
template <typename Convert>
void compareWithPlainCopy(benchmark::State& state, Convert&& convert) {
    const PlainStrings& source = inputs().texts;
    double convertNanos = 0;
    double copyNanos = 0;
    for (auto _ : state) {
        copyNanos += timeOnce([&] { return PlainStrings(source); });
        const double nanos = timeOnce(convert);
        convertNanos += nanos;
        state.SetIterationTime(nanos / 1e9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_copy_ms"] = copyNanos / n / 1e6;
    state.counters["vs_plain_copy"] = convertNanos / copyNanos;
    reportHeap(state, convert);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ELEMENTS));
}

void BM_PlainCopy(benchmark::State& state) {
    const PlainStrings& source = inputs().texts;
    for (auto _ : state) state.SetIterationTime(timeOnce([&] { return PlainStrings(source); }) / 1e9);
    reportHeap(state, [&] { return PlainStrings(source); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ELEMENTS));
}
BENCHMARK(BM_PlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Slot6_DataArrayToNative(benchmark::State& state) {
    InTesselImpl service;
    const td::StringArray& source = inputs().data;
    compareWithPlainCopy(state, [&] { return service.createQxArrayFromStringArray(source, DIMS); });
}
BENCHMARK(BM_Slot6_DataArrayToNative)->UseManualTime()->Unit(benchmark::kMillisecond);

// What one element that outlives its conversion keeps allocated: convert,
// keep one element, drop the array, and count the heap bytes still live
// beyond the kept text (held_KiB). The element is taken from the middle.
void BM_Slot6_OneSurvivorHolds(benchmark::State& state) {
    InTesselImpl service;
    const td::StringArray& source = inputs().data;
    double held = 0;
    const benchheap::CountingBytes counting;
    for (auto _ : state) {
        const std::int64_t before = benchheap::counters().live;
        Orrery::String::StringElementPtr survivor;
        {
            OwnedQxArray native = service.createQxArrayFromStringArray(source, DIMS);
            survivor = (*Orrery::String::getString(native.get()))[ELEMENTS / 2];
        }
        held = static_cast<double>(benchheap::counters().live - before);
        benchmark::DoNotOptimize(survivor);
    }
    state.counters["held_KiB"] = held / 1024.0;
}
BENCHMARK(BM_Slot6_OneSurvivorHolds)->Unit(benchmark::kMillisecond)->Iterations(3);

// The destination is made inside the timed call, as the server array
// factory makes it before handing it to the service.
void BM_Slot38_NativeToDataArray(benchmark::State& state) {
    InTesselImpl service;
    const qxArray* native = inputs().native.get();
    td::ArrayFactory factory;
    compareWithPlainCopy(state, [&] {
        td::StringArray destination = factory.createStringArray(DIMS);
        service.copyQxStringArrayToStringArray(destination, native);
        return destination;
    });
}
BENCHMARK(BM_Slot38_NativeToDataArray)->UseManualTime()->Unit(benchmark::kMillisecond);

// Slot 38 alone, into a destination made before the clock starts: what the
// service itself costs, without the factory zero-filling the destination.
void BM_Slot38_CallOnly(benchmark::State& state) {
    InTesselImpl service;
    const qxArray* native = inputs().native.get();
    const PlainStrings& source = inputs().texts;
    td::ArrayFactory factory;
    double convertNanos = 0;
    double copyNanos = 0;
    for (auto _ : state) {
        copyNanos += timeOnce([&] { return PlainStrings(source); });
        td::StringArray destination = factory.createStringArray(DIMS);
        const double start = cpuNanos();
        service.copyQxStringArrayToStringArray(destination, native);
        const double nanos = cpuNanos() - start;
        convertNanos += nanos;
        state.SetIterationTime(nanos / 1e9);
    }
    state.counters["plain_copy_ms"] = copyNanos / static_cast<double>(state.iterations()) / 1e6;
    state.counters["vs_plain_copy"] = convertNanos / copyNanos;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ELEMENTS));
}
BENCHMARK(BM_Slot38_CallOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
