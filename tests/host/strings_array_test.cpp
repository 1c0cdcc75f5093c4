// The string-array object and the string library around it.
#include "host/strings/StringLibrary.hpp"

#include "host/except/Exception.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orrery::String::makeStringElement;
using Orrery::String::StringArray;
using Orrery::String::StringArrayPtr;
using Orrery::String::StringElementPtr;

using Dims = std::vector<std::size_t>;

// Copies the array's dimension span into a vector, so EXPECT_EQ can compare it against a Dims
// literal and print both sides when they differ.
Dims dimsOf(const StringArray& a) {
    const auto span = a.getDimensionsSpan();
    return Dims(span.begin(), span.end());
}

// Builds the vector from the native extent pointer, taking exactly qxGetNumberOfDimensions
// entries.
Dims nativeDims(const qxArray* a) {
    const std::size_t* d = qxGetDimensions(a);
    return Dims(d, d + qxGetNumberOfDimensions(a));
}

// The error identifier of a host user error, or "" when none was thrown.
std::string errorIdOf(const std::function<void()>& call) {
    // Only IUserException is caught. Any other exception leaves the test and fails it, so a wrong
    // kind of error is never reported as "".
    try {
        call();
    } catch (const foundation::core::except::IUserException& e) {
        return e.getErrorID();
    }
    return "";
}

// A default-constructed array holds no dimensions at all. A resize with an empty request stores
// {1, 1} instead, as the Shapes cases show. No smart pointer holds it yet, so its count is 0.
TEST(StringArrayObject, StartsUncountedWithoutDimensionsInTheInlineRoom) {
    StringArray a;
    EXPECT_EQ(a.referenceCount(), 0);
    EXPECT_TRUE(a.getDimensionsSpan().empty());
    EXPECT_EQ(a.getNumberOfElements(), 0u);
}

// Each case pairs the extents passed to resize with the shape expected to be stored once
// normalised.
struct ResizeCase {
    Dims request;
    Dims stored;
};

// Tells gtest how to print a case in failure output. Only the request is printed.
void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << "request";
    for (std::size_t e : c.request) *os << " " << e;
}

class StringArrayResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(StringArrayResize, StoresTheShapeWithoutTrailingUnitsAndAtLeastTwoExtents) {
    const ResizeCase& c = GetParam();
    StringArray a;
    a.resize(c.request);
    // The element count is the product of the stored extents. For example {2, 1, 3} gives 6, and
    // {4, 0, 2} gives 0.
    EXPECT_EQ(dimsOf(a), c.stored);
    std::size_t count = 1;
    for (std::size_t extent : c.stored) count *= extent;
    ASSERT_EQ(a.getNumberOfElements(), count);
    // After a fresh resize, every slot is a null element pointer.
    for (std::size_t i = 0; i < count; ++i) EXPECT_FALSE(a[i]) << "element " << i << " should be missing";
}

// Cases: an empty request becomes {1, 1}. {5} gains a trailing 1. Trailing units are dropped only
// down to two extents, so {1, 1, 1} becomes {1, 1}. A unit in the middle, as in {2, 1, 3}, is
// kept. Zero extents are kept.
INSTANTIATE_TEST_SUITE_P(Shapes, StringArrayResize,
                         ::testing::Values(ResizeCase{{}, {1, 1}}, ResizeCase{{3, 1, 1}, {3, 1}},
                                           ResizeCase{{5}, {5, 1}}, ResizeCase{{1, 1, 1}, {1, 1}},
                                           ResizeCase{{0, 1}, {0, 1}}, ResizeCase{{1, 3}, {1, 3}},
                                           ResizeCase{{2, 1, 3}, {2, 1, 3}}, ResizeCase{{2, 3, 4, 1}, {2, 3, 4}},
                                           ResizeCase{{4, 0, 2}, {4, 0, 2}}));

TEST(StringArrayObject, ResizeKeepsLeadingElementsAndReleasesDroppedOnes) {
    StringElementPtr shared = makeStringElement(u"kept");
    StringElementPtr dropped = makeStringElement(u"dropped");
    StringArray a;
    a.resize(Dims{3});
    a[0] = shared;
    a[2] = dropped;
    // One reference comes from the local pointer and one from a[2].
    EXPECT_EQ(dropped->referenceCount(), 2);

    // Shrinking to two elements keeps linear slots 0 and 1 and releases slot 2, so the dropped
    // element is back to its single local holder.
    a.resize(Dims{2, 1});
    EXPECT_EQ(a.getNumberOfElements(), 2u);
    EXPECT_EQ(a[0], shared);
    EXPECT_EQ(dropped->referenceCount(), 1);

    // Growing to six elements keeps slot 0. Slot 1 was already empty, and slots 2 to 5 are new, so
    // all five are null.
    a.resize(Dims{2, 3});
    EXPECT_EQ(a[0], shared);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(a[i]);
}

TEST(StringArrayObject, ResizeThatCannotBeHeldLeavesTheArrayUnchanged) {
    StringArray a;
    a.resize(Dims{2, 1});
    a[1] = makeStringElement(u"x");
    // huge * huge is 2^80, which overflows size_t and gives length_error. huge * 2^20 is 2^60,
    // which fits size_t but not memory, so any exception is accepted. Afterwards both the shape
    // and the stored element must be as before.
    const std::size_t huge = std::size_t(1) << 40;
    EXPECT_THROW(a.resize(Dims{huge, huge}), std::length_error);
    EXPECT_ANY_THROW(a.resize(Dims{huge, 1 << 20})); // fits size_t, not memory
    EXPECT_EQ(dimsOf(a), (Dims{2, 1}));
    ASSERT_TRUE(a[1]);
    EXPECT_EQ(a[1]->value(), u"x");
}

TEST(StringArrayObject, PushBackGrowsAColumn) {
    StringArray a;
    a.resize(Dims{0, 1});
    // On an n-by-1 column, push_back grows the first extent.
    a.push_back(makeStringElement(u"first"));
    EXPECT_EQ(dimsOf(a), (Dims{1, 1}));
    // A null pointer is stored as a missing element and still counts as a slot.
    a.push_back(StringElementPtr());
    a.push_back(makeStringElement(u"third"));
    EXPECT_EQ(dimsOf(a), (Dims{3, 1}));
    ASSERT_EQ(a.getNumberOfElements(), 3u);
    EXPECT_EQ(a[0]->value(), u"first");
    EXPECT_FALSE(a[1]);
    EXPECT_EQ(a[2]->value(), u"third");

    // Past the inline room the elements move to the heap intact.
    for (int i = 0; i < 10; ++i) a.push_back(makeStringElement(std::u16string(i + 1, u'z')));
    // Three earlier pushes plus ten more make 13. The last push had i = 9, so its text holds 10
    // characters.
    EXPECT_EQ(dimsOf(a), (Dims{13, 1}));
    EXPECT_EQ(a[12]->value(), std::u16string(10, u'z'));
    EXPECT_EQ(a[0]->value(), u"first");

    // An array with no dimensions yet also accepts push_back and becomes 1-by-1.
    StringArray fresh;
    fresh.push_back(makeStringElement(u"only"));
    EXPECT_EQ(dimsOf(fresh), (Dims{1, 1}));
}

// push_back is allowed only on a single column. A 2-by-3 array throws invalid_argument and keeps
// its shape and its six slots.
TEST(StringArrayObject, PushBackOnSeveralColumnsIsRefused) {
    StringArray a;
    a.resize(Dims{2, 3});
    EXPECT_THROW(a.push_back(makeStringElement(u"x")), std::invalid_argument);
    EXPECT_EQ(dimsOf(a), (Dims{2, 3}));
    EXPECT_EQ(a.getNumberOfElements(), 6u);
}

TEST(StringArrayObject, VariantHoldsACountedPointerToTheObject) {
    // The returned pointer is the only holder, so the count is 1.
    StringArrayPtr a = Orrery::String::make_String(0, nullptr);
    EXPECT_EQ(a->referenceCount(), 1);
    {
        // Each getVariant call, on a non-const or a const object, holds a counted pointer to the
        // same object in alternative 0. That adds one reference per variant, and each is released
        // when its variant leaves the scope.
        auto variant = a->getVariant();
        EXPECT_EQ(variant.index(), 0u);
        EXPECT_EQ(std::get<0>(variant).get(), a.get());
        EXPECT_EQ(a->referenceCount(), 2);
        const StringArray& readOnly = *a;
        auto constVariant = readOnly.getVariant();
        EXPECT_EQ(std::get<0>(constVariant).get(), a.get());
        EXPECT_EQ(a->referenceCount(), 3);
    }
    EXPECT_EQ(a->referenceCount(), 1);
}

TEST(StringElements, StartAtOneAndCountEveryHolder) {
    // makeStringElement returns an element already counted once for the returned pointer.
    StringElementPtr e = makeStringElement(u"text");
    EXPECT_EQ(e->referenceCount(), 1);
    {
        StringArray a, b;
        // Each array that stores the element adds a reference. Destroying the arrays at the end of
        // the scope removes both.
        a.push_back(e);
        b.push_back(e);
        EXPECT_EQ(e->referenceCount(), 3);
    }
    EXPECT_EQ(e->referenceCount(), 1);
}

// Arrays on several threads hold and drop the same elements; the counts must
// come back exactly (run under ThreadSanitizer to see the races it would have).
TEST(StringElements, CountsStayExactWhenArraysShareElementsAcrossThreads) {
    std::vector<StringElementPtr> pool;
    // Eight elements, each 20 copies of a different letter, so any element read back must have
    // size 20.
    for (int i = 0; i < 8; ++i) pool.push_back(makeStringElement(std::u16string(20, char16_t(u'a' + i))));
    StringArrayPtr common = Orrery::String::make_String(0, nullptr);
    // The common array holds every pool element, which raises each count to 2.
    common->resize(Dims{pool.size()});
    for (std::size_t i = 0; i < pool.size(); ++i) (*common)[i] = pool[i];

    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                StringArrayPtr mine = Orrery::String::make_String(0, nullptr);
                mine->resize(Dims{0, 1});
                // The index is rotated by thread and round, (i + t + round) % 8, so threads take
                // and release the same elements in different orders.
                for (std::size_t i = 0; i < pool.size(); ++i) mine->push_back((*common)[(i + t + round) % pool.size()]);
                // Dropping part of them, then all, releases from this thread
                // while others add.
                mine->resize(Dims{3});
                // Element 0 survives the shrink to three slots. std::abort ends the process if its
                // text is not the 20 characters it was made with.
                const std::u16string& text = (*mine)[0]->value();
                if (text.size() != 20) std::abort();
            }
        });
    }
    // Each round's array is destroyed at the end of its iteration. After the join, only the pool
    // and the common array still hold elements.
    for (auto& th : threads) th.join();

    for (const auto& e : pool) EXPECT_EQ(e->referenceCount(), 2); // the pool and the common array
    common.reset();
    // Releasing the common array drops each element back to the pool's single reference.
    for (const auto& e : pool) EXPECT_EQ(e->referenceCount(), 1);
}

TEST(StringLibrary, MakeStringGivesMissingElementsOfTheNormalisedShape) {
    // The trailing unit of {2, 3, 1} is dropped, giving six missing elements.
    const std::size_t dims[] = {2, 3, 1};
    StringArrayPtr a = Orrery::String::make_String(3, dims);
    EXPECT_EQ(dimsOf(*a), (Dims{2, 3}));
    ASSERT_EQ(a->getNumberOfElements(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE((*a)[i]);
    EXPECT_EQ(a->referenceCount(), 1);
    // A non-zero extent count with a null extent pointer is a user error, not a crash.
    EXPECT_EQ(errorIdOf([] { Orrery::String::make_String(2, nullptr); }), "TESSEL:string:invalidArgument");
}

TEST(StringLibrary, NativeArraysShareTheObjectAndReportItsShape) {
    const std::size_t dims[] = {4, 1, 2};
    StringArrayPtr object = Orrery::String::make_String(3, dims);
    // Wrapping the object in a native array adds a reference, so the count is 2. The native array
    // hands back the same object through getString.
    OwnedQxArray native = Orrery::String::createStringArray(object);
    EXPECT_EQ(object->referenceCount(), 2);
    EXPECT_TRUE(Orrery::String::isString(native.get()));
    EXPECT_STREQ(qxGetClassName(native.get()), "string");
    EXPECT_EQ(Orrery::String::getString(native.get()), object.get());
    // The native array reports the object's shape, {4, 1, 2}, which holds 4 * 1 * 2 = 8 elements.
    EXPECT_EQ(nativeDims(native.get()), (Dims{4, 1, 2}));
    EXPECT_EQ(qxGetNumberOfElements(native.get()), 8u);

    // The shape follows the object when it changes.
    object->resize(Dims{5});
    // The native shape is read from the object, so resizing the object to {5} shows up as {5, 1}.
    EXPECT_EQ(nativeDims(native.get()), (Dims{5, 1}));

    // qxDuplicateArray yields a second native array over the same object. Resetting both releases
    // their references, leaving only the local pointer.
    OwnedQxArray copy(qxDuplicateArray(native.get()));
    EXPECT_EQ(Orrery::String::getString(copy.get()), object.get());
    native.reset();
    copy.reset();
    EXPECT_EQ(object->referenceCount(), 1);

    // With no extents, the made array is 1-by-1 with its single element missing.
    OwnedQxArray made = Orrery::String::createStringArray(0, nullptr);
    EXPECT_EQ(nativeDims(made.get()), (Dims{1, 1}));
    EXPECT_FALSE((*Orrery::String::getString(made.get()))[0]);
}

// A writer's view of an array: the object itself while the array alone
// holds it; a copy of its own (same shape, the same elements) while a
// duplicate shares it; refused while the native array has further owners.
TEST(StringLibrary, WritableObjectIsTheArraysOwn) {
    const std::size_t dims[] = {2, 3, 1};
    StringArrayPtr object = Orrery::String::make_String(3, dims);
    (*object)[4] = makeStringElement(u"kept");
    OwnedQxArray native = Orrery::String::createStringArray(object);
    // After the reset, the native array is the object's only holder, so it may write the object in
    // place.
    object.reset();
    StringArray* alone = Orrery::String::getString(native.get());
    EXPECT_EQ(Orrery::String::getWritableString(native.get()), alone);

    // The duplicate shares the object. Asking for a writable object through the duplicate swaps in
    // a fresh object with the same shape and the same element pointers, which makes slot 4's count
    // 2. It also leaves the original object held by one array again.
    OwnedQxArray copy(qxDuplicateArray(native.get()));
    ASSERT_EQ(Orrery::String::getString(copy.get()), alone);
    StringArray* own = Orrery::String::getWritableString(copy.get());
    EXPECT_NE(own, alone);
    EXPECT_EQ(Orrery::String::getString(copy.get()), own);
    EXPECT_EQ(dimsOf(*own), (Dims{2, 3}));
    ASSERT_EQ(own->getNumberOfElements(), 6u);
    EXPECT_EQ((*own)[4], (*alone)[4]) << "elements never change, so both arrays hold the same one";
    EXPECT_EQ((*alone)[4]->referenceCount(), 2);
    EXPECT_EQ(alone->referenceCount(), 1);
    EXPECT_EQ(Orrery::String::getWritableString(native.get()), alone) << "the original is alone again";

    // do_shared_copy adds a second owner of the native array itself. The refusals to hand out a
    // writable object or to replace it leave the object in place for both owners.
    OwnedQxArray otherOwner = do_shared_copy(native.get());
    EXPECT_EQ(errorIdOf([&] { Orrery::String::getWritableString(native.get()); }), "TESSEL:string:sharedArray");
    EXPECT_EQ(errorIdOf([&] { qx::detail::replaceStringObject(native.get(), Orrery::String::make_String(0, nullptr)); }),
              "TESSEL:qx:invalidArgument");
    EXPECT_EQ(Orrery::String::getString(otherOwner.get()), alone);
}

TEST(StringLibrary, ElementReadGivesTextOrRaisesMissingNotSupported) {
    // A 1-D request of {2} makes two slots: slot 0 gets non-ASCII text, and slot 1 stays missing.
    OwnedQxArray native = Orrery::String::createStringArray(1, std::vector<std::size_t>{2}.data());
    StringArray& object = *Orrery::String::getString(native.get());
    object[0] = makeStringElement(u"caf\u00e9 \U0001F600");
    EXPECT_EQ(Orrery::String::getElement(native.get(), 0), u"caf\u00e9 \U0001F600");

    try {
        Orrery::String::getElement(native.get(), 1);
        FAIL() << "a missing element was read";
    } catch (const foundation::core::except::Exception<TESSEL::string::MissingNotSupported>& e) {
        EXPECT_EQ(e.getMessageID(), foundation::core::except::MessageID("TESSEL:string", "MissingNotSupported"));
        EXPECT_EQ(e.getErrorID(), "TESSEL:string:MissingNotSupported");
    }
    // With two elements, index 2 is past the end and is reported as out of range.
    EXPECT_EQ(errorIdOf([&] { Orrery::String::getElement(native.get(), 2); }), "TESSEL:string:indexOutOfRange");
}

// A counted object of some other library, wrapped as a native string array.
class ForeignObject final : public Orrery::lxe::LxeObject {
public:
    // Both methods are const and noexcept, so the count field has to be mutable.
    void addReference() const noexcept override { ++m_count; }
    void releaseReference() const noexcept override {
        // The object deletes itself when the last reference is released.
        if (--m_count == 0) delete this;
    }

private:
    mutable int m_count = 0;
};

TEST(StringLibrary, OtherArraysAreRefusedWithAUserError) {
    // A double scalar is a native array of a different class. The foreign object is counted but is
    // not a string array, so both give notAString.
    OwnedQxArray numeric(qxCreateDoubleScalar(1.0));
    OwnedQxArray foreign(qx::detail::wrapStringObject(new ForeignObject));
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"TESSEL:string:invalidArgument", [] { Orrery::String::getString(nullptr); }},
        {"TESSEL:string:invalidArgument", [] { Orrery::String::getElement(nullptr, 0); }},
        {"TESSEL:string:invalidArgument", [] { Orrery::String::createStringArray(StringArrayPtr()); }},
        {"TESSEL:string:notAString", [&] { Orrery::String::getString(numeric.get()); }},
        {"TESSEL:string:notAString", [&] { Orrery::String::getElement(numeric.get(), 0); }},
        {"TESSEL:string:notAString", [&] { Orrery::String::getString(foreign.get()); }},
    };
    for (const auto& [id, call] : calls) EXPECT_EQ(errorIdOf(call), id);
    // isString answers false for null and non-string arrays instead of raising.
    EXPECT_FALSE(Orrery::String::isString(nullptr));
    EXPECT_FALSE(Orrery::String::isString(numeric.get()));
}

} // namespace
