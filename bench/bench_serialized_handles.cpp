// Serialized handles: value objects that refer to shared handle objects,
// saved through slot 13 (serializing) and rebuilt through slot 8, against
// the same graph whose shared parts are plain nested value objects.
//
//   BM_SerializedHandleGraph/N   N value objects, each "peer" one of 1,000
//                                handle objects; every handle comes back as
//                                one object
//   BM_PlainNestedGraph/N        the same N value objects, each "peer" one of
//                                1,000 value objects (saved and rebuilt once
//                                per reference: value objects have no
//                                identity)
//
// Counters: ns_per_reference, allocs_per_reference (operator new calls).
#include "HeapCounter.hpp"

#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/Factories.hpp"
#include "service/InTesselImpl.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;

namespace {

constexpr std::size_t sharedTargets = 1'000;

struct Classes {
    kcos::COSClass* handle;
    kcos::COSClass* plain;
    kcos::COSClass* record;
};

const Classes& classes() {
    static const Classes defined = [] {
        foundation::startup::installAndStart("bin\\win64\\kda_objects");
        foundation::startup::getFramework().GetBundleContext().RegisterService<td::tessel::detail::InTesselInterface>(
            std::make_shared<foundation::extdata::matrix_data::InTesselImpl>());
        return Classes{
            kcos::ClassBuilder("bench.SerialPeer").handle().property("v", "double").define(),
            kcos::ClassBuilder("bench.SerialPlain").property("v", "double").define(),
            kcos::ClassBuilder("bench.SerialRecord").property("id", "double").property("peer").define(),
        };
    }();
    return defined;
}

kcos::COSInterfacePtr instance(kcos::COSClass* cls, double v) {
    kcos::COSInterfacePtr object = cls->newInstance();
    cls->prepareNewInstance(object.get());
    cls->constructNewInstance(object.get());
    OwnedQxArray value(qxCreateDoubleScalar(v));
    omSetPropertyWithNoPermissionCheck(object, {}, makeInterned(cls == classes().record ? "id" : "v"), value.get());
    return object;
}

// n records, record i referring to target i mod 1,000.
OwnedQxArray graph(std::size_t n, kcos::COSClass* targetClass) {
    std::vector<OwnedQxArray> targets;
    for (std::size_t t = 0; t < sharedTargets; ++t)
        targets.emplace_back(omCreateKCOSScalar(instance(targetClass, static_cast<double>(t))));
    OwnedQxArray records(omCreateKCOSMatrix(1, n, classes().record->getInternedName()));
    const kcos::COSInternedBase peer = makeInterned("peer");
    for (std::size_t i = 0; i < n; ++i) {
        kcos::COSInterfacePtr record = instance(classes().record, static_cast<double>(i));
        omSetPropertyWithNoPermissionCheck(record, {}, peer, targets[i % sharedTargets].get());
        omSetArrayElement(records.get(), i, record);
    }
    return records;
}

void roundTrip(benchmark::State& state, kcos::COSClass* targetClass) {
    const auto n = static_cast<std::size_t>(state.range(0));
    OwnedQxArray records = graph(n, targetClass);
    std::shared_ptr<kvm::KVM> engine = kvm::KVM::create();
    std::uint64_t allocations = 0;
    {
        kvm::ScopedCurrentKVM current(engine);
        for (auto _ : state) {
            const std::uint64_t before = benchheap::allocations();
            td::tessel::ServerArrayFactory saving(true, false, true, true, true, true, true);
            td::Array values = saving.createArray(records.get());
            td::tessel::ServerArrayFactory loading(true, false, true, true, true, true, true);
            OwnedQxArray back = loading.createQxArray(values);
            benchmark::DoNotOptimize(back.get());
            allocations += benchheap::allocations() - before;
            state.PauseTiming();
            back.reset();
            values = {};
            state.ResumeTiming();
        }
    }
    engine->shutdown();
    const double references = static_cast<double>(n) * static_cast<double>(state.iterations());
    state.counters["ns_per_reference"] =
        benchmark::Counter(references, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_reference"] = static_cast<double>(allocations) / references;
}

void BM_SerializedHandleGraph(benchmark::State& state) { roundTrip(state, classes().handle); }
BENCHMARK(BM_SerializedHandleGraph)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainNestedGraph(benchmark::State& state) { roundTrip(state, classes().plain); }
BENCHMARK(BM_PlainNestedGraph)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
