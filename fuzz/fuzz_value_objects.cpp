// Fuzz target: value objects into live objects and back. Fuzzed value-object
// arrays (known, unknown and malformed class names; properties by fuzzed
// names holding fuzzed values and nested value objects) go through slot 8
// into native object arrays, and what comes out goes through slot 13 again.
#include "FuzzSupport.hpp"
#include "FuzzValues.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/Reference.hpp"
#include "objects/ClientClassInfo.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace td = foundation::tesseldata;
namespace md = foundation::extdata::matrix_data;

namespace {

// How deep fuzzed value objects hold each other.
constexpr int MAX_VALUE_DEPTH = 3;
constexpr std::size_t MAX_ELEMENTS = 3;

kcos::COSPropInfo::Definition prop(const char* name, const char* type) {
    kcos::COSPropInfo::Definition d;
    d.name = name;
    d.type = type;
    return d;
}

void defineClasses() {
    static const bool defined = [] {
        kcos::ClassBuilder("fz.Point").property(prop("x", "double")).property(prop("y", "any")).define();
        kcos::COSPropInfo::Definition secret = prop("secret", "double");
        secret.getAccess = secret.setAccess = kcos::Access::Private;
        kcos::ClassBuilder("fz.Holder").property(prop("p", "any")).property(secret).define();
        kcos::ClassBuilder("fz.Special").superclass("fz.Point").property(prop("z", "cell")).define();
        kcos::ClassBuilder("fz.Handle").handle().property(prop("x", "double")).define();
        return true;
    }();
    (void)defined;
}

std::string fuzzedClassName(FuzzedDataProvider& in) {
    static const char* const KNOWN[] = {"fz.Point", "fz.Holder", "fz.Special", "fz.Handle", "fz", ""};
    if (in.ConsumeBool()) return KNOWN[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KNOWN) - 1)];
    return in.ConsumeRandomLengthString(16);
}

std::string fuzzedPropertyName(FuzzedDataProvider& in) {
    static const char* const KNOWN[] = {"x", "y", "p", "z", "secret", "fz.Point.x", ""};
    if (in.ConsumeBool()) return KNOWN[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KNOWN) - 1)];
    return in.ConsumeRandomLengthString(12);
}

td::ValueObjectArray fuzzedValueObjects(FuzzedDataProvider& in, td::tessel::ServerArrayFactory& factory, int depth);

td::ValueObject fuzzedValueObject(FuzzedDataProvider& in, td::tessel::ServerArrayFactory& factory, int depth) {
    const std::string cls = fuzzedClassName(in);
    td::ValueObject value;
    if (!mdfuzz::cleanly([&] {
            value = td::ArrayFactory().createValueObject(md::createClientClassInfoFromClassName(cls.c_str(), &factory));
        }))
        return {};
    const std::size_t writes = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t w = 0; w < writes && in.remaining_bytes() > 0; ++w) {
        const std::string name = fuzzedPropertyName(in);
        const td::Array written = depth < MAX_VALUE_DEPTH && in.ConsumeBool()
                                      ? td::Array(fuzzedValueObjects(in, factory, depth + 1))
                                      : mdfuzz::fuzzedValue(in, 0);
        mdfuzz::cleanly([&] {
            td::Reference<td::Array> reference = value.getPropertyReference(td::TesselPropertyIdentifier(name));
            reference = written;
        });
    }
    return value;
}

td::ValueObjectArray fuzzedValueObjects(FuzzedDataProvider& in, td::tessel::ServerArrayFactory& factory, int depth) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, MAX_ELEMENTS);
    td::ValueObjectArray values = td::ArrayFactory().createValueObjectArray({1, n});
    for (std::size_t i = 0; i < n; ++i)
        if (td::ValueObject value = fuzzedValueObject(in, factory, depth)) values.mutableElement(i) = value;
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mdfuzz::service();
    defineClasses();
    // Conversions run in an engine, as the host runs them: handle objects
    // become references counted in it.
    static const std::shared_ptr<kvm::KVM> engine = kvm::KVM::create();
    kvm::ScopedCurrentKVM current(engine);
    FuzzedDataProvider in(data, size);
    td::tessel::ServerArrayFactory factory(true, false, true, true, in.ConsumeBool(), true, true);
    const td::ValueObjectArray values = fuzzedValueObjects(in, factory, 0);

    OwnedQxArray native;
    if (!mdfuzz::cleanly([&] { native = factory.createQxArray(values); })) return 0;
    // A conversion that succeeds gives one object per value (or none for an
    // empty array).
    if (values.getNumberOfElements() != 0 && native &&
        qxGetNumberOfElements(native.get()) != values.getNumberOfElements())
        mdfuzz::finding();
    if (!native) return 0;
    td::Array again;
    mdfuzz::cleanly([&] { again = factory.createArray(native.get()); });
    again = {};
    native.reset();
    // The releases of the references dropped above.
    while (engine->pendingRequestCount() > 0) engine->processPendingRequests();
    return 0;
}
