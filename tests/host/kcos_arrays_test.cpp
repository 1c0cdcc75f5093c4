// Class-system object arrays: element classes, heterogeneous arrays, wrapped arrays.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// An object array made for a class accepts instances of that class and its subclasses. Every
// refused set leaves the element as it was, and setting nullptr empties the element.
TEST(KcosArrays, ElementsMustBelongToTheArraysClass) {
    Classes classes;
    COSClass* base = classes.define(ClassBuilder("kt.arr.Base"));
    COSClass* derived = classes.define(ClassBuilder("kt.arr.Derived").superclass("kt.arr.Base"));
    COSClass* other = classes.define(ClassBuilder("kt.arr.Other"));
    // A 1 by 3 matrix has indices 0 to 2, and every element starts empty.
    OwnedQxArray a(omCreateKCOSMatrix(1, 3, base->getInternedName()));
    EXPECT_TRUE(omIsKCOS(a.get()));
    EXPECT_EQ(std::string(qxGetClassName(a.get())), "kt.arr.Base");
    EXPECT_FALSE(omGetArrayElement(a.get(), 2)) << "new arrays hold empty elements";

    omSetArrayElement(a.get(), 0, preparedInstance(base));
    omSetArrayElement(a.get(), 1, preparedInstance(derived));
    EXPECT_EQ(asObject(omGetArrayElement(a.get(), 1))->getClass(), derived);
    // kept holds the current element so the refused set below can be shown to leave the same
    // object in place.
    const COSInterfacePtr kept = omGetArrayElement(a.get(), 0);
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 0, preparedInstance(other)); }).id,
              "TESSEL:kcos:incompatibleType");
    EXPECT_EQ(omGetArrayElement(a.get(), 0), kept);
    // A class pointer is not an instance, so it is refused with invalidArgument rather than with a
    // type error.
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 0, COSInterfacePtr(base)); }).id,
              "TESSEL:kcos:invalidArgument");
    // Index 3 is one past the end of the 1 by 3 array, for both set and get.
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 3, preparedInstance(base)); }).id,
              "TESSEL:kcos:indexOutOfRange");
    EXPECT_EQ(raisedBy([&] { omGetArrayElement(a.get(), 3); }).id, "TESSEL:kcos:indexOutOfRange");
    omSetArrayElement(a.get(), 0, nullptr);
    EXPECT_FALSE(omGetArrayElement(a.get(), 0));

    // Handed over, the caller's count goes to the array; refused, the caller
    // keeps its object.
    COSInterfacePtr handed = preparedInstance(derived);
    // The raw pointer lets the element be identified after handed has been moved from.
    const COSInterface* object = handed.get();
    omSetArrayElement(a.get(), 2, std::move(handed));
    EXPECT_FALSE(handed);
    // A count of 1 means the array now holds the only reference: the setter took the caller's
    // reference over instead of adding one.
    EXPECT_EQ(object->useCount(), 1);
    COSInterfacePtr refused = preparedInstance(other);
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 2, std::move(refused)); }).id, "TESSEL:kcos:incompatibleType");
    // A refused set leaves the moved-in argument still owning its object, so ownership passes only
    // on success.
    EXPECT_TRUE(refused);
    // The element accepted earlier is still at index 2 after the refused set.
    EXPECT_EQ(omArrayElement(a.get(), 2).get(), object);

    // An array of no class takes any object; a native array is no object array.
    OwnedQxArray loose(omCreateKCOSMatrix(1, 1, COSInternedBase()));
    // An array made with the empty interned name accepts an instance of any class and still
    // reports no class ID.
    omSetArrayElement(loose.get(), 0, preparedInstance(other));
    EXPECT_FALSE(omGetCOSClassID(loose.get()));
    OwnedQxArray numbers = doubles({1});
    EXPECT_FALSE(omIsKCOS(numbers.get()));
    // A double array is not an object array, so reading it as one raises invalidArgument.
    EXPECT_EQ(raisedBy([&] { omGetArrayElement(numbers.get(), 0); }).id, "TESSEL:kcos:invalidArgument");
    // Creating an array for a name that no class defines raises undefinedClass.
    EXPECT_EQ(raisedBy([] { omCreateKCOSMatrix(1, 1, makeInterned("kt.arr.None")); }).id, "TESSEL:kcos:undefinedClass");
}

// An object array names its class by the class's own text, which the class
// the array holds keeps alive: the name reads the same after the class
// system forgot the class and nothing but arrays holds it, in the array, its
// scalar and a duplicate alike (AddressSanitizer sees a name outliving its text).
TEST(KcosArrays, AnArrayNamesItsClassAfterTheClassSystemForgotIt) {
    const std::string name = "kt.arr.AClassNameLongerThanAnyInlineString";
    COSClass* cls = ClassBuilder(name).define();
    // The matrix holds the class through its element class, and the scalar holds it through its
    // instance.
    OwnedQxArray matrix(omCreateKCOSMatrix(2, 1, cls->getInternedName()));
    OwnedQxArray scalar(omCreateKCOSScalar(preparedInstance(cls)));
    // From here on only the arrays keep the class and its name text alive.
    undefineClass(name);
    // The duplicate is made while the matrix still exists; after the reset it and the scalar are
    // the only holders left.
    OwnedQxArray copy(qxDuplicateArray(matrix.get()));
    matrix.reset();
    // Both arrays still read back the full name, so neither refers to text freed with the class
    // system's entry.
    for (const qxArray* a : {scalar.get(), copy.get()}) EXPECT_EQ(std::string(qxGetClassName(a)), name);
    EXPECT_TRUE(qxIsA(copy.get(), name.c_str()));
}

// Each case fills a classless array, then omSetClassOfHeterogeneousArray picks the most specific
// class shared by all elements that derives from the heterogeneous mixin. For example, Deep, Right
// and Left settle on Root, because Right joins the others only there. PlainA and PlainB share only
// PlainBase, which lies outside the mixin, and Left and Loner share nothing; both cases raise
// notHeterogeneous.
TEST(KcosArrays, HeterogeneousArraysSettleOnTheirCommonHeterogeneousClass) {
    Classes classes;
    classes.define(ClassBuilder("kt.het.Root").superclass(HETEROGENEOUS_MIXIN_NAME));
    COSClass* left = classes.define(ClassBuilder("kt.het.Left").superclass("kt.het.Root"));
    COSClass* right = classes.define(ClassBuilder("kt.het.Right").superclass("kt.het.Root"));
    COSClass* deep = classes.define(ClassBuilder("kt.het.Deep").superclass("kt.het.Left"));
    classes.define(ClassBuilder("kt.het.PlainBase"));
    COSClass* plainA = classes.define(ClassBuilder("kt.het.PlainA").superclass("kt.het.PlainBase"));
    COSClass* plainB = classes.define(ClassBuilder("kt.het.PlainB").superclass("kt.het.PlainBase"));
    COSClass* loner = classes.define(ClassBuilder("kt.het.Loner"));

    struct Case {
        const char* what;
        std::vector<COSClass*> elements;
        const char* settled; // null: an error
    };
    const Case cases[] = {
        {"one class", {left, left}, "kt.het.Left"},
        {"siblings", {left, right}, "kt.het.Root"},
        {"subclass and sibling", {deep, right, left}, "kt.het.Root"},
        {"class and its subclass", {left, deep}, "kt.het.Left"},
        {"siblings outside a heterogeneous hierarchy", {plainA, plainB}, nullptr},
        {"unrelated classes", {left, loner}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The array starts with no class, so any mix of elements can be stored before it settles.
        OwnedQxArray a(omCreateKCOSMatrix(1, c.elements.size(), COSInternedBase()));
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            omSetArrayElement(a.get(), i, preparedInstance(c.elements[i]));
        const Raised raised = raisedBy([&] { omSetClassOfHeterogeneousArray(a.get()); });
        if (c.settled) {
            // raisedBy reports an empty ID when nothing was raised.
            EXPECT_EQ(raised.id, "");
            EXPECT_EQ(omGetCOSClassID(a.get()).str(), c.settled);
            EXPECT_EQ(std::string(qxGetClassName(a.get())), c.settled);
        } else {
            EXPECT_EQ(raised.id, "TESSEL:kcos:notHeterogeneous");
            // A refused settle leaves the array with no class.
            EXPECT_FALSE(omGetCOSClassID(a.get()));
        }
    }

    // An array of one heterogeneous class takes its siblings until it settles.
    OwnedQxArray grown(omCreateKCOSMatrix(1, 2, left->getInternedName()));
    omSetArrayElement(grown.get(), 0, preparedInstance(left));
    omSetArrayElement(grown.get(), 1, preparedInstance(right));
    // Settling moves the array's class up from Left to Root, the class the two elements share.
    omSetClassOfHeterogeneousArray(grown.get());
    EXPECT_EQ(omGetCOSClassID(grown.get()).str(), "kt.het.Root");
}

// omWrapArray takes ownership of the data array, and the underlying array of the resulting scalar
// is that same object. For an ordinary instance the scalar is its own underlying array.
TEST(KcosArrays, AWrappedArrayIsTheUnderlyingArrayOfItsScalar) {
    Classes classes;
    COSClass* wrapper = classes.define(ClassBuilder("kt.wrap.ArrayWrapper"));
    OwnedQxArray data(qxCreateDoubleScalar(5));
    // The address is saved before the move, because data no longer owns the array afterwards.
    const qxArray* dataAddress = data.get();
    OwnedQxArray wrapped = scalarOf(omWrapArray(wrapper->getInternedName(), std::move(data)));
    EXPECT_EQ(omGetUnderlyingArray(wrapped.get()), dataAddress);
    OwnedQxArray plain = scalarOf(preparedInstance(wrapper));
    EXPECT_EQ(omGetUnderlyingArray(plain.get()), plain.get());
}

} // namespace
