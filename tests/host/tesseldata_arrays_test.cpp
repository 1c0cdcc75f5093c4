// Data-array API arrays: layout, copy on write, arrays over native arrays
// and the server factory's conversions to and from native arrays.
#include "host/except/Exception.hpp"
#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace td = foundation::tesseldata;
using td::Array;
using td::ArrayDimensions;
using td::ArrayType;
using td::CellArray;
using td::TypedArray;
using tessel::data::impl::ArrayImpl;

namespace {

// Returns the native array's extents as a vector for comparison and printing.
std::vector<std::size_t> dimsOf(const qxArray* a) {
    const std::size_t* d = qxGetDimensions(a);
    return std::vector<std::size_t>(d, d + qxGetNumberOfDimensions(a));
}

// Two native arrays hold the same values in the same shape.
void expectSameNative(const qxArray* expected, const qxArray* actual, const std::string& where = "value") {
    // Compares recursively: class and shape first, then by storage kind. Numbers are compared
    // bytewise over n * element size, skipped when n is 0. Cell elements are compared by recursion
    // with a "{i}" path. Struct fields are matched by position and name, and each value is
    // compared with a "(i).name" path. Any other storage fails the test.
    SCOPED_TRACE(where);
    ASSERT_NE(actual, nullptr);
    ASSERT_EQ(qxGetClassID(actual), qxGetClassID(expected));
    ASSERT_EQ(dimsOf(actual), dimsOf(expected));
    const std::size_t n = qxGetNumberOfElements(expected);
    switch (qx::detail::storageOf(expected)) {
    case qxStorage::Numeric:
        if (n) {
            EXPECT_EQ(std::memcmp(qxGetData(actual), qxGetData(expected), n * qxGetElementSize(expected)), 0);
        }
        break;
    case qxStorage::Cell:
        for (std::size_t i = 0; i < n; ++i)
            expectSameNative(qxGetCell(expected, i), qxGetCell(actual, i), where + "{" + std::to_string(i) + "}");
        break;
    case qxStorage::Struct: {
        ASSERT_EQ(qxGetNumberOfFields(actual), qxGetNumberOfFields(expected));
        for (int f = 0; f < qxGetNumberOfFields(expected); ++f) {
            const char* name = qxGetFieldNameByNumber(expected, f);
            EXPECT_STREQ(qxGetFieldNameByNumber(actual, f), name);
            for (std::size_t i = 0; i < n; ++i)
                expectSameNative(qxGetField(expected, i, name), qxGetField(actual, i, name),
                                 where + "(" + std::to_string(i) + ")." + name);
        }
        break;
    }
    default: FAIL() << "no comparison for this storage";
    }
}

// Makes an n-by-1 double column. The memcpy is skipped for an empty vector.
OwnedQxArray doubleColumn(std::vector<double> values) {
    OwnedQxArray a(qxCreateDoubleMatrix(values.size(), 1));
    if (!values.empty()) std::memcpy(qxGetData(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

// Reads through a typed view, which throws TypeMismatchException when the array's type differs
// from T.
template <typename T>
T elementOf(const Array& a, std::size_t index = 0) {
    const TypedArray<T> typed(a);
    return typed[index];
}

// Where the elements of an array are stored.
template <typename T>
const void* dataOf(const Array& a) {
    // The address of the first element lets tests see whether an array still uses a native buffer
    // or has copied it.
    const TypedArray<T> typed(a);
    return typed.begin();
}

double firstDouble(const Array& a) { return elementOf<double>(a); }

// ---- layout -----------------------------------------------------------------------

TEST(TesseldataLayout, LinearIndexIsColumnMajor) {
    // Linear index = s0 + d0 * (s1 + d1 * s2). For {2, 3, 4} and {1, 2, 3} that is 1 + 2 * (2 + 3
    // * 3) = 23. For {1, 2} in {2, 3} it is 1 + 2 * 2 = 5.
    struct Case {
        ArrayDimensions dims;
        std::vector<std::size_t> subscripts;
        std::size_t index;
    };
    const Case cases[] = {
        {{2, 3}, {0, 0}, 0}, {{2, 3}, {1, 0}, 1},        {{2, 3}, {0, 1}, 2},
        {{2, 3}, {1, 2}, 5}, {{2, 3, 4}, {1, 2, 3}, 23}, {{1, 1}, {0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArrayImpl::linearIndex(c.dims, c.subscripts.data(), c.subscripts.size()), c.index)
            << testing::PrintToString(c.subscripts);

    // Refused cases: a subscript equal to its extent, one subscript too few or too many for the
    // shape, and any subscript into a zero extent.
    const Case outOfRange[] = {
        {{2, 3}, {2, 0}, 0}, {{2, 3}, {0, 3}, 0}, {{2, 3}, {1}, 0}, {{2, 3}, {0, 0, 0}, 0}, {{0, 3}, {0, 0}, 0},
    };
    for (const Case& c : outOfRange)
        EXPECT_THROW(ArrayImpl::linearIndex(c.dims, c.subscripts.data(), c.subscripts.size()),
                     td::EArrayIndexOutOfRange)
            << testing::PrintToString(c.dims) << " " << testing::PrintToString(c.subscripts);

    td::ArrayFactory factory;
    // Values fill in column-major order, so row 1, column 2 lands at linear index 5, which holds
    // 6.
    const TypedArray<double> a = factory.createArray<double>({2, 3}, {1, 2, 3, 4, 5, 6});
    const std::size_t rowOneColumnTwo[] = {1, 2};
    EXPECT_EQ(a[ArrayImpl::linearIndex(a.getDimensions(), rowOneColumnTwo, 2)], 6);
    // Indexing past the six elements, giving three values for two elements, and viewing doubles as
    // int32 are each refused.
    EXPECT_THROW(a[6], td::EArrayIndexOutOfRange);
    EXPECT_THROW(factory.createArray<double>({1, 2}, {1, 2, 3}), td::EArrayIndexOutOfRange);
    EXPECT_THROW(TypedArray<std::int32_t>(Array(a)), td::TypeMismatchException);
}

// Extents given as a list or as a native array keeps them come out the same,
// normalised to at least two; scalars and short rows share their extent
// list, which copies and reshapes must not confuse with one of their own.
TEST(TesseldataLayout, ExtentsSurviveCopiesAndReshapes) {
    using tessel::data::impl::PodArrayImpl;
    // Each pair is the extents given and the shape expected back, with a single extent padded to
    // two.
    const std::pair<ArrayDimensions, ArrayDimensions> cases[] = {
        {{1, 1}, {1, 1}}, {{3}, {3, 1}}, {{1, 16}, {1, 16}}, {{2, 3, 4}, {2, 3, 4}}, {{1}, {1, 1}}, {{0, 3}, {0, 3}},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(given));
        Array fromList(new PodArrayImpl(ArrayType::DOUBLE, given));
        OwnedQxArray native(qxCreateNumericArray(given.size(), given.data(), qxDOUBLE_CLASS));
        // The same extents are used for a native array, to check that both construction paths
        // store the same shape.
        Array fromNative(new PodArrayImpl(ArrayType::DOUBLE, native.get()));
        EXPECT_EQ(fromList.getDimensions(), expected);
        EXPECT_EQ(fromNative.getDimensions(), expected);
        EXPECT_EQ(fromList.getNumberOfElements(), td::numberOfElements(expected));

        // A copy outlives its source with its own extents (numbers copy
        // through their extents, cells through the copy constructor).
        Array copy(fromList.impl()->copy());
        // The source is released before the copy's shape is read, so the copy must not rely on the
        // source's extents.
        fromList = Array();
        EXPECT_EQ(copy.getDimensions(), expected);
        Array cells = td::ArrayFactory().createCellArray(given);
        Array cellsCopy(cells.impl()->copy());
        cells = Array();
        EXPECT_EQ(cellsCopy.getDimensions(), expected);
    }

    // Two scalars are reshaped one at a time. If they shared a mutable extent list, the other
    // array would change too.
    Array row(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{1, 1}));
    Array other(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{1, 1}));
    row.impl()->reshape({1, 1, 1});
    EXPECT_EQ(row.getDimensions(), (ArrayDimensions{1, 1, 1}));
    EXPECT_EQ(other.getDimensions(), (ArrayDimensions{1, 1}));
    // A one-extent reshape is padded back to {1, 1}.
    row.impl()->reshape({1});
    EXPECT_EQ(row.getDimensions(), (ArrayDimensions{1, 1}));
    // Rows of several lengths, including 0, are each reshaped into a column. Neither an array over
    // a native row nor a freshly made row may see the change.
    for (const std::size_t n : {0, 2, 16, 63, 64, 1000}) {
        SCOPED_TRACE(n);
        Array reshaped(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{1, n}));
        OwnedQxArray native(qxCreateDoubleMatrix(1, n));
        Array kept(new PodArrayImpl(ArrayType::DOUBLE, native.get()));
        reshaped.impl()->reshape({n, 1});
        EXPECT_EQ(reshaped.getDimensions(), (ArrayDimensions{n, 1}));
        EXPECT_EQ(kept.getDimensions(), (ArrayDimensions{1, n}));
        EXPECT_EQ(Array(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{1, n})).getDimensions(),
                  (ArrayDimensions{1, n}));
    }
    Array empty(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{0, 0}));
    Array otherEmpty(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{0, 0}));
    // An empty array can take any shape that still holds zero elements.
    empty.impl()->reshape({0, 5});
    EXPECT_EQ(empty.getDimensions(), (ArrayDimensions{0, 5}));
    EXPECT_EQ(otherEmpty.getDimensions(), (ArrayDimensions{0, 0}));
    Array six(new PodArrayImpl(ArrayType::DOUBLE, ArrayDimensions{2, 3}));
    six.impl()->reshape({6, 1});
    EXPECT_EQ(six.getDimensions(), (ArrayDimensions{6, 1}));
    // Five elements cannot hold six, so the reshape is refused and the earlier {6, 1} shape stays.
    EXPECT_THROW(six.impl()->reshape({5, 1}), td::TypeMismatchException);
    EXPECT_EQ(six.getDimensions(), (ArrayDimensions{6, 1}));
}

// ---- copy on write ------------------------------------------------------------------

TEST(TesseldataCopyOnWrite, CopiesShareUntilOneIsWritten) {
    td::ArrayFactory factory;
    TypedArray<double> a = factory.createArray<double>({2, 2}, {1, 2, 3, 4});
    // Copying an array shares its implementation object until one side is written.
    TypedArray<double> b = a;
    EXPECT_EQ(b.impl(), a.impl());
    EXPECT_TRUE(a.isShared());

    // Reading, also through an element reference, leaves the copies sharing.
    EXPECT_EQ(std::as_const(b)[1], 2);
    // A non-const element reference converted to double only reads, so it does not unshare.
    const double viaReference = b[1];
    EXPECT_EQ(viaReference, 2);
    EXPECT_EQ(b.impl(), a.impl());

    // Writing through the shared copy gives b an implementation of its own, and a keeps the old
    // values.
    b[0] = 10;
    EXPECT_NE(b.impl(), a.impl());
    EXPECT_EQ(std::as_const(a)[0], 1);
    EXPECT_EQ(std::as_const(b)[0], 10);
    EXPECT_EQ(std::as_const(b)[3], 4);

    // A private array is written in place.
    ArrayImpl* own = b.impl();
    // b is no longer shared, so this write keeps the same implementation.
    b[1] = 20;
    EXPECT_EQ(b.impl(), own);

    // Writing the original leaves its copies as they were, whoever wrote first.
    TypedArray<double> c = b;
    // mutableElement unshares b in the same way as an indexed write, and c keeps the value 3.
    b.mutableElement(2) = 30;
    EXPECT_EQ(std::as_const(c)[2], 3);
    EXPECT_EQ(std::as_const(b)[2], 30);

    // An element reference taken before a copy was made writes its own array only.
    auto element = c[3];
    TypedArray<double> d = c;
    // The reference taken from c before d existed writes c's array, and d keeps 4.
    element = 40;
    EXPECT_EQ(std::as_const(c)[3], 40);
    EXPECT_EQ(std::as_const(d)[3], 4);
}

TEST(TesseldataCopyOnWrite, CellCopiesDoNotSeeEachOthersElements) {
    td::ArrayFactory factory;
    CellArray cells = factory.createCellArray({1, 2});
    cells.mutableElement(0) = factory.createScalar(1.0);
    // The copy is taken while element 1 is still an empty Array, which tests false.
    CellArray copy = cells;
    cells.mutableElement(0) = factory.createScalar(2.0);
    cells.mutableElement(1) = factory.createCharArray("x");
    // Writes to cells after the copy, including replacing element 0, are not seen through the
    // copy.
    EXPECT_EQ(firstDouble(std::as_const(copy)[0]), 1);
    EXPECT_FALSE(std::as_const(copy)[1]);
    EXPECT_EQ(firstDouble(std::as_const(cells)[0]), 2);
}

// ---- arrays over native arrays --------------------------------------------------------

TEST(TesseldataNative, NumericArraysShareTheNativeBufferUntilWritten) {
    OwnedQxArray native = doubleColumn({1, 2, 3});
    const qxArray* raw = native.get();
    // Share counts are compared against this baseline rather than a fixed number.
    const std::int64_t sharesBefore = qxGetShareCount(raw);
    td::tessel::ArrayFactory factory;
    // do_shared_copy adds an owner of the native array, and the factory keeps that owner. The
    // typed view then reads the native buffer directly.
    TypedArray<double> a(factory.createArrayFromQxArray(do_shared_copy(raw)));
    ASSERT_EQ(a.getType(), ArrayType::DOUBLE);
    EXPECT_EQ(a.getDimensions(), (ArrayDimensions{3, 1}));
    EXPECT_EQ(std::as_const(a).begin(), qxGetData(raw)) << "no copy is made";
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(a), raw);
    EXPECT_EQ(qxGetShareCount(raw), sharesBefore + 1);

    // A copy of the array is a plain array; the original keeps the native one.
    TypedArray<double> copy = a;
    // Writing the copy gives it plain storage of its own, with no native array behind it.
    copy[0] = 7;
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(copy), nullptr);
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(a), raw);

    // Writing the original also moves it to its own buffer. It lets go of the native array, which
    // brings the share count back to its baseline.
    a[1] = 20;
    EXPECT_NE(std::as_const(a).begin(), qxGetData(raw));
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(a), nullptr);
    EXPECT_EQ(qxGetShareCount(raw), sharesBefore);
    EXPECT_EQ(static_cast<const double*>(qxGetData(raw))[1], 2) << "the native array is never written";
    EXPECT_EQ(std::as_const(a)[0], 1);
    EXPECT_EQ(std::as_const(a)[1], 20);
    // A null native array converts to an empty Array.
    EXPECT_FALSE(factory.createArrayFromQxArray(nullptr));
}

TEST(TesseldataNative, NumericArraysUpToTheInlineSizeAreCopied) {
    struct Case {
        std::vector<double> values;
        bool shared;
    };
    static_assert(tessel::data::impl::PodArrayImpl::podInlineBytes == 2 * sizeof(double));
    // The inline room holds two doubles. Columns of 0, 1 or 2 values are copied, and the 3-value
    // column is shared.
    const Case cases[] = {{{}, false}, {{4}, false}, {{4, 5}, false}, {{4, 5, 6}, true}};
    td::tessel::ArrayFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        OwnedQxArray native = doubleColumn(c.values);
        const qxArray* raw = native.get();
        const std::int64_t sharesBefore = qxGetShareCount(raw);
        TypedArray<double> a(factory.createArrayFromQxArray(do_shared_copy(raw)));
        // Only a shared array still reports the native array and holds an extra share of it.
        EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(a), c.shared ? raw : nullptr);
        EXPECT_EQ(qxGetShareCount(raw), sharesBefore + (c.shared ? 1 : 0));
        EXPECT_EQ(a.getNumberOfElements(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(std::as_const(a)[i], c.values[i]);
        // A copy is the array's own: writing it leaves the native array alone.
        if (!c.values.empty()) {
            // Writing element 0 never changes the native buffer, whether the values were copied or
            // shared.
            a[0] = -1;
            EXPECT_EQ(static_cast<const double*>(qxGetData(raw))[0], c.values[0]);
        }
    }
}

TEST(TesseldataNative, CellArraysShareNativeElementsUntilWritten) {
    // A 1-by-2 cell holding a 3-value double column and a char row.
    OwnedQxArray native(qxCreateCellArray(2, std::vector<std::size_t>{1, 2}.data()));
    qxSetCell(native.get(), 0, doubleColumn({5, 6, 7}).release());
    qxSetCell(native.get(), 1, qxCreateString("hi"));
    const qxArray* raw = native.get();
    const OwnedQxArray keep = do_shared_copy(raw); // the array lets go of it when written
    td::tessel::ArrayFactory factory;
    // The factory takes over the native cell. keep holds a further share, so raw stays valid after
    // cells later lets go of it.
    CellArray cells(factory.createArrayFromQxArray(std::move(native)));
    ASSERT_EQ(cells.getType(), ArrayType::CELL);
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(cells), raw);
    const Array first = std::as_const(cells)[0];
    // Element 0 is itself an array over the native cell element and reads its buffer without
    // copying.
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(first), qxGetCell(raw, 0));
    EXPECT_EQ(dataOf<double>(first), qxGetData(qxGetCell(raw, 0)));
    EXPECT_EQ(std::as_const(cells)[1].getType(), ArrayType::CHAR);

    // While nothing changed the server factory hands back a copy of the
    // native array, the caller's own to write.
    td::tessel::ServerArrayFactory server(true, false, true, true, true, true, true);
    // Converting back yields a distinct native array with equal contents. Writing it does not
    // break cells' link to raw.
    OwnedQxArray back = server.createQxArray(cells);
    EXPECT_NE(back.get(), raw);
    expectSameNative(raw, back.get());
    qxSetCell(back.get(), 0, qxCreateDoubleScalar(0));
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(cells), raw);
    back.reset();

    // Replacing element 1 makes the cell array let go of raw. Raw's element 1 stays "hi", and the
    // rebuilt array holds the new scalar while element 0 still matches the native one.
    cells.mutableElement(1) = td::ArrayFactory().createScalar(1.0);
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(cells), nullptr);
    EXPECT_EQ(qxArrayToString(qxGetCell(raw, 1)), "hi");
    OwnedQxArray rebuilt = server.createQxArray(cells);
    EXPECT_NE(rebuilt.get(), raw);
    EXPECT_EQ(qxGetScalar(qxGetCell(rebuilt.get(), 1)), 1);
    expectSameNative(qxGetCell(raw, 0), qxGetCell(rebuilt.get(), 0));
}

// A reshaped array stands for its native source no longer: converted back,
// it comes in its own shape, with its values (numbers above the inline size
// share the native buffer until then, cells their native elements).
TEST(TesseldataNative, AReshapedArrayConvertsBackInItsNewShape) {
    OwnedQxArray cells(qxCreateCellArray(2, std::vector<std::size_t>{1, 2}.data()));
    qxSetCell(cells.get(), 0, qxCreateDoubleScalar(5));
    qxSetCell(cells.get(), 1, qxCreateString("hi"));
    // A four-double row is above the inline size, so, like the cell array, it is held over its
    // native source.
    OwnedQxArray row(qxCreateDoubleMatrix(1, 4));
    for (int i = 0; i < 4; ++i) qxGetPr(row.get())[i] = i + 1;
    td::tessel::ArrayFactory factory;
    td::tessel::ServerArrayFactory server(true, false, true, true, true, true, true);
    for (const qxArray* native : {static_cast<const qxArray*>(row.get()), static_cast<const qxArray*>(cells.get())}) {
        SCOPED_TRACE(qxGetClassName(native));
        Array a = factory.createArrayFromQxArray(do_shared_copy(native));
        ASSERT_EQ(td::tessel::ArrayFactory::getQxArray(a), native);
        const std::size_t n = a.getNumberOfElements();
        // Reshaping a row of n elements into an n-by-1 column breaks the link, so converting back
        // must build a new native array in the new shape.
        a.impl()->reshape({n, 1});
        EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(a), nullptr);
        OwnedQxArray back = server.createQxArray(a);
        EXPECT_EQ(dimsOf(back.get()), (std::vector<std::size_t>{n, 1}));
        EXPECT_EQ(dimsOf(native), (std::vector<std::size_t>{1, n})) << "the native array keeps its shape";
        if (qxGetClassID(native) == qxCELL_CLASS) {
            EXPECT_EQ(qxGetScalar(qxGetCell(back.get(), 0)), 5);
            EXPECT_EQ(qxArrayToString(qxGetCell(back.get(), 1)), "hi");
        } else {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(qxGetPr(back.get())[i], i + 1);
        }
    }
}

// ---- server factory round trips ---------------------------------------------------------

TEST(TesseldataServerFactory, NumericLogicalAndCharArraysRoundTrip) {
    struct Case {
        qxClassID cls;
        ArrayType type;
    };
    // Each native class is paired with the array type the server factory must give it.
    const Case cases[] = {
        {qxDOUBLE_CLASS, ArrayType::DOUBLE}, {qxSINGLE_CLASS, ArrayType::SINGLE},   {qxINT8_CLASS, ArrayType::INT8},
        {qxUINT8_CLASS, ArrayType::UINT8},   {qxINT16_CLASS, ArrayType::INT16},     {qxUINT16_CLASS, ArrayType::UINT16},
        {qxINT32_CLASS, ArrayType::INT32},   {qxUINT32_CLASS, ArrayType::UINT32},   {qxINT64_CLASS, ArrayType::INT64},
        {qxUINT64_CLASS, ArrayType::UINT64}, {qxLOGICAL_CLASS, ArrayType::LOGICAL}, {qxCHAR_CLASS, ArrayType::CHAR},
    };
    // The third argument selects string arrays for strings, as the char-array test further down
    // turns it off. A true second argument is refused, as the object-filter test shows.
    td::tessel::ServerArrayFactory server(true, false, true, true, true, true, true);
    const std::size_t dims[] = {2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cls));
        // Logical and char arrays have their own creation functions. Every other class goes
        // through the numeric one.
        OwnedQxArray native(c.cls == qxLOGICAL_CLASS ? qxCreateLogicalArray(2, dims)
                            : c.cls == qxCHAR_CLASS  ? qxCreateCharArray(2, dims)
                                                     : qxCreateNumericArray(2, dims, c.cls));
        auto* bytes = static_cast<unsigned char*>(qxGetData(native.get()));
        // Fills every byte of the six elements with the pattern i * 7 + 1. Logical elements are
        // then overwritten with alternating false and true, so each holds a valid bool.
        for (std::size_t i = 0; i < 6 * qxGetElementSize(native.get()); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        if (c.cls == qxLOGICAL_CLASS)
            for (std::size_t i = 0; i < 6; ++i) static_cast<bool*>(qxGetData(native.get()))[i] = i % 2;

        const Array array = server.createArray(native.get());
        ASSERT_EQ(array.getType(), c.type);
        EXPECT_EQ(array.getDimensions(), (ArrayDimensions{2, 3}));
        // Whether the array shares the native one (above the inline size) or
        // copied it, the caller is handed a native array of its own, which
        // it may write without reaching the original.
        OwnedQxArray same = server.createQxArray(array);
        EXPECT_NE(same.get(), native.get());
        // A share count of 1 means the caller is the only owner of the returned array.
        EXPECT_EQ(qxGetShareCount(same.get()), 1);
        expectSameNative(native.get(), same.get());
        const unsigned char first = bytes[0];
        // Flipping one bit of the returned array must not reach the original bytes.
        static_cast<unsigned char*>(qxGetData(same.get()))[0] ^= 1;
        EXPECT_EQ(bytes[0], first);

        // An array of the API's own converts into a new native array.
        const Array own(array.impl()->copy());
        // An implementation copy has no native source, so it is converted by building new native
        // storage.
        OwnedQxArray converted = server.createQxArray(own);
        EXPECT_NE(converted.get(), native.get());
        expectSameNative(native.get(), converted.get());
    }

    td::ArrayFactory client;
    // 300 does not fit in eight bits, so the int16 class must be kept for the value to survive.
    const TypedArray<std::int16_t> ints = client.createArray<std::int16_t>({1, 3}, {-1, 0, 300});
    OwnedQxArray fromInts = server.createQxArray(ints);
    ASSERT_EQ(qxGetClassID(fromInts.get()), qxINT16_CLASS);
    EXPECT_EQ(static_cast<const std::int16_t*>(qxGetData(fromInts.get()))[2], 300);
    OwnedQxArray fromChars = server.createQxArray(client.createCharArray("héllo"));
    EXPECT_EQ(qxArrayToString(fromChars.get()), "héllo");
    const TypedArray<bool> flags(server.createArray(OwnedQxArray(qxCreateLogicalScalar(true)).get()));
    EXPECT_TRUE(flags[0]);
    // An UNKNOWN element type has no native class and is refused with TypeMismatchException.
    EXPECT_THROW(server.createQxArray(Array(new tessel::data::impl::VectorArrayImpl<int>(ArrayType::UNKNOWN, {1, 1}))),
                 td::TypeMismatchException);
}

TEST(TesseldataServerFactory, NestedCellAndStructArraysRoundTrip) {
    // { [1;2], 'hi', {int8 5}, <empty> } and a 1-by-2 struct with a nested struct.
    OwnedQxArray inner(qxCreateCellArray(2, std::vector<std::size_t>{1, 1}.data()));
    // A 1-by-1 int8 holding 5, placed inside a 1-by-1 cell.
    OwnedQxArray five(qxCreateNumericMatrix(1, 1, qxINT8_CLASS));
    *static_cast<std::int8_t*>(qxGetData(five.get())) = 5;
    qxSetCell(inner.get(), 0, five.release());
    // A 1-by-4 cell. Slot 3 is never set, so it converts to an empty array.
    OwnedQxArray cells(qxCreateCellArray(2, std::vector<std::size_t>{1, 4}.data()));
    qxSetCell(cells.get(), 0, doubleColumn({1, 2}).release());
    qxSetCell(cells.get(), 1, qxCreateString("hi"));
    qxSetCell(cells.get(), 2, inner.release());

    // Fields left unset, such as "inner" and "list" of element 1, come back as empty arrays.
    OwnedQxArray nested = do_create_struct({1, 1}, {"v"});
    qxSetField(nested.get(), 0, "v", qxCreateDoubleScalar(3));
    OwnedQxArray structs = do_create_struct({1, 2}, {"name", "inner", "list"});
    qxSetField(structs.get(), 0, "name", qxCreateString("a"));
    qxSetField(structs.get(), 0, "inner", nested.release());
    qxSetField(structs.get(), 1, "name", qxCreateString("b"));
    // The "list" field holds a further share of the cell array built above.
    qxSetField(structs.get(), 1, "list", do_shared_copy(cells.get()).release());

    td::tessel::ServerArrayFactory server(true, false, true, true, true, true, true);
    for (const qxArray* native :
         {static_cast<const qxArray*>(cells.get()), static_cast<const qxArray*>(structs.get())}) {
        // Each native array is converted in and back, then compared deeply with its source.
        const Array array = server.createArray(native);
        OwnedQxArray back = server.createQxArray(array);
        expectSameNative(native, back.get(), qxGetClassName(native));
    }

    // Typed views reach nested values: slot 2 is a cell whose element is the int8 5, and slot 3 is
    // empty.
    const CellArray cellArray(server.createArray(cells.get()));
    EXPECT_EQ(cellArray[1].getType(), ArrayType::CHAR);
    const CellArray innerArray(cellArray[2]);
    EXPECT_EQ(elementOf<std::int8_t>(innerArray[0]), 5);
    EXPECT_TRUE(cellArray[3].isEmpty());
    const td::StructArray structArray(server.createArray(structs.get()));
    // Field names come back in the order the struct was created with.
    EXPECT_EQ(structArray.getFieldNames(), (std::vector<std::string>{"name", "inner", "list"}));
    EXPECT_EQ(firstDouble(td::StructArray(structArray.getField(0, "inner")).getField(0, "v")), 3);
    EXPECT_EQ(structArray.getField(1, "list").getType(), ArrayType::CELL);
    // An unknown field name and element index 2 of a 1-by-2 struct are refused with different
    // exceptions.
    EXPECT_THROW(structArray.getField(0, "missing"), td::InvalidFieldNameException);
    EXPECT_THROW(structArray.getField(2, "name"), td::EArrayIndexOutOfRange);

    // Arrays built by a client convert the same way.
    td::ArrayFactory client;
    // A 1-by-1 struct built by a client, holding a char row and a 2-by-1 cell whose second element
    // is left unset.
    td::StructArray built = client.createStructArray({1, 1}, {"x", "c"});
    CellArray list = client.createCellArray({2, 1});
    list.mutableElement(0) = client.createScalar(4.0);
    built.setField(0, "x", client.createCharArray("text"));
    built.setField(0, "c", list);
    OwnedQxArray native = server.createQxArray(built);
    EXPECT_EQ(qxArrayToString(qxGetField(native.get(), 0, "x")), "text");
    const qxArray* nativeList = qxGetField(native.get(), 0, "c");
    EXPECT_EQ(dimsOf(nativeList), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(qxGetScalar(qxGetCell(nativeList, 0)), 4);
    // The unset cell element converts to an empty native array.
    EXPECT_TRUE(qxIsEmpty(qxGetCell(nativeList, 1)));
}

// ---- sizes ----------------------------------------------------------------------------

// The error a native array gives for a shape it cannot hold, or "" when the
// call went through.
std::string tooLargeRefusal(const std::function<void()>& make) {
    // Joins the identifier and the message, so one comparison checks both.
    try {
        make();
    } catch (const foundation::core::except::IUserException& e) {
        return e.getErrorID() + ": " + e.what();
    }
    return "";
}

// A shape whose element count, or whose size in bytes, does not fit is
// refused before anything is allocated for it, by every factory function
// and by a reshape, with the error native arrays give. Wrapped counts used
// to pass: {2^61+1, 1} doubles made an 8-byte buffer for 2^61+1 elements,
// {2^63+1, 2} counted 2 elements.
TEST(TesseldataSizes, ShapesThatDoNotFitAreRefused) {
    // big is 2^63 and half is 2^32. For example, half * half = 2^64 wraps to 0. A struct of {2^62
    // + 1, 1} with four fields gives 2^64 + 4 field slots, which wraps to 4.
    constexpr std::size_t big = std::size_t{1} << 63;
    constexpr std::size_t half = std::size_t{1} << 32;
    td::ArrayFactory factory;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"doubles whose bytes wrap", [&] { factory.createArray<double>({(big >> 2) + 1, 1}); }},
        {"int8 whose count wraps", [&] { factory.createArray<std::int8_t>({big + 1, 2}); }},
        {"bytes one past the limit", [&] { factory.createArray<std::uint8_t>({td::MAX_ARRAY_BYTES + 1, 1}); }},
        {"logicals whose count wraps", [&] { factory.createArray<bool>({half, half}); }},
        {"struct whose fields wrap", [&] { factory.createStructArray({(big >> 1) + 1, 1}, {"a", "b", "c", "d"}); }},
        {"cells whose count wraps", [&] { factory.createCellArray({half, half}); }},
        {"strings whose count wraps", [&] { factory.createStringArray({big + 1, 2}); }},
        {"value objects whose count wraps", [&] { factory.createValueObjectArray({half, 2, half}); }},
        {"enumeration whose count wraps",
         [&] { factory.createEnumArray(td::TesselClassIdentifier("E"), {big + 1, 2}, {"a", "b"}); }},
        {"reshape whose count wraps",
         [&] { factory.createArray<double>({1, 2}).impl()->reshape({big + 1, 2}); }},
        {"count of extents that wrap", [&] { (void)td::numberOfElements({big + 1, 2}); }},
    };
    for (const auto& [what, make] : cases)
        EXPECT_EQ(tooLargeRefusal(make),
                  "TESSEL:qx:invalidArgument: Invalid native array argument: array dimensions are too large.")
            << what;

    // The limit is the size, not the count: the largest shapes that fit
    // still count right, and an empty extent makes any other extent fit.
    EXPECT_EQ(td::numberOfElements({big - 1, 1}), big - 1);
    // A zero extent makes the product 0 before any overflow is counted, so even an extent of 2^63
    // + 1 is accepted.
    EXPECT_EQ(factory.createCellArray({0, big + 1}).getNumberOfElements(), 0u);
    // half * half alone would wrap, but the trailing 0 makes the count 0.
    EXPECT_EQ(td::numberOfElements({half, half, 0}), 0u);
    EXPECT_EQ(factory.createArray<double>({big + 1, 0}).getNumberOfElements(), 0u);
}

// A factory that does not prefer string arrays makes what older callers
// read: a scalar string becomes a char row, any other shape a cell array of
// char rows. A missing string has no char form and is refused.
TEST(TesseldataServerFactory, WithoutPreferringStringArraysStringsBecomeCharArrays) {
    // The third argument is false here, so strings do not become string arrays.
    td::tessel::ServerArrayFactory chars(true, false, false, true, true, true, true);
    td::ArrayFactory factory;
    OwnedQxArray row = chars.createQxArray(factory.createScalar(std::string("h\xc3\xa9llo")));
    ASSERT_EQ(qxGetClassID(row.get()), qxCHAR_CLASS);
    // The scalar string converts to a char row with the same bytes.
    EXPECT_EQ(qxArrayToString(row.get()), "h\xc3\xa9llo");

    // A 2-by-1 string list becomes a 2-by-1 cell. The empty string becomes an empty char array,
    // not a missing value.
    td::StringArray list = factory.createStringArray({2, 1});
    list.mutableElement(0) = td::TesselString(u"a");
    list.mutableElement(1) = td::TesselString(u"");
    OwnedQxArray cells = chars.createQxArray(list);
    ASSERT_EQ(qxGetClassID(cells.get()), qxCELL_CLASS);
    EXPECT_EQ(dimsOf(cells.get()), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(qxArrayToString(qxGetCell(cells.get(), 0)), "a");
    EXPECT_EQ(qxGetClassID(qxGetCell(cells.get(), 1)), qxCHAR_CLASS);
    EXPECT_TRUE(qxIsEmpty(qxGetCell(cells.get(), 1)));

    // Resetting element 1 makes it missing, which has no char form, so the whole conversion is
    // refused.
    list.mutableElement(1).reset();
    try {
        OwnedQxArray refused = chars.createQxArray(list);
        ADD_FAILURE() << "a missing string became a char array";
    } catch (const foundation::core::except::IUserException& e) {
        EXPECT_EQ(e.getErrorID(), "TESSEL:string:MissingNotSupported");
    }
}

// This host has no object filter to apply: asking for one is refused, not
// ignored, so no caller believes its objects were filtered.
TEST(TesseldataServerFactory, AnObjectFilterIsRefused) {
    try {
        // The second argument set to true asks for an object filter. Construction throws, and the
        // message names objectFilter.
        td::tessel::ServerArrayFactory filtered(true, true, true, true, true, true, true);
        ADD_FAILURE() << "a factory with an object filter was made";
    } catch (const td::UnSuppportedOperationException& e) {
        EXPECT_EQ(e.exceptionCode(), 22);
        EXPECT_NE(std::string(e.what()).find("objectFilter"), std::string::npos) << e.what();
    }
}

// ---- strings ------------------------------------------------------------------------

TEST(TesseldataStrings, ReadingAMissingStringThrows) {
    td::ArrayFactory factory;
    // Slot 0 is left missing, and slot 1 holds "hi".
    td::StringArray strings = factory.createStringArray({1, 2});
    strings.mutableElement(1) = td::TesselString(u"hi");
    const td::StringArray& read = strings;
    EXPECT_FALSE(read[0].has_value());
    // Dereferencing, member access and value() on a missing string each throw runtime_error with
    // the same message.
    for (const auto& access : std::vector<std::function<void()>>{
             [&] { (void)*read[0]; }, [&] { (void)read[0]->size(); }, [&] { (void)read[0].value(); }}) {
        try {
            access();
            ADD_FAILURE() << "a missing string was read";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Missing string value");
        }
    }
    EXPECT_EQ(*read[1], u"hi");
    // A copy of a present string can itself be reset, and it then throws like any missing string.
    td::TesselString copy = read[1];
    copy.reset();
    EXPECT_THROW(copy.value() += u"x", std::runtime_error);
    // A scalar made from a std::string holds a TesselString whose text reads back unchanged.
    EXPECT_EQ(*elementOf<td::TesselString>(factory.createScalar(std::string("text"))), u"text");
}

} // namespace
