// What element-wise customization costs: the Record round trip of
// bench_record.cpp (slot 13, then slot 8) with Record made an element-mixin
// class, "MixinRecord", whose outgoing method renames "label" to "name" and
// whose incoming method renames it back. Compare with BM_RecordRoundTrip of
// the same run:
//
//   md_bench --benchmark_filter='BM_(Mixin)?RecordRoundTrip/(10000|100000)$'
//
//   BM_MixinRecordRoundTrip/N   a 1-by-N MixinRecord array: slot 13, then slot 8
//
// Counters, from one untimed round trip that also checks that every record
// came back equal: records, allocs_per_record (operator new calls / N).
#include "HeapCounter.hpp"
#include "PlainRecord.hpp"
#include "RecordClasses.hpp"

#include "host/cppmicroservices/BundleContext.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>

namespace foundation::tesseldata::intessel_impl {
// Registers the in-tessel service implementation with the given bundle context; registerService
// calls it once, after the framework has started.
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
}

namespace {

namespace td = foundation::tesseldata;
namespace os = object_serialization;
using kcos::internal::makeInterned;

// Starts the framework from the objects folder and registers the service on the first call only,
// because the static initializer runs once per process; later calls from every benchmark run cost
// only the check of the static.
void registerService() {
    static const bool registered = [] {
        foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
        cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
        td::intessel_impl::RegisterInTesselInterface(context);
        return true;
    }();
    (void)registered;
}

// Record's properties, its own, under the element mixin.
const kcos::COSClass& mixinRecordClass() {
    // Built on first use and kept for the process's life: a class that repeats every property name
    // and type of Record under the custom element serialization mixin, so that values can move
    // between the two classes by property name.
    static const kcos::COSClass* const cls = [] {
        const kcos::COSClass& record = benchrecord::recordClass();
        kcos::ClassBuilder builder("MixinRecord");
        builder.superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME);
        for (const kcos::COSPropInfo* p : record.allProperties())
            builder.property(p->getName(), p->getDataTypeId().str());
        // The save method renames label to name in the outgoing element content, and the load
        // method renames name back to label, so a record that goes out and comes back keeps its
        // own property names.
        builder.method(
            os::ELEMENT_SAVE_METHOD_NAME, false, 0,
            [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int, std::vector<OwnedQxArray>&) {
                // in.at(0) throws std::out_of_range when no input array is passed, rather than
                // reading past the vector.
                os::elementContentOf(in.at(0)).rename("label", "name", "", "");
            });
        builder.method(
            os::ELEMENT_LOAD_METHOD_NAME, true, 0,
            [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int, std::vector<OwnedQxArray>&) {
                os::elementContentOf(in.at(0)).rename("name", "label", "", "");
            });
        return builder.define();
    }();
    return *cls;
}

// Copies every stored value of one object into a new object of another
// class with the same property names.
kcos::COSInterfacePtr copyInto(const kcos::COSInterfacePtr& from, const kcos::COSClass& to) {
    const kcos::COSObject* source = kcos::cosiToObject(from.get());
    // The new object goes through newInstance, prepareNewInstance and constructNewInstance, in
    // that order, before any value is stored in it.
    kcos::COSInterfacePtr object = to.newInstance();
    to.prepareNewInstance(object.get());
    to.constructNewInstance(object.get());
    auto* target = kcos::cosiToObject(object.get());
    for (const kcos::COSPropInfo* p : source->getClass()->allProperties()) {
        // Properties are matched by interned name. A source property that the target class lacks
        // stops the copy with an exception instead of silently dropping the value.
        const kcos::COSPropInfo* q = kcos::cosiToProp(to.findProperty(p->getInternedName()));
        if (!q) throw std::runtime_error(std::string("no property ") + p->getName() + " in " + to.getName());
        target->storeValue(q, do_shared_copy(source->storedValue(p)));
    }
    return object;
}

const OwnedQxArray& mixinRecords(std::size_t n) {
    // Arrays are cached per size and never freed, so each size is built once and every later run
    // reuses it. made[n] creates an empty slot on the first lookup, and the null check then fills
    // it.
    static std::map<std::size_t, OwnedQxArray> made;
    OwnedQxArray& slot = made[n];
    if (!slot) {
        const kcos::COSClass& cls = mixinRecordClass();
        OwnedQxArray records = benchrecord::makeRecordArray(n);
        // A 1-by-n matrix of the mixin class, filled with a copy of each plain record that
        // makeRecordArray builds.
        slot.reset(omCreateKCOSMatrix(1, n, cls.getInternedName()));
        for (std::size_t i = 0; i < n; ++i)
            omSetArrayElement(slot.get(), i, copyInto(omGetArrayElement(records.get(), i), cls));
    }
    return slot;
}

OwnedQxArray roundTrip(const qxArray* records) {
    auto& service = td::tessel::inTesselService();
    td::tessel::ServerArrayFactory factory(true, false, true, true, false, true, true);
    td::ArrayFactory clientFactory;
    td::tessel::detail::ObjectIDSet passThrough;
    td::SerializationContext context;
    // Client class info is taken from the native array itself. The value-object array of the same
    // two dimensions is then filled from the records and converted back into a native array.
    td::ValueObjectArray objects =
        clientFactory.createValueObjectArray({qxGetDimensions(records)[0], qxGetDimensions(records)[1]},
                                             service.createClientClassInfoFromQxArray(records, &factory));
    service.fillValueObjectsFromQxArray(objects, records, &factory, clientFactory, false, passThrough, context);
    return service.createQxArrayFromValueObjectArray(std::move(objects), &factory, false);
}

void checkRecords(const qxArray* back, std::size_t n) {
    // A null result, or any element count other than n, fails before any element is read.
    if (!back || qxGetNumberOfElements(back) != n)
        throw std::runtime_error("MixinRecord round trip: wrong element count");
    const kcos::COSClass& record = benchrecord::recordClass();
    // Each returned element is copied back into a plain Record held in a one-element array, so
    // that readRecord can compare it with plainRecord(i). Any difference throws, naming the index.
    OwnedQxArray one(omCreateKCOSMatrix(1, 1, record.getInternedName()));
    for (std::size_t i = 0; i < n; ++i) {
        omSetArrayElement(one.get(), 0, copyInto(omGetArrayElement(back, i), record));
        if (!(benchrecord::readRecord(one.get(), 0) == benchrecord::plainRecord(i)))
            throw std::runtime_error("MixinRecord: record " + std::to_string(i) + " came back changed");
    }
}

void BM_MixinRecordRoundTrip(benchmark::State& state) {
    registerService();
    const auto n = static_cast<std::size_t>(state.range(0));
    const qxArray* records = mixinRecords(n).get();
    static std::map<std::size_t, double> allocationsPerRecord;
    // The untimed round trip runs only on the first run of each size. Its result is cached and
    // reported again by later runs; for example, 2,000,000 new calls for n = 100,000 gives 20.
    if (!allocationsPerRecord.count(n)) {
        try {
            const std::uint64_t before = benchheap::allocations();
            OwnedQxArray back = roundTrip(records);
            // Allocations are counted before checkRecords, so the check's own copies are not
            // included.
            allocationsPerRecord[n] = static_cast<double>(benchheap::allocations() - before) / static_cast<double>(n);
            checkRecords(back.get(), n);
        } catch (const std::exception& e) {
            // On failure the run is marked skipped, and the state loop is emptied before
            // returning, so the timed loop never runs.
            state.SkipWithError(e.what());
            for (auto _ : state) {}
            return;
        }
    }
    for (auto _ : state) {
        OwnedQxArray back = roundTrip(records);
        // back is destroyed at the end of each iteration, so freeing the result is timed along
        // with the round trip.
        benchmark::DoNotOptimize(back);
    }
    state.counters["records"] = static_cast<double>(n);
    state.counters["allocs_per_record"] = allocationsPerRecord[n];
}

// Two sizes, 10,000 and 100,000 records, reported in milliseconds.
BENCHMARK(BM_MixinRecordRoundTrip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
