// Fuzz target: property access by fuzzed names and values. Element views of
// slot 14 read properties by fuzzed names and identifiers; references of
// slot 20 read them and write fuzzed values (numbers, text, cells and
// structs nested a few levels, string arrays, restored native bytes).
#include "FuzzSupport.hpp"
#include "FuzzValues.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/Reference.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace td = foundation::tesseldata;

namespace {

// The derived class adds its own property named "secret" of type any, while the base's "secret" is
// private for both get and set, so the same name meets two access rules depending on which class
// is picked.
struct Classes {
    kcos::COSClass* base;
    kcos::COSClass* derived;
};

kcos::COSPropInfo::Definition prop(const char* name, const char* type) {
    kcos::COSPropInfo::Definition d;
    d.name = name;
    d.type = type;
    return d;
}

const Classes& classes() {
    // The lambda runs only on the first call, so both classes are defined once, however many
    // inputs the fuzzer runs.
    static const Classes defined = [] {
        kcos::COSPropInfo::Definition secret = prop("secret", "double");
        secret.getAccess = secret.setAccess = kcos::Access::Private;
        kcos::COSPropInfo::Definition constant = prop("k", "double");
        constant.constant = true;
        // "dep" is dependent and has a getter that returns a scalar 1, so it can be read with
        // nothing stored behind it.
        kcos::COSPropInfo::Definition dependent = prop("dep", "any");
        dependent.dependent = true;
        dependent.getter = [](kcos::COSObject&) { return OwnedQxArray(qxCreateDoubleScalar(1)); };
        kcos::COSClass* base = kcos::ClassBuilder("fz.Base")
                                   .property(prop("a", "any"))
                                   .property(prop("d", "double"))
                                   .property(prop("c", "cell"))
                                   .property(secret)
                                   .property(constant)
                                   .property(dependent)
                                   .define();
        kcos::COSClass* derived =
            kcos::ClassBuilder("fz.Derived").superclass("fz.Base").property(prop("secret", "any")).define();
        return Classes{base, derived};
    }();
    return defined;
}

// Builds a 1-by-n object array of `cls`. Each element is created, prepared and constructed, in
// that order, before it is stored at position i.
OwnedQxArray instancesOf(kcos::COSClass* cls, std::size_t n) {
    OwnedQxArray a(omCreateKCOSMatrix(1, n, cls->getInternedName()));
    for (std::size_t i = 0; i < n; ++i) {
        kcos::COSInterfacePtr object = cls->newInstance();
        cls->prepareNewInstance(object.get());
        cls->constructNewInstance(object.get());
        omSetArrayElement(a.get(), i, object);
    }
    return a;
}

// When the bool is true, one of the nine known names is picked: property names, class names or the
// empty string. Otherwise it is a random string of at most 16 characters.
std::string fuzzedName(FuzzedDataProvider& in) {
    static const char* const KNOWN[] = {"a", "d", "c", "secret", "k", "dep", "fz.Base", "fz.Derived", ""};
    if (in.ConsumeBool()) return KNOWN[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KNOWN) - 1)];
    return in.ConsumeRandomLengthString(16);
}

// There are three forms: a plain name, a class identifier with a name, or dotted text parsed as
// one identifier. For example, "fz.Base" + "." + "a" gives "fz.Base.a".
td::TesselPropertyIdentifier fuzzedIdentifier(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return td::TesselPropertyIdentifier(fuzzedName(in));
    case 1: return td::TesselPropertyIdentifier(td::TesselClassIdentifier(fuzzedName(in)), fuzzedName(in));
    default: {
        const std::string text = fuzzedName(in) + "." + fuzzedName(in);
        return td::TesselPropertyIdentifier(text);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& service = mdfuzz::service();
    FuzzedDataProvider in(data, size);
    kcos::COSClass* cls = in.ConsumeBool() ? classes().base : classes().derived;
    // Two instances exist, while indices range over 0..2, so index 2 is always one past the end.
    OwnedQxArray objects = instancesOf(cls, 2);

    while (in.remaining_bytes() > 0) {
        // A failure at index 2 is expected. A failure to make a view or reference at index 0 or 1
        // is a finding.
        const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, 2);
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: { // slot 14, read by name
            td::ValueObject view;
            if (!mdfuzz::cleanly([&] {
                    view = td::ValueObject(service.createValueObjectFromQxArrayElement(objects.get(), index));
                })) {
                if (index < 2) mdfuzz::finding();
                break;
            }
            const std::string name = fuzzedName(in);
            // Unknown, private or constant names may raise here, and the outcome is not checked.
            mdfuzz::cleanly([&] { view[name]; });
            break;
        }
        case 1: { // slot 14, read by identifier
            td::ValueObject view;
            if (!mdfuzz::cleanly(
                    [&] { view = td::ValueObject(service.createValueObjectFromQxArrayElement(objects.get(), index)); }))
                break;
            const td::TesselPropertyIdentifier id = fuzzedIdentifier(in);
            mdfuzz::cleanly([&] { view.getProperty(id); });
            break;
        }
        case 2:   // slot 20, read
        case 3: { // slot 20, write then read
            std::shared_ptr<tessel::data::detail::ReferenceImpl> reference;
            td::TesselPropertyIdentifier id = fuzzedIdentifier(in);
            if (!mdfuzz::cleanly([&] {
                    reference = tessel::data::detail::adoptShared(
                        service.createPropertyReference(objects.get(), index, std::move(id)));
                })) {
                if (index < 2) mdfuzz::finding();
                break;
            }
            td::Reference<td::Array> ref(reference);
            // A write happens only on some steps, so reads also see properties still holding their
            // constructed values.
            if (in.ConsumeBool()) {
                const td::Array value = mdfuzz::fuzzedValue(in, 0);
                mdfuzz::cleanly([&] { ref = value; });
            }
            mdfuzz::cleanly([&] { ref.get(); });
            mdfuzz::cleanly([&] { ref.getReadOnly(); });
            break;
        }
        // This case uses element 0 and "d", a double property both classes have, so neither step
        // is wrapped and any raise is not caught.
        default: { // a double written through slot 20 reads back through slot 14
            const double v = in.ConsumeFloatingPoint<double>();
            auto reference = tessel::data::detail::adoptShared(
                service.createPropertyReference(objects.get(), 0, td::TesselPropertyIdentifier("d")));
            td::Reference<td::Array> ref(reference);
            ref = td::ArrayFactory().createScalar(v);
            td::ValueObject view(service.createValueObjectFromQxArrayElement(objects.get(), 0));
            const double back = td::TypedArray<double>(view["d"])[0];
            // The check passes when the values are equal, or when both are NaN, since NaN compares
            // unequal to itself. For example, v = NaN and back = NaN pass.
            if (!(back == v) && !(back != back && v != v)) mdfuzz::finding();
            break;
        }
        }
    }
    return 0;
}
