// Enumeration arrays between the data-array API and the class system.
#include "support/TestSupport.hpp"

#include "conversions/ObjectArrayToValues.hpp"
#include "conversions/ValuesToObjectArray.hpp"
#include "enumerations/Enumerations.hpp"
#include "errors/Exceptions.hpp"

using namespace mdtest;
using td::TesselClassIdentifier;

namespace en = foundation::extdata::matrix_data::enumerations;

namespace {

// Copies the native array's extents into a vector so that whole shapes can be compared with
// EXPECT_EQ.
std::vector<std::size_t> dimsOf(const qxArray* a) {
    return std::vector<std::size_t>(qxGetDimensions(a), qxGetDimensions(a) + qxGetNumberOfDimensions(a));
}

// Each Colors defines a fresh enumeration class with members red, green and blue under a unique
// name, so tests never share or redefine one another's class.
struct Colors {
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Hue")).enumeration({"red", "green", "blue"}).define();
    // Returns the member object itself, so the tests compare array elements by identity and not by
    // name.
    kcos::COSInterfacePtr member(const char* name) const { return cls->findEnumerationMember(makeInterned(name)); }
};

// An element that holds no member gives "", so partly filled arrays show their unset slots as
// empty names.
std::vector<std::string> namesOf(const qxArray* a) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < qxGetNumberOfElements(a); ++i) {
        kcos::COSInterfacePtr e = omGetArrayElement(a, i);
        names.push_back(e ? kcos::cosiToEnum(e.get())->getName() : "");
    }
    return names;
}

} // namespace

TEST(Enumerations, ArraysRoundTripToTheSameMemberObjects) {
    registeredService();
    Colors colors;
    OwnedQxArray native(omCreateKCOSMatrix(2, 2, colors.cls->getInternedName()));
    const char* names[] = {"blue", "red", "green", "blue"};
    // Elements are set by linear index, so names[i] goes to element i of the 2x2 array.
    for (std::size_t i = 0; i < 4; ++i) omSetEnumerationElement(native.get(), i, makeInterned(names[i]));

    auto factory = serverFactory();
    // A native enumeration array converts to an ENUM-typed data array that carries the class name.
    td::Array converted = factory.createArray(native.get());
    ASSERT_EQ(converted.getType(), td::ArrayType::ENUM);
    EXPECT_EQ(td::EnumArray(converted).getTesselClassIdentifier().getClassName(), colors.cls->getName());
    OwnedQxArray back = factory.createQxArray(converted);
    EXPECT_EQ(dimsOf(back.get()), (std::vector<std::size_t>{2, 2}));
    // The round trip gives back the very same member objects at each index, not just members with
    // equal names.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(omGetArrayElement(back.get(), i), colors.member(names[i]));

    // No elements: an empty array of the class, no member looked up.
    OwnedQxArray none = en::createQxArrayFromEnumArray(
        td::ArrayFactory().createEnumArray(TesselClassIdentifier(colors.cls->getName()), {0, 3}, {}));
    EXPECT_STREQ(qxGetClassName(none.get()), colors.cls->getName().c_str());
    EXPECT_EQ(dimsOf(none.get()), (std::vector<std::size_t>{0, 3}));
}

// Slot 5 reads the class from the array: one that names none (no value, or
// names made as plain strings, ENUM-typed all the same) is refused, by the
// slot and on the server factory's road to it alike.
TEST(Enumerations, AnArrayOfNoEnumerationClassIsRefused) {
    registeredService();
    const td::Array plainNames = td::ArrayFactory().createArray<std::string>({1, 2}, {"red", "green"});
    // This premise matters: plain strings are ENUM-typed too, so the refusals below rest on the
    // missing class and not on the array type.
    ASSERT_EQ(plainNames.getType(), td::ArrayType::ENUM);
    // A default-constructed td::Array holds no value, and the slot refuses it with the same
    // exception.
    EXPECT_THROW(en::createQxArrayFromEnumArray(td::Array()), td::TypeMismatchException);
    EXPECT_THROW(en::createQxArrayFromEnumArray(plainNames), td::TypeMismatchException);
    auto factory = serverFactory();
    EXPECT_THROW(factory.createQxArray(plainNames), td::TypeMismatchException);
}

TEST(Enumerations, CreatingFromNamesChecksEveryNameAndTheCount) {
    Colors colors;
    const std::string name = colors.cls->getName();
    // Fewer names than elements leave the rest as created.
    EXPECT_EQ(namesOf(en::createEnumQxArrayFromClassName({1, 3}, name, {"green"}).get()),
              (std::vector<std::string>{"green", "", ""}));
    // Two names for a 1x2 array fill every element in order.
    EXPECT_EQ(
        namesOf(en::createEnumQxArrayFromClassIdentifier({1, 2}, TesselClassIdentifier(name), {"red", "blue"}).get()),
        (std::vector<std::string>{"red", "blue"}));

    // One unknown name anywhere in the list fails the whole call, even when the others are valid.
    EXPECT_THROW(en::createEnumQxArrayFromClassName({1, 3}, name, {"red", "green", "mauve"}),
                 td::tessel::EInvalidEnumerationName);
    // Three names for two elements raise an out-of-range error; the extra name is not dropped.
    EXPECT_THROW(en::createEnumQxArrayFromClassName({1, 2}, name, {"red", "green", "blue"}), td::EArrayIndexOutOfRange);
    // A class name that no class has raises a class-name error before any name is checked.
    EXPECT_THROW(en::createEnumQxArrayFromClassName({1, 1}, uniqueName("NoHue"), {"red"}),
                 td::tessel::EInvalidKCOSClassName);
}

TEST(Enumerations, BuiltinBasedEnumerationsUseTheFirstTwoExtents) {
    kcos::COSClass* cls =
        kcos::ClassBuilder(uniqueName("Level")).superclass("int32").enumeration({"low", "high"}).define();
    // For an int32-based enumeration only the first two of {3, 4, 2} are used, which gives a 3x4
    // array; the single name fills element 0.
    OwnedQxArray made = en::createEnumQxArrayFromClassName({3, 4, 2}, cls->getName(), {"high"});
    EXPECT_EQ(dimsOf(made.get()), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(namesOf(made.get()).front(), "high");
    // One name for each of the 24 requested elements does not fit in 12.
    EXPECT_THROW(en::createEnumQxArrayFromClassName({3, 4, 2}, cls->getName(), std::vector<std::string>(24, "low")),
                 td::EArrayIndexOutOfRange);
}

TEST(Enumerations, SingleElementsAreReadAndWrittenSafely) {
    Colors colors;
    OwnedQxArray native(omCreateKCOSMatrix(1, 3, colors.cls->getInternedName()));
    // Writes one element by linear index; index 1 of the 1x3 array is its middle element.
    en::setEnumerationElement(native.get(), 1, "blue");
    EXPECT_EQ(omGetArrayElement(native.get(), 1), colors.member("blue"));
    EXPECT_STREQ(en::getEnumerationElementName(native.get(), 1), "blue");
    EXPECT_THROW(en::setEnumerationElement(native.get(), 1, "mauve"), td::tessel::EInvalidEnumerationName);
    // Index 3 is one past the last element of a 1x3 array.
    EXPECT_THROW(en::setEnumerationElement(native.get(), 3, "red"), td::EArrayIndexOutOfRange);

    // An element that holds no member.
    try {
        // Element 0 was never set and holds no member, so reading its name raises a runtime_error
        // with exactly this text.
        en::getEnumerationElementName(native.get(), 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Object index is invalid");
    }
    kcos::COSClass* plain = kcos::ClassBuilder(uniqueName("Plain")).define();
    // An array of a class with no enumeration members is also refused when a name is read from it.
    EXPECT_THROW(en::getEnumerationElementName(instances(plain).get(), 0), std::runtime_error);

    const std::string forgotten = uniqueName("Fleeting");
    kcos::ClassBuilder(forgotten).enumeration({"now"}).define();
    OwnedQxArray orphan(omCreateKCOSMatrix(1, 1, makeInterned(forgotten)));
    // The array still names the class after it is undefined, so setting an element finds no class
    // and raises a class-name error.
    kcos::undefineClass(forgotten);
    EXPECT_THROW(en::setEnumerationElement(orphan.get(), 0, "now"), td::tessel::EInvalidKCOSClassName);
}

TEST(Enumerations, NamesAreReadForTheGivenDimensions) {
    Colors colors;
    OwnedQxArray native =
        en::createEnumQxArrayFromClassName({2, 2}, colors.cls->getName(), {"red", "green", "blue", "red"});
    EXPECT_EQ(en::getEnumerationNames({2, 2}, native.get()), (std::vector<std::string>{"red", "green", "blue", "red"}));
    // Empty extents read exactly one element, the first one.
    EXPECT_EQ(en::getEnumerationNames({}, native.get()), (std::vector<std::string>{"red"}));
    // A zero extent names no elements, so an empty list comes back and nothing is thrown.
    EXPECT_TRUE(en::getEnumerationNames({2, 0}, native.get()).empty());
    // {2, 3} asks for 6 names, but the array holds only 4.
    EXPECT_THROW(en::getEnumerationNames({2, 3}, native.get()), td::EArrayIndexOutOfRange);
    // Extents whose count wraps name no array at all: {2^63+1, 2} counted 2
    // elements and {2^32, 2^32} none.
    for (const std::vector<std::size_t>& wrapping :
         {std::vector<std::size_t>{(std::size_t{1} << 63) + 1, 2}, {std::size_t{1} << 32, std::size_t{1} << 32}}) {
        // A wrapped count is reported as a host error with an invalid-argument identifier, not as
        // an index error, so a count that wrapped to a small number cannot pass as valid.
        const kcostest::Raised raised = kcostest::raisedBy([&] { en::getEnumerationNames(wrapping, native.get()); });
        EXPECT_EQ(raised.id, "TESSEL:qx:invalidArgument") << wrapping[0];
        EXPECT_NE(raised.text.find("array dimensions are too large"), std::string::npos) << raised.text;
    }

    OwnedQxArray partial = en::createEnumQxArrayFromClassName({1, 2}, colors.cls->getName(), {"red"});
    // The second element was never given a member, so reading both names fails on it with an
    // invalid-enumeration error.
    EXPECT_THROW(en::getEnumerationNames({1, 2}, partial.get()), td::tessel::EInvalidEnumerationName);
}

TEST(Enumerations, OnlyArraysOfEnumerationClassesAreEnumerationArrays) {
    Colors colors;
    kcos::COSClass* plain = kcos::ClassBuilder(uniqueName("Plain")).define();
    // Only an array whose class is an enumeration qualifies; instances of a plain class and a
    // numeric scalar do not.
    EXPECT_TRUE(en::isEnumerationArray(OwnedQxArray(omCreateKCOSMatrix(1, 1, colors.cls->getInternedName())).get()));
    EXPECT_FALSE(en::isEnumerationArray(instances(plain).get()));
    EXPECT_FALSE(en::isEnumerationArray(scalar(1).get()));
}

TEST(Enumerations, MembersSavedAsValueObjectsNameTheirMember) {
    registeredService();
    Colors colors;
    OwnedQxArray native = en::createEnumQxArrayFromClassName({1, 2}, colors.cls->getName(), {"green", "red"});
    auto factory = serverFactory();
    td::ArrayFactory arrays;
    td::TypedArray<td::ValueObject> values = arrays.createValueObjectArray({1, 2});
    td::tessel::detail::ObjectIDSet passThrough;
    td::SerializationContext context;
    // Each enumeration element is stored as a value object that records its member's name, in
    // element order.
    md::fillValueObjectsFromQxArray(values, native.get(), &factory, arrays, false, passThrough, context);
    EXPECT_STREQ(std::as_const(values)[0].getEnumerationMemberName(), "green");
    EXPECT_STREQ(std::as_const(values)[1].getEnumerationMemberName(), "red");

    // Converting the value objects back resolves each recorded name to the class's own member
    // object.
    OwnedQxArray back = md::createQxArrayFromValueObjectArray(td::Array(values), &factory, false);
    EXPECT_EQ(omGetArrayElement(back.get(), 0), colors.member("green"));
    EXPECT_EQ(omGetArrayElement(back.get(), 1), colors.member("red"));
}
