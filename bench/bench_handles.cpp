// Live handle references: slot 23 then slot 2 for many handles against a
// std::unordered_map keyed by address, the engine's count requests, and the
// stress run at full size.
//
//   BM_HandlesDistinctObjects/N  slot 23 for each of N objects of one native
//                                array, then slot 2 for the N references
//   BM_HandlesOneObject/N        the same for N references to one object
//   BM_AddressMapBaseline/N      inserting the same N objects into a
//                                std::unordered_map keyed by address and
//                                finding each again into a result array
//   BM_ReleaseRequests/N         dropping N references and the engine
//                                running their N release requests
//   BM_HandleStress              8 threads x 100,000 rounds of convert,
//                                clone, drop, convert again on two draining
//                                engines (the stress test's code)
//
// Counters: ns_per_handle, allocs_per_handle (operator new calls),
// peak_bytes_per_handle (operator new bytes live at most in one untimed
// run of the round trip, before anything is freed).
#include "HeapCounter.hpp"

#include "common/ThreadInterface.hpp"
#include "handles/HandleConversions.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/FunctionCalls.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "tests/support/HandleStress.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" void KLInitialize_foundation_extdata_matrix_data();

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;
namespace mh = foundation::extdata::matrix_data::handles;

namespace {

kcos::COSClass* handleClass() {
    static kcos::COSClass* cls = [] {
        kcos::installFunctionDispatcher();
        KLInitialize_foundation_extdata_matrix_data();
        return kcos::ClassBuilder("bench.HandleObject").handle().property("v", "double").define();
    }();
    return cls;
}

OwnedQxArray objectsOf(std::size_t n, bool distinct) {
    OwnedQxArray array(omCreateKCOSMatrix(1, n, handleClass()->getInternedName()));
    kcos::COSInterfacePtr shared;
    for (std::size_t i = 0; i < n; ++i) {
        if (distinct || !shared) {
            shared = handleClass()->newInstance();
            handleClass()->prepareNewInstance(shared.get());
            handleClass()->constructNewInstance(shared.get());
        }
        omSetArrayElement(array.get(), i, shared);
    }
    return array;
}

// One engine, current on the benchmark thread, without a feval log.
struct Engine {
    Engine() : engine(kvm::KVM::create()), current(engine) { engine->setFevalLogCapacity(0); }
    ~Engine() { engine->shutdown(); }
    void drain() {
        while (engine->pendingRequestCount() > 0) engine->processPendingRequests();
    }
    std::shared_ptr<kvm::KVM> engine;
    kvm::ScopedCurrentKVM current;
};

td::TypedArray<td::HandleObjectRef> convertAll(const qxArray* objects, td::standalone::ClientArrayFactory& client) {
    const std::size_t n = qxGetNumberOfElements(objects);
    td::TypedArray<td::HandleObjectRef> references = client.createArray<td::HandleObjectRef>({1, n});
    tdt::SerializedInfoMap infos;
    tdt::ObjectIDSet ids;
    td::SerializationContext context;
    td::HandleObjectRef* out = references.begin();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = mh::createHandleObjectRef(objects, i, infos, false, false, nullptr, client, ids, context);
    return references;
}

void perHandle(benchmark::State& state, std::size_t n, std::uint64_t allocations) {
    const double handles = static_cast<double>(n) * static_cast<double>(state.iterations());
    state.counters["ns_per_handle"] =
        benchmark::Counter(handles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_handle"] = static_cast<double>(allocations) / handles;
}

// Most heap bytes live at once per handle during one untimed run of work,
// before what it made (and returns) is freed: on the stock heap a run that
// takes more pages than the heap keeps pays a page fault for each. Every
// benchmark here makes this one untimed run before its timed ones, so that
// none of them times the process's first touch of the pages it needs: a run
// of 1,000,000 distinct handles takes about a second and is timed once,
// where the map's is timed fifteen times and would pay for its first touch
// in one of them only.
template <typename Work>
double peakBytesPerHandle(std::size_t n, Work&& work) {
    const benchheap::CountingBytes counting;
    const std::int64_t before = benchheap::counters().live;
    benchheap::counters().peak = before;
    const auto made = work();
    return static_cast<double>(benchheap::counters().peak - before) / static_cast<double>(n);
}

// 10,000 to 1,000,000 handles a run; a run of the largest takes about a
// second, so each size runs for at least a second of timed work.
void handleCounts(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

void roundTrip(benchmark::State& state, bool distinct) {
    const auto n = static_cast<std::size_t>(state.range(0));
    OwnedQxArray objects = objectsOf(n, distinct);
    Engine engine;
    td::standalone::ClientArrayFactory client;
    // Slot 23 for every element, then slot 2 for the references: both are
    // handed back, to be dropped after the clock stops.
    auto there = [&] {
        td::TypedArray<td::HandleObjectRef> references = convertAll(objects.get(), client);
        tdt::DeserializedInfoCache cache;
        OwnedQxArray back = mh::createQxArrayFromHandleObjectRefs(nullptr, references, cache);
        return std::pair(std::move(references), std::move(back));
    };
    state.counters["peak_bytes_per_handle"] = peakBytesPerHandle(n, there);
    engine.drain();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = benchheap::allocations();
        auto [references, back] = there();
        benchmark::DoNotOptimize(back.get());
        allocations += benchheap::allocations() - before;
        state.PauseTiming();
        references = {};
        back.reset();
        engine.drain();
        state.ResumeTiming();
    }
    perHandle(state, n, allocations);
}

void BM_HandlesDistinctObjects(benchmark::State& state) { roundTrip(state, true); }
BENCHMARK(BM_HandlesDistinctObjects)->Apply(handleCounts);

void BM_HandlesOneObject(benchmark::State& state) { roundTrip(state, false); }
BENCHMARK(BM_HandlesOneObject)->Apply(handleCounts);

void BM_AddressMapBaseline(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    OwnedQxArray objects = objectsOf(n, true);
    auto insertAndFind = [&](std::unordered_map<std::uintptr_t, kcos::COSInterfacePtr>& byAddress) {
        std::vector<std::uintptr_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) {
            kcos::COSInterfacePtr object = omGetArrayElement(objects.get(), i);
            keys[i] = reinterpret_cast<std::uintptr_t>(object.get());
            byAddress.try_emplace(keys[i], std::move(object));
        }
        OwnedQxArray back(omCreateKCOSMatrix(1, n, handleClass()->getInternedName()));
        for (std::size_t i = 0; i < n; ++i) omSetArrayElement(back.get(), i, byAddress.find(keys[i])->second);
        return back;
    };
    state.counters["peak_bytes_per_handle"] = peakBytesPerHandle(n, [&] {
        auto byAddress = std::make_unique<std::unordered_map<std::uintptr_t, kcos::COSInterfacePtr>>();
        OwnedQxArray back = insertAndFind(*byAddress);
        return std::pair(std::move(byAddress), std::move(back));
    });
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = benchheap::allocations();
        std::unordered_map<std::uintptr_t, kcos::COSInterfacePtr> byAddress;
        OwnedQxArray back = insertAndFind(byAddress);
        benchmark::DoNotOptimize(back.get());
        allocations += benchheap::allocations() - before;
        state.PauseTiming();
        back.reset();
        byAddress.clear();
        state.ResumeTiming();
    }
    perHandle(state, n, allocations);
}
BENCHMARK(BM_AddressMapBaseline)->Apply(handleCounts);

void BM_ReleaseRequests(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    OwnedQxArray objects = objectsOf(n, true);
    Engine engine;
    td::standalone::ClientArrayFactory client;
    // One untimed release first, as the round trips make one untimed run
    // (above peakBytesPerHandle).
    { const td::TypedArray<td::HandleObjectRef> warmUp = convertAll(objects.get(), client); }
    engine.drain();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        td::TypedArray<td::HandleObjectRef> references = convertAll(objects.get(), client);
        state.ResumeTiming();
        const std::uint64_t before = benchheap::allocations();
        references = {};
        engine.drain();
        allocations += benchheap::allocations() - before;
    }
    perHandle(state, n, allocations);
}
BENCHMARK(BM_ReleaseRequests)->Apply(handleCounts);

void BM_HandleStress(benchmark::State& state) {
    constexpr unsigned threads = 8;
    constexpr std::size_t rounds = 100'000;
    for (auto _ : state) {
        handlestress::Rig rig(handleClass(), 64);
        const std::size_t failures = rig.run(threads, rounds);
        rig.settle();
        if (failures != 0 || rig.entriesLeft() != 0 || !rig.onlyTheArraysHoldTheObjects())
            state.SkipWithError("a reference lost its object, or something was left behind");
    }
    state.counters["ns_per_round"] =
        benchmark::Counter(static_cast<double>(threads * rounds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HandleStress)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
