// String arrays across the service, in both directions.
#include "service/InTesselImpl.hpp"

#include "errors/Exceptions.hpp"
#include "host/except/Exception.hpp"
#include "host/strings/StringLibrary.hpp"
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace td = foundation::tesseldata;
using foundation::extdata::matrix_data::InTesselImpl;
using Orrery::String::StringArray;
using Dims = std::vector<std::size_t>;
using Texts = std::vector<std::optional<std::u16string>>;

// Builds a data-layer string array of the given shape, filling linear element i from texts[i];
// nullopt entries, and any elements past the end of texts, are left as the factory created them,
// which the tests later read back as missing (for example, dataArray({2, 1}, {}) reads as two
// missing elements after a copy).
td::StringArray dataArray(const Dims& dims, const Texts& texts) {
    td::ArrayFactory factory;
    td::StringArray a = factory.createStringArray(dims);
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i]) a.mutableElement(i) = td::TesselString(*texts[i]);
    return a;
}

// Maps each data-layer element to its text, or to nullopt where the element has no value, so
// arrays can be compared with a plain Texts literal.
Texts textsOf(const td::StringArray& a) {
    Texts out;
    for (const td::TesselString& s : a) out.push_back(s.has_value() ? std::optional(s.value()) : std::nullopt);
    return out;
}

// The native array's elements as the string library holds them.
Texts textsOf(const qxArray* native) {
    // The string library holds each element behind a pointer; a null pointer is a missing element,
    // and a non-null one is read through value().
    const StringArray& object = *Orrery::String::getString(native);
    Texts out;
    for (std::size_t i = 0; i < object.getNumberOfElements(); ++i)
        out.push_back(object[i] ? std::optional(object[i]->value()) : std::nullopt);
    return out;
}

// The service hands back a pointer and a separate count, so both calls are needed to build the
// shape as a vector.
Dims dimsOf(InTesselImpl& service, const qxArray* native) {
    const std::size_t* d = service.getStringArrayDimensions(native);
    return Dims(d, d + service.getStringArrayNumberOfDimensions(native));
}

// Each test gets its own service, so no state carries over between tests.
class StringSlots : public ::testing::Test {
protected:
    InTesselImpl service;
};

// A missing element and an empty string must stay distinct: slot 1 goes across as missing while
// slot 2 goes across as a present, empty text.
TEST_F(StringSlots, DataArrayToNativeKeepsMissingElementsMissing) {
    const Texts texts = {u"first", std::nullopt, u"", u"fourth"};
    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray({2, 2}, texts), {2, 2});
    EXPECT_TRUE(service.isStringArray(native.get()));
    EXPECT_EQ(service.getStringArrayNumberOfElements(native.get()), 4u);
    EXPECT_EQ(dimsOf(service, native.get()), (Dims{2, 2}));
    EXPECT_EQ(textsOf(native.get()), texts);
    EXPECT_EQ(*service.getStringArrayElement(native.get(), 3), u"fourth");
}

// Trailing singleton dimensions are dropped ({3, 1, 1} becomes {3, 1}), and an empty shape means a
// 1x1 scalar.
TEST_F(StringSlots, DataArrayToNativeNormalisesTheShapeAndRejectsTooManyValues) {
    OwnedQxArray column = service.createQxArrayFromStringArray(dataArray({3, 1, 1}, {u"a", u"b", u"c"}), {3, 1, 1});
    EXPECT_EQ(dimsOf(service, column.get()), (Dims{3, 1}));

    OwnedQxArray scalar = service.createQxArrayFromStringArray(dataArray({1, 1}, {u"s"}), {});
    EXPECT_EQ(dimsOf(service, scalar.get()), (Dims{1, 1}));
    EXPECT_EQ(textsOf(scalar.get()), (Texts{u"s"}));

    // Three values cannot fit a {2, 1} target of two elements, so the conversion is refused
    // instead of truncated.
    EXPECT_THROW(service.createQxArrayFromStringArray(dataArray({3, 1}, {u"a", u"b", u"c"}), {2, 1}),
                 td::EArrayIndexOutOfRange);
    td::ArrayFactory factory;
    // A numeric data array is a type mismatch rather than a shape error.
    EXPECT_THROW(service.createQxArrayFromStringArray(factory.createArray<double>({1, 1}), {1, 1}),
                 td::TypeMismatchException);
}

TEST_F(StringSlots, EmptyNativeArrayHasOnlyMissingElements) {
    // A {2, 3} shape gives 6 elements, every one missing.
    OwnedQxArray native = service.createEmptyQxStringArray({2, 3});
    EXPECT_EQ(dimsOf(service, native.get()), (Dims{2, 3}));
    EXPECT_EQ(textsOf(native.get()), Texts(6));
}

TEST_F(StringSlots, FillingWithEmptyStringsLeavesNoElementMissing) {
    OwnedQxArray native =
        service.createQxArrayFromStringArray(dataArray({3, 1}, {std::nullopt, u"x", std::nullopt}), {3, 1});
    const StringArray& object = *Orrery::String::getString(native.get());
    // Holding the old element here keeps it alive, so the test can show that the fill replaced it
    // rather than writing into it.
    const auto oldElement = object[1];
    service.fillStringArrayWithEmptyStrings(native.get());
    EXPECT_EQ(textsOf(native.get()), (Texts{u"", u"", u""}));
    EXPECT_NE(object[1], oldElement);
    // A reference count of 1 means the array released its own reference when it put in the new
    // empty string.
    EXPECT_EQ(oldElement->referenceCount(), 1); // only the test holds the replaced element now
}

TEST_F(StringSlots, SettingAnElementReplacesOnlyThisArraysReference) {
    OwnedQxArray first = service.createQxArrayFromStringArray(dataArray({2, 1}, {u"shared", u"own"}), {2, 1});
    OwnedQxArray second = service.createEmptyQxStringArray({1, 1});
    StringArray& a = *Orrery::String::getString(first.get());
    StringArray& b = *Orrery::String::getString(second.get());
    // The two arrays now point at one element, which the next assertion confirms with a count of
    // 2.
    b[0] = a[0];
    ASSERT_EQ(a[0]->referenceCount(), 2);

    // Setting first's element to missing drops only first's reference; second still reads
    // "shared", and its count falls back to 1.
    service.setStringArrayElement(first.get(), 0, td::TesselString());
    EXPECT_EQ(textsOf(first.get()), (Texts{std::nullopt, u"own"}));
    EXPECT_EQ(textsOf(second.get()), (Texts{u"shared"}));
    EXPECT_EQ(b[0]->referenceCount(), 1);

    // After the shared reference is gone, each array is written independently and neither write
    // shows in the other.
    service.setStringArrayElement(second.get(), 0, td::TesselString(u"changed"));
    service.setStringArrayElement(first.get(), 0, td::TesselString(u"back"));
    EXPECT_EQ(textsOf(first.get()), (Texts{u"back", u"own"}));
    EXPECT_EQ(textsOf(second.get()), (Texts{u"changed"}));
}

// A duplicate shares the original's strings until one of the two is
// written; whichever is written takes its own copy first, through either
// writer, and the other keeps its texts.
TEST_F(StringSlots, WritingADuplicateOrItsOriginalLeavesTheOtherAlone) {
    const Texts texts = {u"one", std::nullopt, u"three"};
    // The labels are only trace text; each writer changes a different element or all of them, so
    // the written array always differs from texts.
    const std::vector<std::pair<const char*, std::function<void(qxArray*)>>> writers = {
        {"slot 36", [&](qxArray* a) { service.setStringArrayElement(a, 1, td::TesselString(u"new")); }},
        {"slot 36, missing", [&](qxArray* a) { service.setStringArrayElement(a, 0, td::TesselString()); }},
        {"slot 35", [&](qxArray* a) { service.fillStringArrayWithEmptyStrings(a); }},
    };
    for (const auto& [what, write] : writers) {
        // Both directions are checked, since either the duplicate or the original may be the one
        // written.
        for (const bool writeTheCopy : {true, false}) {
            SCOPED_TRACE(std::string(what) + (writeTheCopy ? ", the copy written" : ", the original written"));
            OwnedQxArray original = service.createQxArrayFromStringArray(dataArray({3, 1}, texts), {3, 1});
            OwnedQxArray copy(qxDuplicateArray(original.get()));
            qxArray* written = writeTheCopy ? copy.get() : original.get();
            const qxArray* kept = writeTheCopy ? original.get() : copy.get();
            write(written);
            EXPECT_EQ(textsOf(kept), texts);
            EXPECT_NE(textsOf(written), texts);
            EXPECT_EQ(dimsOf(service, written), (Dims{3, 1}));
            EXPECT_NE(Orrery::String::getString(written), Orrery::String::getString(kept));
        }
    }
}

// An array that others hold too is refused by every writer, unchanged: the
// change would reach every owner. Held alone again, it is written in place.
TEST_F(StringSlots, WritersRefuseAnArrayOthersHold) {
    const Texts texts = {u"kept", u"too"};
    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray({2, 1}, texts), {2, 1});
    // A second owner of the same native array; the writers must refuse it, reporting the
    // operation's name and the owner count "2" as message arguments.
    OwnedQxArray otherOwner = do_shared_copy(native.get());
    const std::vector<std::pair<const char*, std::function<void()>>> writers = {
        {"setStringArrayElement", [&] { service.setStringArrayElement(native.get(), 0, td::TesselString(u"x")); }},
        {"fillStringArrayWithEmptyStrings", [&] { service.fillStringArrayWithEmptyStrings(native.get()); }},
    };
    for (const auto& [operation, write] : writers) {
        try {
            write();
            ADD_FAILURE() << operation << " wrote an array two owners hold";
        } catch (const foundation::core::except::Exception<TESSEL::tessel_data_array::sharedNativeArray>& e) {
            EXPECT_EQ(e.getMessageID().arguments(),
                      (std::vector<foundation::core::except::MessageArgument>{std::string(operation), std::string("2")}));
        }
        // The refusal leaves the contents unchanged, as seen through the other owner.
        EXPECT_EQ(textsOf(otherOwner.get()), texts) << operation;
    }
    // The object is captured before the second owner is released, so the final check can show that
    // the write happened in place with no copy.
    const StringArray* object = Orrery::String::getString(native.get());
    otherOwner.reset();
    service.setStringArrayElement(native.get(), 0, td::TesselString(u"mine"));
    EXPECT_EQ(textsOf(native.get()), (Texts{u"mine", u"too"}));
    EXPECT_EQ(Orrery::String::getString(native.get()), object) << "an array held alone is written in place";
}

TEST_F(StringSlots, ReadingAMissingElementRaisesEStringIsMissingOnly) {
    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray({2, 1}, {u"here", std::nullopt}), {2, 1});
    EXPECT_EQ(*service.getStringArrayElement(native.get(), 0), u"here");
    // The handlers are ordered so that the specific EStringIsMissing is matched first, with code
    // 43 and its fixed text, and is shown not to be an IException; any IException that reaches the
    // second handler fails the test.
    try {
        service.getStringArrayElement(native.get(), 1);
        FAIL() << "a missing element was read";
    } catch (const td::tessel::EStringIsMissing& e) {
        EXPECT_EQ(e.exceptionCode(), 43);
        EXPECT_STREQ(e.what(), "Missing string encountered");
        EXPECT_EQ(dynamic_cast<const foundation::core::except::IException*>(&e), nullptr);
    } catch (const foundation::core::except::IException& e) {
        FAIL() << "the message ID left the library: " << e.what();
    }
}

TEST_F(StringSlots, IndexesPastTheElementsAreRefusedAndChangeNothing) {
    const Texts texts = {u"a", std::nullopt, u"c"};
    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray({3, 1}, texts), {3, 1});
    const td::StringArray bigger = dataArray({4, 1}, {u"w", u"x", u"y", u"z"});
    // The destination shares bigger's data, so after each call comparing it with bigger shows
    // whether anything was written.
    td::StringArray destination = bigger;

    // Every index at or past the count of 3 is refused, up to SIZE_MAX, and so is copying into a
    // destination with more elements (4) than the source (3).
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"set at the count", [&] { service.setStringArrayElement(native.get(), 3, td::TesselString(u"new")); }},
        {"set missing past the count", [&] { service.setStringArrayElement(native.get(), 99, td::TesselString()); }},
        {"get at the count", [&] { service.getStringArrayElement(native.get(), 3); }},
        {"get at the largest index", [&] { service.getStringArrayElement(native.get(), SIZE_MAX); }},
        {"copy into more elements", [&] { service.copyQxStringArrayToStringArray(destination, native.get()); }},
    };
    // Each refusal must leave both the source and the destination exactly as they were.
    for (const auto& [what, call] : calls) {
        EXPECT_THROW(call(), td::EArrayIndexOutOfRange) << what;
        EXPECT_EQ(textsOf(native.get()), texts) << what;
        EXPECT_EQ(textsOf(destination), textsOf(bigger)) << what;
    }
}

TEST_F(StringSlots, NativeToDataArrayLeavesDestinationWhereTheSourceIsMissing) {
    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray({3, 1}, {u"a", std::nullopt, u"c"}), {3, 1});
    // Element 0 is overwritten by "a", element 1 keeps "kept" because the source is missing there,
    // and element 2 goes from missing to "c".
    td::StringArray destination = dataArray({3, 1}, {u"old and long enough to be on the heap", u"kept", std::nullopt});
    const td::StringArray before = destination;
    service.copyQxStringArrayToStringArray(destination, native.get());
    EXPECT_EQ(textsOf(destination), (Texts{u"a", u"kept", u"c"}));
    // The destination's implementation was shared: the other owner is untouched.
    EXPECT_EQ(textsOf(before), (Texts{u"old and long enough to be on the heap", u"kept", std::nullopt}));

    // A destination shorter than the source takes only the leading elements, here "a" and the
    // missing second one, with no error.
    td::StringArray shorter = dataArray({2, 1}, {});
    service.copyQxStringArrayToStringArray(shorter, native.get());
    EXPECT_EQ(textsOf(shorter), (Texts{u"a", std::nullopt}));
}

TEST_F(StringSlots, RoundTripOfA3x4x2ArrayIsLossless) {
    // The samples cover non-ASCII text, characters outside the Basic Multilingual Plane that need
    // UTF-16 surrogate pairs, control characters and an embedded NUL.
    const std::u16string samples[] = {
        u"plain",
        u"",
        u"caf\u00e9",
        u"\u65e5\u672c\u8a9e",
        u"\U0001F600 smile",
        u"\U00010348\U0001D11E",
        u"line\nbreak\ttab",
        std::u16string(1, u'\0') + u"nul inside",
        u"\u05e9\u05dc\u05d5\u05dd",
    };
    // 3*4*2 gives 24 elements; indices 3, 8, 13, 18 and 23 stay missing, and each other text gets
    // i copies of U+0101 so that lengths differ; for example, i = 10 takes samples[1], the empty
    // string, and becomes ten copies of U+0101.
    Texts texts(24);
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (i % 5 != 3) texts[i] = samples[i % std::size(samples)] + std::u16string(i, u'\U00000101');
    const Dims dims{3, 4, 2};

    OwnedQxArray native = service.createQxArrayFromStringArray(dataArray(dims, texts), dims);
    EXPECT_EQ(dimsOf(service, native.get()), dims);

    td::ArrayFactory factory;
    // The destination is shaped from the native array's reported dimensions, so the shape is
    // round-tripped as well as the texts.
    td::StringArray back = factory.createStringArray(dimsOf(service, native.get()));
    service.copyQxStringArrayToStringArray(back, native.get());
    EXPECT_EQ(back.getDimensions(), dims);
    EXPECT_EQ(textsOf(back), texts);
}

TEST_F(StringSlots, NonStringArraysAreRefusedWithAUserError) {
    OwnedQxArray numeric(qxCreateDoubleScalar(2.0));
    td::StringArray destination = dataArray({1, 1}, {});
    // All seven of these calls must raise the user error TESSEL:string:notAString, while
    // isStringArray simply answers false.
    const std::vector<std::function<void()>> calls = {
        [&] { service.getStringArrayNumberOfElements(numeric.get()); },
        [&] { service.getStringArrayDimensions(numeric.get()); },
        [&] { service.getStringArrayNumberOfDimensions(numeric.get()); },
        [&] { service.fillStringArrayWithEmptyStrings(numeric.get()); },
        [&] { service.setStringArrayElement(numeric.get(), 0, td::TesselString(u"x")); },
        [&] { service.getStringArrayElement(numeric.get(), 0); },
        [&] { service.copyQxStringArrayToStringArray(destination, numeric.get()); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a numeric array was taken for a string array";
        } catch (const foundation::core::except::IUserException& e) {
            EXPECT_EQ(e.getErrorID(), "TESSEL:string:notAString");
        }
    }
    EXPECT_FALSE(service.isStringArray(numeric.get()));
}

} // namespace

namespace {

// Heap bytes in use, as the C library counts them (small chunks and whole
// mapped blocks); 0 where a sanitizer's allocator answers in its place.
std::size_t heapInUse() {
    // mallinfo2 is the glibc call; uordblks counts bytes allocated from the arenas and hblkhd
    // counts bytes in separately mapped blocks.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST_F(StringSlots, ASurvivingElementHoldsLittleOfItsConversion) {
    // 200,000 elements of 16 characters each; the survivor at index 100,000 gets 'a' + 100000 %
    // 26, which is 'a' + 4, so it is sixteen 'e' characters.
    constexpr std::size_t COUNT = 200'000;
    td::ArrayFactory factory;
    td::StringArray source = factory.createStringArray({COUNT, 1});
    for (std::size_t i = 0; i < COUNT; ++i)
        source.mutableElement(i) = td::TesselString(std::u16string(16, u'a' + i % 26));

    const std::size_t heapBefore = heapInUse();
    const std::size_t blocksBefore = Orrery::String::StringElementBatch::liveBlockBytes();
    Orrery::String::StringElementPtr survivor;
    {
        OwnedQxArray native = service.createQxArrayFromStringArray(source, {COUNT, 1});
        // Copying the element pointer keeps that one element alive after the native array is
        // destroyed at the end of the scope.
        survivor = (*Orrery::String::getString(native.get()))[COUNT / 2];
    }
    // The survivor's own text and a small block of its siblings' element
    // records, not the whole conversion's. The element blocks are counted
    // under every allocator; the whole heap only where the C library answers
    // for it (a sanitizer's allocator reports 0).
    const std::size_t blocksHeld = Orrery::String::StringElementBatch::liveBlockBytes() - blocksBefore;
    EXPECT_GT(blocksHeld, 0u) << "the survivor's block is gone while it lives";
    // Only the survivor's own block of element records may remain: more than zero bytes, but under
    // 8 KiB.
    EXPECT_LT(blocksHeld, 8u * 1024u) << "one element keeps " << blocksHeld << " bytes of element blocks";
    if (heapBefore != 0) {
        // Taking the min first keeps the unsigned subtraction from wrapping if the heap has shrunk
        // below its starting size.
        const std::size_t held = heapInUse() - std::min(heapBefore, heapInUse());
        EXPECT_LT(held, 64u * 1024u) << "one element holds " << held << " bytes";
    }
    EXPECT_EQ(survivor->value(), std::u16string(16, u'a' + (COUNT / 2) % 26));
    survivor.reset();
    // After the last reference is dropped, the block byte count must be back exactly where it
    // started.
    EXPECT_EQ(Orrery::String::StringElementBatch::liveBlockBytes(), blocksBefore);
}

TEST_F(StringSlots, ShapesWhoseElementCountOverflowsAreABadArgument) {
    // SIZE_MAX / 2 times 3 overflows size_t, so the element count cannot be computed.
    const Dims huge{SIZE_MAX / 2, 3};
    const auto expectInvalidArgument = [](const std::function<void()>& call) {
        try {
            call();
            FAIL() << "an impossible shape was accepted";
        } catch (const foundation::core::except::IUserException& e) {
            EXPECT_EQ(e.getErrorID(), "TESSEL:string:invalidArgument");
        }
    };
    expectInvalidArgument([&] { service.createEmptyQxStringArray(huge); });
    expectInvalidArgument([&] { service.createQxArrayFromStringArray(dataArray({1, 1}, {u"x"}), huge); });
    // This element count, SIZE_MAX / 8 + 1, fits in size_t, yet the shape must still be refused as
    // an invalid argument.
    expectInvalidArgument([&] { service.createEmptyQxStringArray({SIZE_MAX / 8 + 1, 1}); });
}
