// Property reads and property walks through the library against the bare
// host work they stand for.
//
//   BM_ValueObjectRead       ValueObjectQxImpl operator[] of one double property
//   BM_BareHostRead          the host read of the same property plus its
//                            conversion to a data-array Array
//   BM_PropertyIteratorWalk  begin..end of the property iterator of an
//                            object of 8 properties, each dereferenced
//   BM_BareHostWalk          visiting the same 8 properties and making their
//                            identifiers, which is what the walk yields
//   BM_PropertyIteratorWalkReading / BM_BareHostWalkReading
//                            the same, reading every property's value too
//
// Counters: allocs_per_op, operator new calls per iteration.
#include "HeapCounter.hpp"

#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/Factories.hpp"
#include "objects/ClassInfoQxImpl.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ValueObjectQxImpl.hpp"

#include <benchmark/benchmark.h>

namespace td = foundation::tesseldata;
namespace md = foundation::extdata::matrix_data;
using kcos::internal::makeInterned;

namespace {

// One class of 8 double properties p0 to p7, one instance of it, and the library's value-object
// view of that instance. All benchmarks share it.
struct Subject {
    kcos::COSClass* cls;
    kcos::COSInterfacePtr object;
    td::ValueObject view;

    explicit Subject(const char* name) {
        kcos::ClassBuilder builder(name);
        for (int i = 0; i < 8; ++i) {
            kcos::COSPropInfo::Definition d;
            d.name = "p" + std::to_string(i);
            d.type = "double";
            // Each default captures its own i, so p3 starts at 3.0.
            d.defaultValue = [i] { return OwnedQxArray(qxCreateDoubleScalar(i)); };
            builder.property(d);
        }
        cls = builder.define();
        object = cls->newInstance();
        cls->prepareNewInstance(object.get());
        cls->constructNewInstance(object.get());
        // The view wraps the same object, with class info named as the class was.
        view = td::ValueObject(
            new md::ValueObjectQxImpl(td::ClassInfo(new md::ClassInfoQxImpl(td::TesselClassIdentifier(name))), object));
    }
};

// Built once on the first call. Every benchmark calls this before reading its allocation count, so
// the setup never enters allocs_per_op.
Subject& subject() {
    static Subject s("bench.Subject");
    return s;
}

// Divides the calls made since before by the iterations: 3,000 calls over 1,000 iterations give 3.
void countAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(benchheap::allocations() - before) /
                                                         static_cast<double>(state.iterations()));
}

// The bare host read of one property as a data-array Array.
td::Array bareRead(kcos::COSObject* object, kcos::COSInterface* member) {
    // Interned once, so making it is not counted on every read.
    static const kcos::COSInternedBase any = makeInterned("any");
    // Every getProperty is paired with the releaseProperty below. The conversion the repository
    // gives for "any" and the property's data type turns the value into a native array.
    const kcos::COSValueHandle value = object->getProperty(member, kcos::getSystemClient());
    const kcos::COSConversion* conversion =
        kcos::COSTypeRepository::getConversion(any, kcos::cosiToProp(member)->getDataTypeId());
    OwnedQxArray native(conversion->valueToNative(value));
    // The value is released once its native array exists, before the Array is built from that
    // array.
    object->releaseProperty(value, kcos::getSystemClient());
    return td::tessel::ArrayFactory().createArrayFromQxArray(std::move(native));
}

void BM_ValueObjectRead(benchmark::State& state) {
    // The view's implementation is fetched once, outside the timed loop.
    tessel::data::impl::ValueObjectImpl& view = *subject().view.valueImpl();
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        // The name is built as a std::string on each iteration, as BM_BareHostRead builds it too,
        // so both pay the same for it.
        std::shared_ptr<tessel::data::impl::ArrayImpl> value = view[std::string("p3")];
        benchmark::DoNotOptimize(value.get());
    }
    countAllocations(state, before);
}
BENCHMARK(BM_ValueObjectRead);

void BM_BareHostRead(benchmark::State& state) {
    auto* object = kcos::cosiToObject(subject().object.get());
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        // The property is looked up by name on every iteration, as the view's read is given a name
        // too.
        td::Array array = bareRead(object, object->findProperty(makeInterned(std::string("p3"))));
        benchmark::DoNotOptimize(array.impl());
    }
    countAllocations(state, before);
}
BENCHMARK(BM_BareHostRead);

void BM_PropertyIteratorWalk(benchmark::State& state) {
    Subject& s = subject();
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        std::size_t n = 0;
        for (auto it = s.view.begin(), end = s.view.end(); !(it == end); ++it) {
            // The identifier's address goes to DoNotOptimize so the dereference is kept.
            td::Property p = *it;
            benchmark::DoNotOptimize(&p.getIdentifier());
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    countAllocations(state, before);
}
BENCHMARK(BM_PropertyIteratorWalk);

void BM_BareHostWalk(benchmark::State& state) {
    Subject& s = subject();
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        for (kcos::COSPropInfo* prop : s.cls->allProperties()) {
            // Skips the properties that md::isListedProperty rejects, so this loop visits the same
            // properties that the iterator yields.
            if (!md::isListedProperty(*prop)) continue;
            // The identifier is built from the defining class's name and the property's name.
            td::TesselPropertyIdentifier id(td::TesselClassIdentifier(prop->getDefiningClass()->getName()),
                                            prop->getName());
            benchmark::DoNotOptimize(&id);
        }
    }
    countAllocations(state, before);
}
BENCHMARK(BM_BareHostWalk);

void BM_PropertyIteratorWalkReading(benchmark::State& state) {
    Subject& s = subject();
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        for (auto it = s.view.begin(), end = s.view.end(); !(it == end); ++it) {
            td::Property p = *it;
            // castToArray reads the property's value, the part the reading walk adds.
            td::Array value = p.castToArray();
            benchmark::DoNotOptimize(value.impl());
        }
    }
    countAllocations(state, before);
}
BENCHMARK(BM_PropertyIteratorWalkReading);

void BM_BareHostWalkReading(benchmark::State& state) {
    Subject& s = subject();
    auto* object = kcos::cosiToObject(s.object.get());
    const std::uint64_t before = benchheap::allocations();
    for (auto _ : state) {
        for (kcos::COSPropInfo* prop : s.cls->allProperties()) {
            if (!md::isListedProperty(*prop)) continue;
            td::TesselPropertyIdentifier id(td::TesselClassIdentifier(prop->getDefiningClass()->getName()),
                                            prop->getName());
            // Finds the property again from the identifier's name rather than using prop, so each
            // read includes a name lookup, as BM_BareHostRead's does.
            td::Array value = bareRead(object, object->findProperty(makeInterned(id.getPropertyName())));
            benchmark::DoNotOptimize(value.impl());
        }
    }
    countAllocations(state, before);
}
BENCHMARK(BM_BareHostWalkReading);

} // namespace
