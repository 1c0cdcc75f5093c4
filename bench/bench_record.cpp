// The library's headline figure: N "Record" objects of the class system go
// through the service into value objects (slot 13) and back into N new live
// objects (slot 8), against the same records as plain structs round-tripped
// through memory with cereal and with Boost.Serialization (binary archives).
// bench/measure_all.sh runs these with the pickle baseline; bench/figures.py
// makes the tables and the plot of the README from what it collects.
//
//   BM_RecordRoundTrip/N   a 1-by-N Record array: slot 13, then slot 8
//   BM_CerealRoundTrip/N   std::vector<PlainRecord> to a cereal binary
//                          archive in a string and back into a new vector
//   BM_BoostRoundTrip/N    the same with a Boost.Serialization binary archive
//   BM_PlainDeepCopy/N     a copy of the std::vector<PlainRecord> (every
//                          string copied): the floor of any round trip
//
// A timed iteration includes freeing what the round trip made, as in the
// pickle baseline. Counters, from one untimed round trip before the first
// timed one, which also checks that every record came back equal:
//   records            N
//   allocs_per_record  operator new calls / N
//   peak_MiB           most heap bytes live at once during the round trip,
//                      above what was live before it (the input excluded)
#include "HeapCounter.hpp"
#include "PlainRecord.hpp"
#include "RecordClasses.hpp"

#include "host/cppmicroservices/BundleContext.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <benchmark/benchmark.h>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/array.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The library's exported entry point.
namespace foundation::tesseldata::intessel_impl {
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
}

// cereal finds these through the records' namespace.
namespace benchrecord {
template <typename Archive>
void serialize(Archive& archive, PlainPoint& p) {
    archive(p.x, p.y);
}
template <typename Archive>
void serialize(Archive& archive, PlainRecord& r) {
    archive(r.id, r.x, r.y, r.z, r.label, r.tags, r.values, r.origin);
}
} // namespace benchrecord

// Boost.Serialization's non-intrusive form; out of cereal's sight.
namespace boost::serialization {
template <typename Archive>
void serialize(Archive& archive, benchrecord::PlainPoint& p, unsigned int /*version*/) {
    archive& p.x& p.y;
}
template <typename Archive>
void serialize(Archive& archive, benchrecord::PlainRecord& r, unsigned int /*version*/) {
    archive& r.id& r.x& r.y& r.z& r.label& r.tags& r.values& r.origin;
}
} // namespace boost::serialization

namespace {

namespace td = foundation::tesseldata;
using benchrecord::PlainRecord;
using Plain = std::vector<PlainRecord>;

// The data-array API finds the service through the host's registry, also
// for the nested conversion of each Record's origin.
void registerService() {
    static const bool registered = [] {
        foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
        cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
        td::intessel_impl::RegisterInTesselInterface(context);
        return true;
    }();
    (void)registered;
}

// Both inputs of one N, made together on first use so that they meet a heap
// in the same state.
struct Inputs {
    explicit Inputs(std::size_t n) : records(benchrecord::makeRecordArray(n)) {
        plain.reserve(n);
        for (std::size_t i = 0; i < n; ++i) plain.push_back(benchrecord::plainRecord(i));
    }
    OwnedQxArray records;
    Plain plain;
};

const Inputs& inputs(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Inputs>> made;
    auto& slot = made[n];
    if (!slot) slot = std::make_unique<Inputs>(n);
    return *slot;
}

// ---- the three round trips ---------------------------------------------------------
// The data-array API's conversions: a server factory per conversion, as the
// API makes one for each call it serves.
OwnedQxArray recordRoundTrip(const qxArray* records) {
    auto& service = td::tessel::inTesselService();
    td::tessel::ServerArrayFactory factory(true, false, true, true, false, true, true);
    td::ArrayFactory clientFactory;
    td::tessel::detail::ObjectIDSet passThrough;
    td::SerializationContext context;
    // The destination as the data-array API makes it: shaped like the
    // native array and carrying its class.
    td::ValueObjectArray objects =
        clientFactory.createValueObjectArray({qxGetDimensions(records)[0], qxGetDimensions(records)[1]},
                                             service.createClientClassInfoFromQxArray(records, &factory));
    service.fillValueObjectsFromQxArray(objects, records, &factory, clientFactory, false, passThrough, context);
    return service.createQxArrayFromValueObjectArray(std::move(objects), &factory, false);
}

Plain cerealRoundTrip(const Plain& records) {
    std::ostringstream out(std::ios::binary);
    {
        cereal::BinaryOutputArchive archive(out);
        archive(records);
    }
    std::istringstream in(std::move(out).str(), std::ios::binary);
    Plain back;
    {
        cereal::BinaryInputArchive archive(in);
        archive(back);
    }
    return back;
}

Plain boostRoundTrip(const Plain& records) {
    std::ostringstream out(std::ios::binary);
    {
        boost::archive::binary_oarchive archive(out);
        archive << records;
    }
    std::istringstream in(std::move(out).str(), std::ios::binary);
    Plain back;
    {
        boost::archive::binary_iarchive archive(in);
        archive >> back;
    }
    return back;
}

// ---- checks and counters -----------------------------------------------------------
void check(bool same, const char* what, std::size_t i) {
    if (!same) throw std::runtime_error(std::string(what) + ": record " + std::to_string(i) + " came back changed");
}

void checkRecords(const qxArray* back, std::size_t n) {
    if (!back || qxGetNumberOfElements(back) != n) throw std::runtime_error("Record round trip: wrong element count");
    for (std::size_t i = 0; i < n; ++i)
        check(benchrecord::readRecord(back, i) == benchrecord::plainRecord(i), "Record", i);
}

void checkPlain(const Plain& back, std::size_t n, const char* what) {
    if (back.size() != n) throw std::runtime_error(std::string(what) + ": wrong record count");
    for (std::size_t i = 0; i < n; ++i) check(back[i] == benchrecord::plainRecord(i), what, i);
}

// Heap use of one round trip, from an untimed run that also checks what
// came back. Taken once per benchmark and N, not again for each repetition.
struct HeapUse {
    double allocationsPerRecord;
    double peakMiB;
};

template <typename RoundTrip, typename Check>
HeapUse measureOnce(std::size_t n, RoundTrip&& roundTrip, Check&& checkResult) {
    const benchheap::CountingBytes counting;
    const benchheap::Counters before = benchheap::counters();
    benchheap::counters().peak = benchheap::counters().live;
    auto back = roundTrip();
    const benchheap::Counters after = benchheap::counters();
    checkResult(back);
    return {static_cast<double>(after.allocations - before.allocations) / static_cast<double>(n),
            static_cast<double>(after.peak - before.live) / (1024.0 * 1024.0)};
}

template <typename RoundTrip, typename Check>
void runRoundTrip(benchmark::State& state, const char* name, RoundTrip&& roundTrip, Check&& checkResult) {
    static std::map<std::pair<std::string, std::size_t>, HeapUse> measured;
    const auto n = static_cast<std::size_t>(state.range(0));
    auto it = measured.find({name, n});
    if (it == measured.end()) {
        try {
            it = measured.emplace(std::pair(std::string(name), n), measureOnce(n, roundTrip, checkResult)).first;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            for (auto _ : state) {}
            return;
        }
    }
    for (auto _ : state) {
        auto back = roundTrip();
        benchmark::DoNotOptimize(back);
    }
    state.counters["records"] = static_cast<double>(n);
    state.counters["allocs_per_record"] = it->second.allocationsPerRecord;
    state.counters["peak_MiB"] = it->second.peakMiB;
}

void BM_RecordRoundTrip(benchmark::State& state) {
    registerService();
    const auto n = static_cast<std::size_t>(state.range(0));
    const qxArray* records = inputs(n).records.get();
    runRoundTrip(
        state, "Record", [records] { return recordRoundTrip(records); },
        [n](const OwnedQxArray& back) { checkRecords(back.get(), n); });
}

void BM_CerealRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Plain& records = inputs(n).plain;
    runRoundTrip(
        state, "cereal", [&records] { return cerealRoundTrip(records); },
        [n](const Plain& back) { checkPlain(back, n, "cereal"); });
}

void BM_BoostRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Plain& records = inputs(n).plain;
    runRoundTrip(
        state, "Boost", [&records] { return boostRoundTrip(records); },
        [n](const Plain& back) { checkPlain(back, n, "Boost.Serialization"); });
}

void BM_PlainDeepCopy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Plain& records = inputs(n).plain;
    runRoundTrip(
        state, "copy", [&records] { return Plain(records); },
        [n](const Plain& back) { checkPlain(back, n, "plain deep copy"); });
}

// BENCH_IDLE_THREAD=1 starts, before any benchmark runs, a thread that only
// waits. A process that has only ever had one thread takes the C library's
// single-thread shortcuts: malloc and free skip their arena locks, and
// std::shared_ptr counts with plain adds instead of locked ones. Two
// one-thread processes get those shortcuts and two threads of one process
// cannot, so this tells how much of the gap between them is the shortcuts
// and how much is the threads getting in each other's way.
const bool idleThreadStarted = [] {
    const char* idle = std::getenv("BENCH_IDLE_THREAD");
    if (idle == nullptr || std::string_view(idle) != "1") return false;
    std::thread([] {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    return true;
}();

// Throughput on several threads at once: each thread round-trips records of
// its own (the same classes) and checks them once; the figure is records per
// second over all threads, in wall time.
void BM_RecordRoundTripThreads(benchmark::State& state) {
    constexpr std::size_t n = 10'000;
    registerService();
    OwnedQxArray records = benchrecord::makeRecordArray(n);
    try {
        checkRecords(recordRoundTrip(records.get()).get(), n);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {}
        return;
    }
    for (auto _ : state) {
        OwnedQxArray back = recordRoundTrip(records.get());
        benchmark::DoNotOptimize(back.get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["idle_thread"] = idleThreadStarted ? 1 : 0;
}

void recordCounts(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RecordRoundTrip)->Apply(recordCounts);
BENCHMARK(BM_CerealRoundTrip)->Apply(recordCounts);
BENCHMARK(BM_BoostRoundTrip)->Apply(recordCounts);
BENCHMARK(BM_PlainDeepCopy)->Apply(recordCounts);
BENCHMARK(BM_RecordRoundTripThreads)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
