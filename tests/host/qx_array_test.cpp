// Native arrays: layout, sharing, strings, structs, function handles and warnings.
#include "host/except/Exception.hpp"
#include "host/kcos/COS.hpp"
#include "host/qx/qxArray.hpp"
#include "host/strings/LxeObject.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

using foundation::core::except::MessageID;
using foundation::core::except::UserException;

namespace {

// Copies the dimension list into a vector so that whole shapes can be compared with one EXPECT_EQ.
std::vector<std::size_t> dimsOf(const qxArray* a) {
    const std::size_t* d = qxGetDimensions(a);
    return std::vector<std::size_t>(d, d + qxGetNumberOfDimensions(a));
}

// The error ID a call raises, or "" when it raises none.
std::string errorIdOf(const std::function<void()>& call) {
    // Only UserException is caught. Any other exception escapes and fails the test, so callers
    // expecting another type use EXPECT_THROW instead.
    try {
        call();
    } catch (const UserException& e) {
        return e.getErrorID();
    }
    return "";
}

// A class-system object that records its own destruction.
class TracedObject : public kcos::COSInterface {
public:
    // Sets the caller's flag when destroyed, so a test can see exactly when the last array or
    // pointer holding it let go. The bool must outlive the object.
    explicit TracedObject(bool* destroyed) : COSInterface(Kind::Object), m_destroyed(destroyed) {}
    ~TracedObject() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// A stand-in for the string library's counted array object.
class FakeStringObject : public Orrery::lxe::LxeObject {
public:
    explicit FakeStringObject(bool* destroyed) : m_destroyed(destroyed) {}
    ~FakeStringObject() override { *m_destroyed = true; }
    // The count starts at zero. The first addReference makes it one, and the release that brings
    // it back to zero deletes the object, which sets the flag.
    void addReference() const noexcept override { ++m_count; }
    void releaseReference() const noexcept override {
        if (--m_count == 0) delete this;
    }
    // Shape handed out by fakeShape: three dimensions, 2x3x4, which is 24 elements.
    std::size_t dims[3] = {2, 3, 4};

private:
    mutable int m_count = 0;
    bool* m_destroyed;
};

// Each case pairs the dimensions passed in with those expected back. Trailing 1s beyond the second
// dimension are dropped, a single dimension is padded with 1, and no dimensions at all give 0x0.
// For example, {2,1,3,1,1} becomes {2,1,3}, while the inner 1 of {2,3,1,4} stays.
TEST(QxArrayLayout, DimensionsAreNormalised) {
    struct Case {
        std::vector<std::size_t> in;
        std::vector<std::size_t> out;
    };
    const Case cases[] = {
        {{}, {0, 0}},
        {{5}, {5, 1}},
        {{0}, {0, 1}},
        {{3, 1, 1}, {3, 1}},
        {{1, 1, 1}, {1, 1}},
        {{2, 1, 3, 1, 1}, {2, 1, 3}},
        {{2, 3, 1, 4}, {2, 3, 1, 4}},
        {{1, 5}, {1, 5}},
        {{0, 4, 1}, {0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Numeric, cell and opaque arrays are built from the same input to show they normalise
        // alike.
        OwnedQxArray numeric(qxCreateNumericArray(c.in.size(), c.in.data(), qxINT16_CLASS));
        OwnedQxArray cell(qxCreateCellArray(c.in.size(), c.in.data()));
        OwnedQxArray opaque(qxCreateOpaqueArray(c.in.size(), c.in.data(), "java.lang.Object"));
        // The expected count is the product of the normalised dimensions. {0,4,1} gives 0, so the
        // array must also report empty.
        std::size_t numel = 1;
        for (std::size_t d : c.out) numel *= d;
        for (const qxArray* a : {numeric.get(), cell.get(), opaque.get()}) {
            EXPECT_EQ(dimsOf(a), c.out);
            EXPECT_EQ(qxGetNumberOfElements(a), numel);
            EXPECT_EQ(qxIsEmpty(a), numel == 0);
        }
        // An opaque array has one element slot for each element, so a 0xN array has none.
        EXPECT_EQ(qx::detail::opaqueElements(opaque.get()).size(), numel);
    }

    // qxSetDimensions normalises too: {6,1,1} is stored as 6x1.
    OwnedQxArray a(qxCreateDoubleMatrix(2, 3));
    const std::size_t reshaped[] = {6, 1, 1};
    qxSetDimensions(a.get(), reshaped, 3);
    EXPECT_EQ(dimsOf(a.get()), (std::vector<std::size_t>{6, 1}));
}

// For each class the test checks the ID, name, element size in bytes, the numeric, float and
// integer groups under qxIsA, and that new data is zeroed. Logical and char count as neither
// numeric nor integer.
TEST(QxArrayLayout, NumericClassesNamesSizesAndZeroedElements) {
    struct Case {
        qxClassID id;
        const char* name;
        std::size_t size;
        bool numeric, isFloat, integer;
    };
    const Case cases[] = {
        {qxDOUBLE_CLASS, "double", 8, true, true, false},     {qxSINGLE_CLASS, "single", 4, true, true, false},
        {qxINT8_CLASS, "int8", 1, true, false, true},         {qxUINT8_CLASS, "uint8", 1, true, false, true},
        {qxINT16_CLASS, "int16", 2, true, false, true},       {qxUINT16_CLASS, "uint16", 2, true, false, true},
        {qxINT32_CLASS, "int32", 4, true, false, true},       {qxUINT32_CLASS, "uint32", 4, true, false, true},
        {qxINT64_CLASS, "int64", 8, true, false, true},       {qxUINT64_CLASS, "uint64", 8, true, false, true},
        {qxLOGICAL_CLASS, "logical", 1, false, false, false}, {qxCHAR_CLASS, "char", 2, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) { // inline and heap storage
            OwnedQxArray a(qxCreateNumericMatrix(n, 2, c.id));
            EXPECT_EQ(qxGetClassID(a.get()), c.id);
            EXPECT_STREQ(qxGetClassName(a.get()), c.name);
            EXPECT_EQ(qxGetElementSize(a.get()), c.size);
            EXPECT_EQ(qxIsNumeric(a.get()), c.numeric);
            EXPECT_TRUE(qxIsA(a.get(), c.name));
            EXPECT_EQ(qxIsA(a.get(), "numeric"), c.numeric);
            EXPECT_EQ(qxIsA(a.get(), "float"), c.isFloat);
            EXPECT_EQ(qxIsA(a.get(), "integer"), c.integer);
            EXPECT_FALSE(qxIsA(a.get(), "cell"));
            const auto* bytes = static_cast<const unsigned char*>(qxGetData(a.get()));
            // Expected zero bytes: n rows times 2 columns times the element size. For example,
            // 40x2 doubles is 640 bytes.
            const std::vector<unsigned char> zeros(n * 2 * c.size, 0);
            EXPECT_EQ(std::memcmp(bytes, zeros.data(), zeros.size()), 0);
        }
    }
    // A cell ID is not a numeric class, and a char array cannot be complex, so both are refused as
    // invalidArgument.
    EXPECT_EQ(errorIdOf([] { qxCreateNumericMatrix(1, 1, qxCELL_CLASS); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([] { qxCreateNumericMatrix(1, 1, qxCHAR_CLASS, qxCOMPLEX); }), "TESSEL:qx:invalidArgument");
    // 2^40 by 2^40 is 2^80 elements, more than size_t can count, so creation is refused instead of
    // wrapping round to a small size.
    const std::size_t huge[] = {std::size_t(1) << 40, std::size_t(1) << 40};
    EXPECT_EQ(errorIdOf([&] { qxCreateNumericArray(2, huge, qxDOUBLE_CLASS); }), "TESSEL:qx:invalidArgument");
}

// The scalar's data pointer must fall within the array object's own first 512 bytes.
TEST(QxArrayLayout, ScalarKeepsItsValueInsideTheArrayObject) {
    OwnedQxArray a(qxCreateDoubleScalar(2.5));
    const auto* object = reinterpret_cast<const char*>(a.get());
    const auto* data = static_cast<const char*>(qxGetData(a.get()));
    EXPECT_GE(data, object);
    EXPECT_LT(data, object + 512); // not a second allocation
    // qxGetPr and qxGetScalar must read the same stored 2.5.
    EXPECT_EQ(*qxGetPr(a.get()), 2.5);
    EXPECT_EQ(qxGetScalar(a.get()), 2.5);
}

// numericView reports the extents and the data pointer of a numeric array. A cell array and a null
// pointer are both refused.
TEST(QxArrayLayout, NumericViewShowsExtentsAndElementsOfNumericArraysOnly) {
    const std::size_t dims[] = {2, 3, 4};
    OwnedQxArray a(qxCreateNumericArray(3, dims, qxINT16_CLASS));
    const qx::detail::NumericView view = qx::detail::numericView(a.get());
    EXPECT_EQ(std::vector<std::size_t>(view.dims, view.dims + view.ndim), (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(view.data, qxGetData(a.get()));

    OwnedQxArray cells(qxCreateCellArray(2, dims));
    EXPECT_EQ(errorIdOf([&] { qx::detail::numericView(cells.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([] { qx::detail::numericView(nullptr); }), "TESSEL:qx:invalidArgument");
}

// A complex 1x2 double keeps its imaginary part directly after the real part in one block, so im
// equals re + 2.
TEST(QxArrayLayout, ReshapeKeepsLeadingElementsOfBothParts) {
    OwnedQxArray a(qxCreateDoubleMatrix(1, 2, qxCOMPLEX));
    ASSERT_TRUE(qxIsComplex(a.get()));
    double* re = qxGetPr(a.get());
    auto* im = static_cast<double*>(qxGetImagData(a.get()));
    ASSERT_EQ(im, re + 2);
    re[0] = 1, re[1] = 2, im[0] = 10, im[1] = 20;

    // Growing to 1x5 keeps the two leading values of each part and zero-fills the rest. The
    // pointers are read again because the storage has moved.
    const std::size_t grown[] = {1, 5};
    qxSetDimensions(a.get(), grown, 2); // moves from inline storage to the heap
    re = qxGetPr(a.get());
    im = static_cast<double*>(qxGetImagData(a.get()));
    EXPECT_EQ(std::vector<double>(re, re + 5), (std::vector<double>{1, 2, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(im, im + 5), (std::vector<double>{10, 20, 0, 0, 0}));

    // Shrinking to 1x1 keeps only the first value of each part.
    const std::size_t shrunk[] = {1, 1};
    qxSetDimensions(a.get(), shrunk, 2);
    EXPECT_EQ(qxGetPr(a.get())[0], 1);
    EXPECT_EQ(static_cast<double*>(qxGetImagData(a.get()))[0], 10);

    OwnedQxArray real(qxCreateDoubleScalar(1));
    // A real array reports no imaginary data rather than an empty block.
    EXPECT_EQ(qxGetImagData(real.get()), nullptr);
}

// qxGetScalar converts the single element of any numeric, logical or char array to double. Here
// int8 -7 gives -7.0, 2^40 in uint64 comes through exactly, true gives 1.0 and 'A' gives its code
// 65.
TEST(QxArrayLayout, ScalarValueOfEachElementKind) {
    OwnedQxArray i8(qxCreateNumericMatrix(1, 1, qxINT8_CLASS));
    *static_cast<std::int8_t*>(qxGetData(i8.get())) = -7;
    OwnedQxArray u64(qxCreateNumericMatrix(1, 1, qxUINT64_CLASS));
    *static_cast<std::uint64_t*>(qxGetData(u64.get())) = 1ull << 40;
    OwnedQxArray logical(qxCreateLogicalScalar(true));
    OwnedQxArray chars(qxCreateString("A"));
    EXPECT_EQ(qxGetScalar(i8.get()), -7.0);
    EXPECT_EQ(qxGetScalar(u64.get()), double(1ull << 40));
    EXPECT_EQ(qxGetScalar(logical.get()), 1.0);
    EXPECT_EQ(qxGetScalar(chars.get()), 65.0);

    // An empty double array and a cell array have no scalar value, and qxGetPr refuses an int8
    // array, so each raises invalidArgument.
    OwnedQxArray empty(qxCreateDoubleMatrix(0, 0));
    OwnedQxArray cell(qxCreateCellArray(0, nullptr));
    EXPECT_EQ(errorIdOf([&] { qxGetScalar(empty.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxGetScalar(cell.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxGetPr(i8.get()); }), "TESSEL:qx:invalidArgument");
}

TEST(QxArrayLayout, CharRowsFromAndToText) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F \xF0\x9D\x84\x9E";
    OwnedQxArray a(qxCreateString(text));
    EXPECT_EQ(dimsOf(a.get()), (std::vector<std::size_t>{1, 7})); // the last character takes two units
    // Converting back returns the same bytes that went in.
    EXPECT_EQ(qxArrayToString(a.get()), text);

    // Text given as 16-bit units is stored unit for unit, so element 1 is 'b'.
    OwnedQxArray wide(qxCreateCharFromUTF16(u"ab"));
    EXPECT_EQ(static_cast<const char16_t*>(qxGetData(wide.get()))[1], u'b');
    EXPECT_EQ(qxArrayToString(wide.get()), "ab");

    // Empty text gives a 0x0 char array rather than 1x0, and converts back to "".
    OwnedQxArray empty(qxCreateString(""));
    EXPECT_EQ(dimsOf(empty.get()), (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(qxArrayToString(empty.get()), "");

    // Bad input text surfaces as std::runtime_error, not a UserException, which is why
    // EXPECT_THROW is used instead of errorIdOf.
    EXPECT_THROW(qxCreateString("\xC3"), std::runtime_error);
    OwnedQxArray number(qxCreateDoubleScalar(1));
    // Only char arrays convert to text; a double is refused.
    EXPECT_EQ(errorIdOf([&] { qxArrayToString(number.get()); }), "TESSEL:qx:invalidArgument");
}

TEST(QxArrayShares, SharesCountAndTheLastOneDestroys) {
    bool destroyed = false;
    // The array is created with no dimensions and then resized to 1x1, so slot 0 exists before the
    // traced object is stored in it.
    qxArray* raw = qx::detail::createObjectArray(0, nullptr, nullptr, "pkg.Thing");
    const std::size_t one[] = {1, 1};
    qxSetDimensions(raw, one, 2);
    qx::detail::objectElements(raw)[0] = new TracedObject(&destroyed);

    // from_tessel takes ownership at a share count of 1.
    OwnedQxArray first = from_tessel(raw);
    EXPECT_EQ(qxGetShareCount(raw), 1);
    {
        // do_shared_copy returns the same pointer with the count raised to 2. Leaving the scope
        // drops it back to 1 without destroying anything.
        OwnedQxArray second = do_shared_copy(raw);
        EXPECT_EQ(second.get(), raw);
        EXPECT_EQ(qxGetShareCount(raw), 2);
    }
    EXPECT_EQ(qxGetShareCount(raw), 1);
    EXPECT_FALSE(destroyed);
    // Dropping the last share destroys the array, which releases the object it held.
    first.reset();
    EXPECT_TRUE(destroyed);

    // destroyArray frees whatever the count.
    destroyed = false;
    raw = qx::detail::createObjectArray(2, one, nullptr, "pkg.Thing");
    qx::detail::objectElements(raw)[0] = new TracedObject(&destroyed);
    // After release, the second share has no owner and the count stays at 2. destroyArray must
    // still free the array and its object.
    OwnedQxArray extra = do_shared_copy(raw);
    extra.release();
    destroyArray(raw);
    EXPECT_TRUE(destroyed);

    // Sharing a null pointer yields null and raises nothing.
    EXPECT_EQ(do_shared_copy(nullptr), nullptr);
}

// The shared empty array is held by every property of every new object:
// taking and dropping it writes nothing, so threads do not fight over it.
TEST(QxArrayShares, TheSharedEmptyArrayKeepsItsCount) {
    // The count is read before the shares are taken. Neither sharedEmptyDoubleArray nor
    // do_shared_copy of it may change that count, while the holders live or after they go.
    const qxArray* empty = qx::detail::sharedEmptyDoubleArray().get();
    const std::int64_t before = qxGetShareCount(empty);
    {
        std::vector<OwnedQxArray> holders;
        for (int i = 0; i < 3; ++i) holders.push_back(qx::detail::sharedEmptyDoubleArray());
        holders.push_back(do_shared_copy(empty));
        EXPECT_EQ(holders.back().get(), empty);
        EXPECT_EQ(qxGetShareCount(empty), before);
    }
    EXPECT_EQ(qxGetShareCount(empty), before);
    EXPECT_EQ(qxGetNumberOfElements(empty), 0u);
    EXPECT_EQ(qxGetClassID(empty), qxDOUBLE_CLASS);
}

TEST(QxArrayShares, CellsAndStructsOwnTheirElements) {
    OwnedQxArray cell(qxCreateCellArray(0, nullptr));
    const std::size_t two[] = {1, 2};
    // The cell grows to 1x2, with both slots empty until set.
    qxSetDimensions(cell.get(), two, 2);

    bool destroyed = false;
    OwnedQxArray objects(qx::detail::createObjectArray(2, std::array<std::size_t, 2>{1, 1}.data(), nullptr, "C"));
    qx::detail::objectElements(objects.get())[0] = new TracedObject(&destroyed);

    // Ownership moves inward: the object array goes into the struct field, and the struct goes
    // into cell slot 1. Destroying the cell alone must therefore reach the traced object.
    OwnedQxArray s = do_create_struct({1, 1}, {"inner"});
    qxSetField(s.get(), 0, "inner", objects.release());
    qxSetCell(cell.get(), 1, s.release());

    // An empty slot reads as 0x0 double.
    const qxArray* empty = qxGetCell(cell.get(), 0);
    EXPECT_STREQ(qxGetClassName(empty), "double");
    EXPECT_EQ(dimsOf(empty), (std::vector<std::size_t>{0, 0}));
    // The empty slot is a shared placeholder, and resizing it through a cast is refused.
    EXPECT_EQ(errorIdOf([&] { qxSetDimensions(const_cast<qxArray*>(empty), two, 2); }), "TESSEL:qx:invalidArgument");

    const qxArray* inner = qxGetField(qxGetCell(cell.get(), 1), 0, "inner");
    EXPECT_STREQ(qxGetClassName(inner), "C");
    EXPECT_EQ(qxGetShareCount(inner), 1); // getters lend, they do not share

    // Replacing a slot releases the old value's share.
    OwnedQxArray value(qxCreateDoubleScalar(3));
    // The cell takes a second share of value. Setting the slot to null releases it, bringing the
    // count back to 1.
    qxSetCell(cell.get(), 0, do_shared_copy(value.get()).release());
    EXPECT_EQ(qxGetShareCount(value.get()), 2);
    qxSetCell(cell.get(), 0, nullptr);
    EXPECT_EQ(qxGetShareCount(value.get()), 1);

    EXPECT_FALSE(destroyed);
    // Resetting the cell destroys the nested struct and object array, which sets the flag.
    cell.reset();
    EXPECT_TRUE(destroyed);
}

TEST(QxArrayShares, SettersRejectBadTargetsAndStillTakeTheValue) {
    OwnedQxArray s = do_create_struct({2, 1}, {"a", "b"});
    OwnedQxArray cell(qxCreateCellArray(1, std::array<std::size_t, 1>{2}.data()));
    OwnedQxArray value(qxCreateDoubleScalar(1));
    // Each refused setter is handed a fresh share so the test can show whether the share was
    // consumed.
    auto share = [&] { return do_shared_copy(value.get()).release(); };

    // Struct index 2 is out of range for 2x1, and "zz" is no field. A cell is not a struct, index
    // 2 is past a two-slot cell, and a struct is not a cell. A cell cannot be stored into itself.
    EXPECT_EQ(errorIdOf([&] { qxSetField(s.get(), 2, "a", share()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSetField(s.get(), 0, "zz", share()); }), "TESSEL:qx:fieldNotFound");
    EXPECT_EQ(errorIdOf([&] { qxSetField(cell.get(), 0, "a", share()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSetCell(cell.get(), 2, share()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSetCell(s.get(), 0, share()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSetCell(cell.get(), 0, do_shared_copy(cell.get()).release()); }),
              "TESSEL:qx:invalidArgument");
    // Both counts are back at 1: every refused setter released the share it was given, including
    // the cell's share of itself.
    EXPECT_EQ(qxGetShareCount(value.get()), 1);
    EXPECT_EQ(qxGetShareCount(cell.get()), 1);

    // The getters refuse the same bad index and field name with the same IDs.
    EXPECT_EQ(errorIdOf([&] { qxGetField(s.get(), 2, "a"); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxGetField(s.get(), 0, "zz"); }), "TESSEL:qx:fieldNotFound");
    EXPECT_EQ(errorIdOf([&] { qxGetCell(cell.get(), 2); }), "TESSEL:qx:invalidArgument");
}

TEST(QxArrayStruct, FieldsCanBeAddedAndFound) {
    OwnedQxArray s = do_create_struct({1, 3}, {"x"});
    EXPECT_EQ(qxGetNumberOfFields(s.get()), 1);
    // qxAddField returns the field's number. Adding the existing "x" returns its number 0 rather
    // than making a second field.
    EXPECT_EQ(qxAddField(s.get(), "y"), 1);
    EXPECT_EQ(qxAddField(s.get(), "x"), 0);
    EXPECT_EQ(qxGetFieldNumber(s.get(), "y"), 1);
    EXPECT_EQ(qxGetFieldNumber(s.get(), "nope"), -1);
    EXPECT_STREQ(qxGetFieldNameByNumber(s.get(), 1), "y");
    qxSetField(s.get(), 2, "y", qxCreateDoubleScalar(9));
    EXPECT_EQ(qxGetScalar(qxGetField(s.get(), 2, "y")), 9);

    // Growing 1x3 to 1x4 keeps element 2's field value, and the new element 3 starts with empty
    // fields.
    const std::size_t grown[] = {1, 4};
    qxSetDimensions(s.get(), grown, 2);
    EXPECT_EQ(qxGetScalar(qxGetField(s.get(), 2, "y")), 9);
    EXPECT_TRUE(qxIsEmpty(qxGetField(s.get(), 3, "x")));

    // Only fields 0 and 1 exist. A repeated or empty field name is refused at creation.
    EXPECT_EQ(errorIdOf([&] { qxGetFieldNameByNumber(s.get(), 2); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([] { do_create_struct({1, 1}, {"a", "a"}); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([] { do_create_struct({1, 1}, {""}); }), "TESSEL:qx:invalidArgument");
}

TEST(QxArrayDuplicate, CopiesStorageDeeplyButSharesObjects) {
    OwnedQxArray cell(qxCreateCellArray(1, std::array<std::size_t, 1>{2}.data()));
    qxSetCell(cell.get(), 0, qxCreateDoubleScalar(1));
    OwnedQxArray s = do_create_struct({1, 1}, {"f"});
    qxSetField(s.get(), 0, "f", qxCreateString("text"));
    qxSetCell(cell.get(), 1, s.release());

    // The copy has its own share count of 1 and its own cell elements, so writing 5 into it leaves
    // the original's 1 unchanged.
    OwnedQxArray copy(qxDuplicateArray(cell.get()));
    EXPECT_EQ(qxGetShareCount(copy.get()), 1);
    EXPECT_NE(qxGetCell(copy.get(), 0), qxGetCell(cell.get(), 0));
    *qxGetPr(qxGetCell(copy.get(), 0)) = 5;
    EXPECT_EQ(qxGetScalar(qxGetCell(cell.get(), 0)), 1);
    EXPECT_EQ(qxArrayToString(qxGetField(qxGetCell(copy.get(), 1), 0, "f")), "text");
    // The nested struct field is also a separate array carrying the same text.
    EXPECT_NE(qxGetField(qxGetCell(copy.get(), 1), 0, "f"), qxGetField(qxGetCell(cell.get(), 1), 0, "f"));

    bool destroyed = false;
    // One reference is held here, and a second goes into the object array below.
    boost::intrusive_ptr<kcos::COSInterface> object(new TracedObject(&destroyed));
    OwnedQxArray objects(qx::detail::createObjectArray(0, nullptr, nullptr, "C"));
    qxSetDimensions(objects.get(), std::array<std::size_t, 2>{1, 1}.data(), 2);
    qx::detail::objectElements(objects.get())[0] = object;
    // Duplication shares the class-system object rather than copying it, so the use count reaches
    // 3. It falls back to 1 once both arrays are gone.
    OwnedQxArray objectsCopy(qxDuplicateArray(objects.get()));
    EXPECT_EQ(qx::detail::objectElements(objectsCopy.get())[0], object);
    EXPECT_EQ(object->useCount(), 3);
    EXPECT_STREQ(qxGetClassName(objectsCopy.get()), "C");
    objects.reset();
    objectsCopy.reset();
    EXPECT_EQ(object->useCount(), 1);
}

// Class query that answers true for "pkg.Base" and "handle", whatever class object it is given.
bool answersBaseAndHandle(const kcos::COSInterface*, const char* name) {
    return std::string_view(name) == "pkg.Base" || std::string_view(name) == "handle";
}

TEST(QxArrayIsA, ObjectAndOpaqueArrays) {
    bool classDestroyed = false;
    boost::intrusive_ptr<kcos::COSInterface> cls(new TracedObject(&classDestroyed));
    OwnedQxArray objects(qx::detail::createObjectArray(0, nullptr, cls, "pkg.Derived"));
    // Object arrays report qxOPAQUE_CLASS and keep the class object they were created with.
    EXPECT_EQ(qxGetClassID(objects.get()), qxOPAQUE_CLASS);
    EXPECT_EQ(qx::detail::objectClass(objects.get()), cls);

    // The class query is global. With none installed, qxIsA matches only the array's own class
    // name.
    qx::detail::setClassIsAQuery(nullptr);
    EXPECT_TRUE(qxIsA(objects.get(), "pkg.Derived"));
    EXPECT_FALSE(qxIsA(objects.get(), "pkg.Base"));
    // With the query installed, names beyond the array's own are answered by it; "pkg.Other" is
    // still false.
    qx::detail::setClassIsAQuery(&answersBaseAndHandle);
    EXPECT_TRUE(qxIsA(objects.get(), "pkg.Base"));
    EXPECT_TRUE(qxIsA(objects.get(), "handle"));
    EXPECT_FALSE(qxIsA(objects.get(), "pkg.Other"));

    // After the class is replaced by null, there is nothing to ask, so the query is not consulted
    // for "pkg.Base".
    qx::detail::setObjectClass(objects.get(), nullptr, "pkg.Renamed");
    EXPECT_STREQ(qxGetClassName(objects.get()), "pkg.Renamed");
    EXPECT_FALSE(qxIsA(objects.get(), "pkg.Base")); // no class to ask
    // The query is cleared so later tests do not see it.
    qx::detail::setClassIsAQuery(nullptr);

    OwnedQxArray handle(qxCreateOpaqueArray(0, nullptr, "handle.handle"));
    OwnedQxArray java(qxCreateOpaqueArray(0, nullptr, "java.lang.String", qxOBJECT_CLASS));
    // An opaque array named "handle.handle" counts as "handle". One created with qxOBJECT_CLASS
    // does not, and keeps that ID. A double class ID is refused for opaque arrays.
    EXPECT_TRUE(qxIsA(handle.get(), "handle"));
    EXPECT_TRUE(qxIsA(handle.get(), "handle.handle"));
    EXPECT_FALSE(qxIsA(java.get(), "handle"));
    EXPECT_EQ(qxGetClassID(java.get()), qxOBJECT_CLASS);
    EXPECT_EQ(errorIdOf([] { qxCreateOpaqueArray(0, nullptr, "x", qxDOUBLE_CLASS); }), "TESSEL:qx:invalidArgument");

    // Function handles answer "function_handle" and are not numeric.
    OwnedQxArray fh(qxCreateFunctionHandle("sin"));
    EXPECT_TRUE(qxIsA(fh.get(), "function_handle"));
    EXPECT_FALSE(qxIsA(fh.get(), "numeric"));
}

// Shape query that reads the dims member, treating every object it gets as a FakeStringObject. It
// reports 3 dimensions and 24 elements, matching 2x3x4.
qx::detail::StringShape fakeShape(const Orrery::lxe::LxeObject* object) {
    const auto* fake = static_cast<const FakeStringObject*>(object);
    return {3, fake->dims, 24};
}

TEST(QxArrayStrings, WrapTheStringObjectAndAskItForTheShape) {
    bool destroyed = false;
    auto* object = new FakeStringObject(&destroyed);
    // Wrapping does not copy the object: the array reports the same pointer, string storage and
    // the class "string".
    OwnedQxArray a(qx::detail::wrapStringObject(object));
    EXPECT_EQ(qx::detail::storageOf(a.get()), qxStorage::Strings);
    EXPECT_EQ(qx::detail::stringObject(a.get()), object);
    EXPECT_STREQ(qxGetClassName(a.get()), "string");
    EXPECT_TRUE(qxIsA(a.get(), "string"));
    // With no shape query installed, a string array reads as 1x1.
    EXPECT_EQ(dimsOf(a.get()), (std::vector<std::size_t>{1, 1}));

    qx::detail::setStringShapeQuery(&fakeShape);
    // With the query installed, the dimensions and element count come from the object.
    EXPECT_EQ(dimsOf(a.get()), (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(qxGetNumberOfElements(a.get()), 24u);
    qx::detail::setStringShapeQuery(nullptr);

    // The duplicate shares the same string object, and serializing is refused. The object is
    // destroyed only once both arrays are gone.
    OwnedQxArray copy(qxDuplicateArray(a.get()));
    EXPECT_EQ(qx::detail::stringObject(copy.get()), object);
    EXPECT_EQ(errorIdOf([&] { qxSerialize(a.get()); }), "TESSEL:qx:notSerializable");
    a.reset();
    EXPECT_FALSE(destroyed);
    copy.reset();
    EXPECT_TRUE(destroyed);
}

TEST(QxArrayFunctionHandle, IdentityNameAndSavedStruct) {
    OwnedQxArray f(qxCreateFunctionHandle("pkg.fn"));
    OwnedQxArray g(qxCreateFunctionHandle("pkg.fn"));
    // The same array always yields the same handle. Two creations with one name yield different
    // handles.
    EXPECT_EQ(qxGetFunctionHandle(f.get()), qxGetFunctionHandle(f.get()));
    EXPECT_NE(qxGetFunctionHandle(f.get()), qxGetFunctionHandle(g.get()));
    EXPECT_EQ(qxGetClassID(f.get()), qxFUNCTION_CLASS);
    EXPECT_EQ(qxGetFunctionHandleName(f.get()), "pkg.fn");

    // The saved form is a 1x1 struct whose "function" field holds the name as text, and converting
    // it back restores the name.
    OwnedQxArray saved(qxFunctionHandleToSavedStruct(f.get()));
    EXPECT_STREQ(qxGetClassName(saved.get()), "struct");
    EXPECT_EQ(qxGetNumberOfElements(saved.get()), 1u);
    EXPECT_EQ(qxArrayToString(qxGetField(saved.get(), 0, "function")), "pkg.fn");
    OwnedQxArray restored(qxSavedStructToFunctionHandle(saved.get()));
    EXPECT_EQ(qxGetFunctionHandleName(restored.get()), "pkg.fn");

    // Refused saved forms: a missing "function" field gives fieldNotFound, while a non-text field,
    // an empty struct or a non-struct give invalidArgument. A struct is no handle, and an empty
    // name cannot be created.
    OwnedQxArray noField = do_create_struct({1, 1}, {"other"});
    OwnedQxArray notText = do_create_struct({1, 1}, {"function"});
    qxSetField(notText.get(), 0, "function", qxCreateDoubleScalar(1));
    OwnedQxArray empty = do_create_struct({0, 0}, {"function"});
    EXPECT_EQ(errorIdOf([&] { qxSavedStructToFunctionHandle(noField.get()); }), "TESSEL:qx:fieldNotFound");
    EXPECT_EQ(errorIdOf([&] { qxSavedStructToFunctionHandle(notText.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSavedStructToFunctionHandle(empty.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxSavedStructToFunctionHandle(f.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([&] { qxGetFunctionHandle(saved.get()); }), "TESSEL:qx:invalidArgument");
    EXPECT_EQ(errorIdOf([] { qxCreateFunctionHandle(""); }), "TESSEL:qx:invalidArgument");
}

TEST(QxArrayErrors, NullArraysRaiseAUserError) {
    // Every listed entry point must refuse null with invalidArgument and a message containing
    // "null", including cell creation given a dimension count but no dimensions.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"qxGetClassID", [] { qxGetClassID(nullptr); }},
        {"qxGetClassName", [] { qxGetClassName(nullptr); }},
        {"qxIsA", [] { qxIsA(nullptr, "double"); }},
        {"qxIsEmpty", [] { qxIsEmpty(nullptr); }},
        {"qxIsNumeric", [] { qxIsNumeric(nullptr); }},
        {"qxIsComplex", [] { qxIsComplex(nullptr); }},
        {"qxGetNumberOfElements", [] { qxGetNumberOfElements(nullptr); }},
        {"qxGetNumberOfDimensions", [] { qxGetNumberOfDimensions(nullptr); }},
        {"qxGetDimensions", [] { qxGetDimensions(nullptr); }},
        {"qxGetElementSize", [] { qxGetElementSize(nullptr); }},
        {"qxSetDimensions", [] { qxSetDimensions(nullptr, nullptr, 0); }},
        {"qxGetShareCount", [] { qxGetShareCount(nullptr); }},
        {"qxGetData", [] { qxGetData(nullptr); }},
        {"qxGetPr", [] { qxGetPr(nullptr); }},
        {"qxGetScalar", [] { qxGetScalar(nullptr); }},
        {"qxArrayToString", [] { qxArrayToString(nullptr); }},
        {"qxGetNumberOfFields", [] { qxGetNumberOfFields(nullptr); }},
        {"qxGetFieldNumber", [] { qxGetFieldNumber(nullptr, "a"); }},
        {"qxAddField", [] { qxAddField(nullptr, "a"); }},
        {"qxGetField", [] { qxGetField(nullptr, 0, "a"); }},
        {"qxSetField", [] { qxSetField(nullptr, 0, "a", qxCreateDoubleScalar(1)); }},
        {"qxGetCell", [] { qxGetCell(nullptr, 0); }},
        {"qxSetCell", [] { qxSetCell(nullptr, 0, qxCreateDoubleScalar(1)); }},
        {"qxDuplicateArray", [] { qxDuplicateArray(nullptr); }},
        {"qxGetFunctionHandle", [] { qxGetFunctionHandle(nullptr); }},
        {"qxFunctionHandleToSavedStruct", [] { qxFunctionHandleToSavedStruct(nullptr); }},
        {"qxSavedStructToFunctionHandle", [] { qxSavedStructToFunctionHandle(nullptr); }},
        {"qxSerialize", [] { qxSerialize(nullptr); }},
        {"qxDeserialize", [] { qxDeserialize(nullptr, 4); }},
        {"objectElements", [] { qx::detail::objectElements(nullptr); }},
        {"opaqueElements", [] { qx::detail::opaqueElements(static_cast<const qxArray*>(nullptr)); }},
        {"stringObject", [] { qx::detail::stringObject(nullptr); }},
        {"null dims", [] { qxCreateCellArray(2, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const UserException& e) {
            EXPECT_EQ(e.getErrorID(), "TESSEL:qx:invalidArgument");
            EXPECT_NE(std::string(e.what()).find("null"), std::string::npos) << e.what();
        }
    }
}

TEST(QxWarnings, AreRecordedInOrder) {
    // The record is global, so it is cleared first to start from none.
    qx::clearRecordedWarnings();
    qxWarningMsgId(MessageID("TESSEL:legacy_two_part", "TooManyOutputs"));
    qxWarningMsgId(MessageID("TESSEL:load", "classError", {std::string("C"), std::string("boom")}));
    const auto warnings = qx::recordedWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    // The ID joins the component and the key with a colon, and the second entry keeps its
    // arguments.
    EXPECT_EQ(warnings[0].id(), "TESSEL:legacy_two_part:TooManyOutputs");
    EXPECT_EQ(warnings[1], MessageID("TESSEL:load", "classError", {std::string("C"), std::string("boom")}));
    qx::clearRecordedWarnings();
    EXPECT_TRUE(qx::recordedWarnings().empty());
}

} // namespace

// A name is one word: an own copy, or the address of a text that outlives
// the array. Copies of an own name own a copy; moved-from names are empty;
// assigning over an own name frees it (the sanitizer runs see a leak or a
// double free).
TEST(QxClassName, OwnCopiesAndKeptTextsSurviveCopiesMovesAndAssignment) {
    // kept must outlive every name that holds its address.
    const std::string kept = "pkg.Kept";
    qx::ClassName own(std::string("pkg.Own.With.A.Name.Longer.Than.Any.Inline.Buffer"));
    // A held name refers to kept itself, as the address check shows, while own stores its own
    // text.
    qx::ClassName held = qx::ClassName::ofHeldClass(kept);
    EXPECT_EQ(&held.str(), &kept);
    EXPECT_EQ(own.str(), "pkg.Own.With.A.Name.Longer.Than.Any.Inline.Buffer");

    // A copy of an own name has the same text at another address. A copy of a held name still
    // points at kept.
    qx::ClassName ownCopy(own);
    EXPECT_EQ(ownCopy.str(), own.str());
    EXPECT_NE(&ownCopy.str(), &own.str());
    qx::ClassName heldCopy(held);
    EXPECT_EQ(&heldCopy.str(), &kept);

    // Moving carries the own text over and leaves the source empty.
    qx::ClassName moved(std::move(ownCopy));
    EXPECT_EQ(moved.str(), own.str());
    EXPECT_TRUE(ownCopy.empty()); // NOLINT(bugprone-use-after-move): a moved-from name is empty

    // Assignment replaces whatever the target had: an own text with kept's address, a held address
    // with an own copy, and then with a temporary's text.
    moved = held;
    EXPECT_EQ(&moved.str(), &kept);
    heldCopy = own;
    EXPECT_EQ(heldCopy.str(), own.str());
    heldCopy = qx::ClassName("x");
    EXPECT_STREQ(heldCopy.c_str(), "x");
}

TEST(QxClassName, RetypingAScalarRenamesItAndAnOpaqueArrayKeepsItsOwnName) {
    OwnedQxArray a(qxCreateNumericMatrix(1, 1, qxINT64_CLASS));
    // Retyping in place succeeds, giving a non-null result, and the class name follows the new
    // type.
    ASSERT_NE(qx::detail::retypeNumericInPlace(a.get(), qxUINT64_CLASS), nullptr);
    EXPECT_STREQ(qxGetClassName(a.get()), "uint64");
    std::string name = "java.lang.StringBuilder";
    OwnedQxArray opaque(qxCreateOpaqueArray(0, nullptr, name));
    // The source string is overwritten after creation, yet the name is unchanged, so the opaque
    // array does not depend on the caller's text. The duplicate keeps the name after the original
    // is freed.
    name.assign(name.size(), 'x');
    EXPECT_STREQ(qxGetClassName(opaque.get()), "java.lang.StringBuilder");
    OwnedQxArray copy(qxDuplicateArray(opaque.get()));
    opaque.reset();
    EXPECT_STREQ(qxGetClassName(copy.get()), "java.lang.StringBuilder");
}
