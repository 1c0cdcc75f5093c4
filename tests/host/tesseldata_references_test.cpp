// Data-array API references: the reference base (linear index, cached
// writable and read-only views), references that hold their value, and
// references to cell elements.
#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace td = foundation::tesseldata;
using td::Array;
using td::ArrayDimensions;
using td::CellArray;
using td::TypedArray;
using tessel::data::detail::adoptShared;
using tessel::data::detail::ContainerReferenceImpl;
using tessel::data::detail::Ref;
using tessel::data::detail::ReferenceImpl;
using tessel::data::impl::ArrayImpl;
using tessel::data::impl::PodArrayImpl;
using Provider = tessel::data::impl::ReferenceImplArrayProvider<0>;

namespace {

// Reads element 0 as a double; the tests call it only on arrays that hold doubles, such as the
// scalars they make.
double valueOf(const Array& a) {
    const TypedArray<double> typed(a);
    return typed[0];
}

// Gives the same read for a raw impl that a reference hands out, by wrapping it in an Array first.
double valueOf(ArrayImpl* impl) { return valueOf(Array::share(impl)); }

// Writes straight into the impl's buffer, with no copy-on-write, so a test can tell whether a view
// is private: if the view were the container's own element, the new value would show there. It
// assumes a double array held by a PodArrayImpl.
void overwrite(ArrayImpl* impl, double value) {
    static_cast<double*>(static_cast<PodArrayImpl*>(impl)->writableData())[0] = value;
}

// ---- the reference base ---------------------------------------------------------------

TEST(TesseldataReferenceBase, LinearIndexFollowsTheSubscriptRule) {
    enum class Outcome { Index, NotEnough, OutOfRange };
    struct Case {
        const char* what;
        ArrayDimensions dims;
        std::vector<std::size_t> subscripts;
        Outcome outcome;
        std::size_t index;
    };
    // Subscripts are column-major: {1, 2} into 2x3 gives 1 + 2*2 = 5, and {1, 0, 2} into 2x3x4
    // gives 1 + 0*2 + 2*6 = 13. A single subscript works only when at most one extent exceeds 1,
    // so one subscript into a 2x3 matrix is not enough. Subscripts beyond the number of dimensions
    // are out of range, not ignored.
    const Case cases[] = {
        {"one subscript into a row", {1, 5}, {3}, Outcome::Index, 3},
        {"one subscript into a column", {5, 1}, {3}, Outcome::Index, 3},
        {"one subscript into a scalar", {1, 1}, {0}, Outcome::Index, 0},
        {"full subscripts", {2, 3}, {1, 2}, Outcome::Index, 5},
        {"full subscripts, three dimensions", {2, 3, 4}, {1, 0, 2}, Outcome::Index, 13},
        {"one subscript into a matrix", {2, 3}, {1}, Outcome::NotEnough, 0},
        {"no subscripts", {1, 1}, {}, Outcome::NotEnough, 0},
        {"two subscripts, three dimensions", {2, 3, 4}, {1, 1}, Outcome::NotEnough, 0},
        {"one subscript past a row", {1, 5}, {5}, Outcome::OutOfRange, 0},
        {"a subscript past its extent", {2, 3}, {2, 0}, Outcome::OutOfRange, 0},
        {"more subscripts than dimensions", {2, 3}, {0, 0, 0}, Outcome::OutOfRange, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // adoptShared takes ownership of the raw new; the subscripts are then added one per
        // addIndex call, in order.
        auto ref = adoptShared(new ReferenceImpl(c.dims, 0));
        for (std::size_t s : c.subscripts) ref->addIndex(s);
        switch (c.outcome) {
        case Outcome::Index:
            EXPECT_EQ(ref->getLinearIndex(), c.index);
            // Asking twice checks that computing the index leaves the reference unchanged.
            EXPECT_EQ(ref->getLinearIndex(), c.index) << "asked again";
            break;
        case Outcome::NotEnough: EXPECT_THROW(ref->getLinearIndex(), td::NotEnoughIndicesProvidedException); break;
        case Outcome::OutOfRange: EXPECT_THROW(ref->getLinearIndex(), td::EArrayIndexOutOfRange); break;
        }
    }
}

TEST(TesseldataReferenceBase, WithoutAContainerNothingCanBeReadOrWritten) {
    // A bare ReferenceImpl has no container, so every read and write throws even with a valid
    // index.
    auto ref = adoptShared(new ReferenceImpl({1, 1}, 0));
    ref->addIndex(0);
    Array value = td::ArrayFactory().createScalar(1.0);
    EXPECT_THROW(ref->getWritableArrayImpl(false), td::UnSuppportedOperationException);
    EXPECT_THROW(ref->getReadOnlyArrayImpl(), td::UnSuppportedOperationException);
    EXPECT_THROW(ref->assign(value.impl()), td::UnSuppportedOperationException);
    EXPECT_THROW(ref->assignString(u"x"), td::UnSuppportedOperationException);
}

// A 1x2 cell whose element 0 holds 1.0, with a container reference to that element; element 1 is
// left empty.
class ContainerReferenceTest : public ::testing::Test {
protected:
    ContainerReferenceTest() {
        cells.mutableElement(0) = factory.createScalar(1.0);
        // The reference shares the container's impl, so an assign through it lands in cells.
        ref = adoptShared<ReferenceImpl>(new ContainerReferenceImpl(Ref<ArrayImpl>::share(cells.impl()), 0));
    }
    // std::as_const picks the const subscript, so looking at the element does not go through the
    // mutable path that mutableElement uses.
    ArrayImpl* element() const { return std::as_const(cells)[0].impl(); }

    td::ArrayFactory factory;
    // Declared after factory, so factory is built first and this initializer can use it; both
    // exist before the constructor body runs.
    CellArray cells = factory.createCellArray({1, 2});
    std::shared_ptr<ReferenceImpl> ref;
};

TEST_F(ContainerReferenceTest, TheWritableViewIsKeptAndMadePrivateOnRequest) {
    ArrayImpl* plain = ref->getWritableArrayImpl(false);
    EXPECT_EQ(plain, element()) << "without unsharing the element itself";
    // The writable view is kept: a second plain request returns the same pointer.
    EXPECT_EQ(ref->getWritableArrayImpl(false), plain);

    // Asking to unshare copies the element, since the container still holds it; later requests of
    // either kind return that kept copy, and writing into it leaves the container at 1.
    ArrayImpl* own = ref->getWritableArrayImpl(true);
    EXPECT_NE(own, element()) << "the element is shared with the container";
    EXPECT_EQ(valueOf(own), 1);
    EXPECT_EQ(ref->getWritableArrayImpl(true), own) << "a private view is not copied again";
    overwrite(own, 5);
    EXPECT_EQ(valueOf(element()), 1);
    EXPECT_EQ(valueOf(ref->getWritableArrayImpl(false)), 5) << "the kept view is returned";
}

TEST_F(ContainerReferenceTest, AFirstUnsharedViewIsAPrivateCopy) {
    // With no earlier plain view, the first unsharing request already gives the copy.
    ArrayImpl* own = ref->getWritableArrayImpl(true);
    EXPECT_NE(own, element());
    overwrite(own, 9);
    EXPECT_EQ(valueOf(element()), 1);
}

TEST_F(ContainerReferenceTest, TheReadOnlyViewIsASnapshotTakenOnce) {
    // The snapshot is taken on the first request and kept: a later assign writes the container but
    // neither replaces the snapshot nor changes its value.
    ArrayImpl* snapshot = ref->getReadOnlyArrayImpl();
    EXPECT_EQ(valueOf(snapshot), 1);
    ref->assign(factory.createScalar(2.0).impl());
    EXPECT_EQ(valueOf(std::as_const(cells)[0]), 2) << "assignment writes into the container";
    EXPECT_EQ(ref->getReadOnlyArrayImpl(), snapshot);
    EXPECT_EQ(valueOf(snapshot), 1);
    // Both values are double scalars, so this holds whichever of them the type is taken from.
    EXPECT_EQ(ref->getArrayType(), td::ArrayType::DOUBLE);
}

// ---- references that hold their value ----------------------------------------------------

TEST(TesseldataHeldValueReference, ASharedValueIsCopiedBeforeWriting) {
    td::ArrayFactory factory;
    CellArray outside = factory.createCellArray({1, 2});
    outside.mutableElement(0) = factory.createScalar(1.0);
    // The provider holds its own handle to outside and shares its impl until something is written.
    auto provider = adoptShared<ReferenceImpl>(new Provider(outside));
    // held refers into the provider; its impl() is read afresh after each step to see whether the
    // provider has detached.
    const auto& held = static_cast<Provider&>(*provider).array();
    EXPECT_EQ(provider->getContainerArrayImpl(), outside.impl());

    provider->addIndex(1);
    // Assigning into element 1 copies the shared cell first, so outside keeps an empty element 1
    // while the held copy gets 2 and still has 1 in element 0.
    provider->assign(factory.createScalar(2.0).impl());
    EXPECT_NE(held.impl(), outside.impl());
    EXPECT_FALSE(std::as_const(outside)[1]) << "the outside array is unchanged";
    {
        const CellArray heldCells(held);
        EXPECT_EQ(valueOf(heldCells[1]), 2);
        EXPECT_EQ(valueOf(heldCells[0]), 1);
    }

    // A value nobody else holds is written in place.
    ArrayImpl* own = held.impl();
    provider->prepareForWriting();
    EXPECT_EQ(held.impl(), own);

    // A shared pointer handed out counts as a holder too.
    std::shared_ptr<ArrayImpl> handedOut = held.sharedImpl();
    provider->prepareForWriting();
    // The copy goes to the provider, while handedOut keeps the old impl and its values.
    EXPECT_NE(held.impl(), own);
    EXPECT_EQ(handedOut.get(), own);
}

// ---- references to cell elements -----------------------------------------------------------

TEST(TesseldataCellReference, WritesGoIntoTheCell) {
    td::ArrayFactory factory;
    CellArray cells = factory.createCellArray({1, 3});
    // A reference to element 1 of cells; assigning through it replaces that element in the
    // container.
    td::Reference<Array> middle(cells, 1);
    middle = factory.createScalar(5.0);
    EXPECT_EQ(valueOf(std::as_const(cells)[1]), 5);
    EXPECT_EQ(valueOf(middle), 5);

    // Reads through the reference see what it wrote last.
    middle = factory.createCharArray("x");
    EXPECT_EQ(std::as_const(cells)[1].getType(), td::ArrayType::CHAR);
    EXPECT_EQ(middle.getType(), td::ArrayType::CHAR);

    // An index of 3 is past the three elements, and the constructor throws before any write is
    // made.
    EXPECT_THROW(td::Reference<Array>(cells, 3), td::EArrayIndexOutOfRange);
}

TEST(TesseldataCellReference, SeveralReferencesWriteTheSameCell) {
    td::ArrayFactory factory;
    CellArray cells = factory.createCellArray({1, 3});
    td::Reference<Array> first(cells, 0);
    td::Reference<Array> last(cells, 2);
    first = factory.createScalar(1.0);
    last = factory.createScalar(3.0);
    // A direct write between the reference writes is neither undone nor overwritten by them, and
    // each reference touches only its own element.
    cells.mutableElement(1) = factory.createScalar(2.0);
    first = factory.createScalar(10.0);
    EXPECT_EQ(valueOf(std::as_const(cells)[0]), 10);
    EXPECT_EQ(valueOf(std::as_const(cells)[1]), 2);
    EXPECT_EQ(valueOf(std::as_const(cells)[2]), 3);
}

TEST(TesseldataCellReference, CopiesOfTheCellKeepTheirElements) {
    td::ArrayFactory factory;
    CellArray cells = factory.createCellArray({1, 2});
    cells.mutableElement(0) = factory.createScalar(1.0);
    td::Reference<Array> element(cells, 0);
    // copy is taken after the reference exists; the later write through the reference reaches
    // cells but not copy, which keeps 1.
    const CellArray copy = cells;
    element = factory.createScalar(2.0);
    EXPECT_EQ(valueOf(std::as_const(cells)[0]), 2);
    EXPECT_EQ(valueOf(copy[0]), 1);
}

TEST(TesseldataCellReference, WritingANativeBackedCellDetachesIt) {
    // A native 1x2 cell with 1 in element 0.
    OwnedQxArray native(qxCreateCellArray(2, std::vector<std::size_t>{1, 2}.data()));
    qxSetCell(native.get(), 0, qxCreateDoubleScalar(1));
    const qxArray* raw = native.get();
    const OwnedQxArray keep = do_shared_copy(raw); // the array lets go of it when written
    // createArrayFromQxArray takes the native array over; raw is kept only as a pointer for
    // comparison, and keep holds it alive.
    CellArray cells(td::tessel::ArrayFactory().createArrayFromQxArray(std::move(native)));
    td::Reference<Array> element(cells, 0);
    EXPECT_EQ(valueOf(element), 1);
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(cells), raw) << "reading keeps the native array";
    // Writing drops the native array, so getQxArray then gives null, while the native cell still
    // holds 1 and the data array holds 4.
    element = td::ArrayFactory().createScalar(4.0);
    EXPECT_EQ(td::tessel::ArrayFactory::getQxArray(cells), nullptr);
    EXPECT_EQ(qxGetScalar(qxGetCell(raw, 0)), 1);
    EXPECT_EQ(valueOf(std::as_const(cells)[0]), 4);
}

} // namespace
