// Native arrays serialized to bytes and back.
#include "host/except/Exception.hpp"
#include "host/kcos/COS.hpp"
#include "host/qx/qxArray.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>

using foundation::core::except::UserException;

namespace {

// Structural equality: class, shape, storage and contents, recursively.
testing::AssertionResult sameArray(const qxArray* a, const qxArray* b) {
    // Checks run from the cheapest difference to the deepest, and each one returns at once with a
    // message naming what differed. The class ID is checked before the class name, then shape,
    // then storage, then contents.
    if (qxGetClassID(a) != qxGetClassID(b)) return testing::AssertionFailure() << "class IDs differ";
    if (std::string(qxGetClassName(a)) != qxGetClassName(b)) return testing::AssertionFailure() << "class names differ";
    const std::size_t nd = qxGetNumberOfDimensions(a);
    // std::equal reads nd entries from both dimension arrays, so it runs only after the dimension
    // counts are known to match.
    if (nd != qxGetNumberOfDimensions(b) ||
        !std::equal(qxGetDimensions(a), qxGetDimensions(a) + nd, qxGetDimensions(b)))
        return testing::AssertionFailure() << "dimensions differ";
    // Storage must match before the switch, because the switch reads b with the layout that a's
    // storage implies.
    if (qx::detail::storageOf(a) != qx::detail::storageOf(b)) return testing::AssertionFailure() << "storage differs";
    const std::size_t n = qxGetNumberOfElements(a);
    switch (qx::detail::storageOf(a)) {
    case qxStorage::Numeric: {
        if (qxIsComplex(a) != qxIsComplex(b)) return testing::AssertionFailure() << "complexity differs";
        // Every real and imaginary value is compared. For example, a 3x1 complex array whose
        // elements are s bytes wide compares 3*s*2 bytes.
        const std::size_t bytes = n * qxGetElementSize(a) * (qxIsComplex(a) ? 2 : 1);
        // A zero byte count skips memcmp, so empty arrays such as the 0x3 uint8 sample never hand
        // their data pointers to it.
        if (bytes && std::memcmp(qxGetData(a), qxGetData(b), bytes) != 0)
            return testing::AssertionFailure() << "numeric data differs";
        return testing::AssertionSuccess();
    }
    case qxStorage::Cell:
        for (std::size_t i = 0; i < n; ++i)
            if (auto r = sameArray(qxGetCell(a, i), qxGetCell(b, i)); !r) return r << " in cell " << i;
        return testing::AssertionSuccess();
    case qxStorage::Struct: {
        // Field order is part of equality: names are compared by position, and then each element's
        // value for that field is compared recursively.
        const int nf = qxGetNumberOfFields(a);
        if (nf != qxGetNumberOfFields(b)) return testing::AssertionFailure() << "field counts differ";
        for (int f = 0; f < nf; ++f) {
            const char* name = qxGetFieldNameByNumber(a, f);
            if (std::string(name) != qxGetFieldNameByNumber(b, f))
                return testing::AssertionFailure() << "field names differ";
            for (std::size_t i = 0; i < n; ++i)
                if (auto r = sameArray(qxGetField(a, i, name), qxGetField(b, i, name)); !r)
                    return r << " in field " << name << " of element " << i;
        }
        return testing::AssertionSuccess();
    }
    case qxStorage::Opaque:
        // The per-element blobs of opaque arrays are compared as whole containers, including their
        // count and any embedded zero bytes.
        if (qx::detail::opaqueElements(a) != qx::detail::opaqueElements(b))
            return testing::AssertionFailure() << "opaque blobs differ";
        return testing::AssertionSuccess();
    case qxStorage::FunctionHandle:
        if (qxGetFunctionHandleName(a) != qxGetFunctionHandleName(b))
            return testing::AssertionFailure() << "function names differ";
        return testing::AssertionSuccess();
    // Any other storage kind fails instead of passing, so a new kind cannot slip through without
    // its own comparison.
    default: return testing::AssertionFailure() << "unexpected storage";
    }
}

// Serializes to a byte array, checks that it is a uint8 1xN row, then rebuilds from its data and
// element count. EXPECT is used rather than ASSERT so the rebuild still runs after a shape
// mismatch.
OwnedQxArray roundTrip(const qxArray* a) {
    OwnedQxArray bytes(qxSerialize(a));
    EXPECT_EQ(qxGetClassID(bytes.get()), qxUINT8_CLASS);
    EXPECT_EQ(qxGetNumberOfDimensions(bytes.get()), 2u);
    EXPECT_EQ(qxGetDimensions(bytes.get())[0], 1u);
    return OwnedQxArray(qxDeserialize(qxGetData(bytes.get()), qxGetNumberOfElements(bytes.get())));
}

template <typename T>
OwnedQxArray filled(qxClassID cls, std::vector<std::size_t> dims, qxComplexity cx = qxREAL) {
    OwnedQxArray a(qxCreateNumericArray(dims.size(), dims.data(), cls, cx));
    auto* p = static_cast<T*>(qxGetData(a.get()));
    const std::size_t n = qxGetNumberOfElements(a.get()) * (cx == qxCOMPLEX ? 2 : 1);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<T>(i * 3 + 1);
    return a;
}

// A nested value of every serializable storage, with empty slots.
OwnedQxArray nestedSample() {
    // Slot 1 of this three-slot cell is never set, so an empty cell slot is serialized.
    OwnedQxArray inner(qxCreateCellArray(1, std::array<std::size_t, 1>{3}.data()));
    qxSetCell(inner.get(), 0, qxCreateFunctionHandle("inner.fn"));
    qxSetCell(inner.get(), 2, qxCreateString("deep \xF0\x9D\x84\x9E"));

    // The "blank" field is never assigned in either element, and element 0 lacks "nested" while
    // element 1 lacks nothing but "blank", which covers unset struct slots.
    OwnedQxArray s = do_create_struct({2, 1}, {"values", "nested", "blank"});
    qxSetField(s.get(), 0, "values", filled<double>(qxDOUBLE_CLASS, {2, 2}).release());
    qxSetField(s.get(), 1, "nested", inner.release());
    OwnedQxArray opaque(qxCreateOpaqueArray(1, std::array<std::size_t, 1>{2}.data(), "java.io.File", qxOBJECT_CLASS));
    // The explicit length 3 keeps the leading zero byte, where the C-string constructor would
    // stop. The second blob is empty.
    qx::detail::opaqueElements(opaque.get()) = {std::string("\0\x01\xFF", 3), ""};
    qxSetField(s.get(), 1, "values", opaque.release());

    // The middle slot of this 1x3 cell stays unset.
    OwnedQxArray outer(qxCreateCellArray(2, std::array<std::size_t, 2>{1, 3}.data()));
    qxSetCell(outer.get(), 0, s.release());
    qxSetCell(outer.get(), 2, qxCreateLogicalScalar(true));
    return outer;
}

TEST(QxSerialize, RoundTripsEveryStorageKind) {
    std::vector<std::pair<const char*, OwnedQxArray>> samples;
    samples.emplace_back("double scalar", OwnedQxArray(qxCreateDoubleScalar(-0.125)));
    samples.emplace_back("double 3-d", filled<double>(qxDOUBLE_CLASS, {2, 3, 4}));
    samples.emplace_back("complex single", filled<float>(qxSINGLE_CLASS, {3, 1}, qxCOMPLEX));
    samples.emplace_back("int64", filled<std::int64_t>(qxINT64_CLASS, {1, 5}));
    // A 0x3 matrix has zero elements but a nonzero column count, and that shape must survive the
    // round trip.
    samples.emplace_back("uint8 empty", OwnedQxArray(qxCreateNumericMatrix(0, 3, qxUINT8_CLASS)));
    samples.emplace_back("logical", filled<bool>(qxLOGICAL_CLASS, {4, 1}));
    samples.emplace_back("char", OwnedQxArray(qxCreateString("h\xC3\xA9llo \xF0\x9F\x98\x80")));
    samples.emplace_back("empty cell", OwnedQxArray(qxCreateCellArray(0, nullptr)));
    // Six elements with no fields, so only the shape carries information.
    samples.emplace_back("struct without fields", do_create_struct({3, 2}, {}));
    samples.emplace_back("opaque", OwnedQxArray(qxCreateOpaqueArray(0, nullptr, "handle.handle")));
    samples.emplace_back("function handle", OwnedQxArray(qxCreateFunctionHandle("pkg.compute")));
    samples.emplace_back("nested", nestedSample());

    for (const auto& [label, original] : samples) {
        SCOPED_TRACE(label);
        OwnedQxArray restored = roundTrip(original.get());
        ASSERT_TRUE(restored);
        // A rebuilt array must be unshared, not tied to the original.
        EXPECT_EQ(qxGetShareCount(restored.get()), 1);
        EXPECT_TRUE(sameArray(original.get(), restored.get()));
    }
}

TEST(QxSerialize, RestoredFunctionHandleIsANewHandle) {
    OwnedQxArray f(qxCreateFunctionHandle("sin"));
    OwnedQxArray g = roundTrip(f.get());
    EXPECT_EQ(qxGetFunctionHandleName(g.get()), "sin");
    // The name matches, but the underlying handle is a different one.
    EXPECT_NE(qxGetFunctionHandle(f.get()), qxGetFunctionHandle(g.get()));
}

TEST(QxSerialize, ObjectArraysAreRefusedAlsoWhenNested) {
    OwnedQxArray objects(qx::detail::createObjectArray(0, nullptr, nullptr, "pkg.Thing"));
    OwnedQxArray cell(qxCreateCellArray(1, std::array<std::size_t, 1>{1}.data()));
    // The object array is reachable only through the cell, so the refusal has to come from a
    // recursive check.
    qxSetCell(cell.get(), 0, do_shared_copy(objects.get()).release());
    for (const qxArray* a : {objects.get(), cell.get()}) {
        try {
            OwnedQxArray bytes(qxSerialize(a));
            ADD_FAILURE() << "serialized an object array";
        } catch (const UserException& e) {
            EXPECT_EQ(e.getErrorID(), "TESSEL:qx:notSerializable");
            // The error names the offending class even when that class sits inside a container.
            EXPECT_NE(std::string(e.what()).find("pkg.Thing"), std::string::npos);
        }
    }
}

// Every failure on damaged input must be a user error, never a crash, a
// leak or a half-built array.
TEST(QxSerialize, DamagedBytesRaiseUserErrors) {
    OwnedQxArray sample = nestedSample();
    OwnedQxArray bytes(qxSerialize(sample.get()));
    const auto* data = static_cast<const unsigned char*>(qxGetData(bytes.get()));
    const std::vector<unsigned char> good(data, data + qxGetNumberOfElements(bytes.get()));

    // Every proper prefix, including the empty one, must be refused with the invalid-argument ID.
    // The full length is excluded from the loop.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        try {
            OwnedQxArray partial(qxDeserialize(good.data(), cut));
            ADD_FAILURE() << "accepted truncated input";
        } catch (const UserException& e) {
            EXPECT_EQ(e.getErrorID(), "TESSEL:qx:invalidArgument");
        }
    }

    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    // One trailing byte beyond a valid encoding is refused, so the decoder must consume exactly
    // the given length.
    EXPECT_THROW(qxDeserialize(longer.data(), longer.size()), UserException);

    // Flipped bytes either still decode to some array or raise a user error.
    std::mt19937 rng(7);
    // The fixed seed 7 makes all 2000 damaged inputs reproducible from run to run.
    for (int round = 0; round < 2000; ++round) {
        std::vector<unsigned char> damaged = good;
        const std::size_t at = rng() % damaged.size();
        // The random value may equal the original byte, so some rounds decode undamaged input.
        damaged[at] = static_cast<unsigned char>(rng());
        try {
            OwnedQxArray decoded(qxDeserialize(damaged.data(), damaged.size()));
            // A decode that returns without throwing must give a non-null array.
            EXPECT_TRUE(decoded);
        } catch (const UserException&) {}
    }
}

} // namespace
