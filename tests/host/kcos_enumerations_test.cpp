// Class-system enumerations: members as named elements of their class.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// Members are singletons looked up by interned name. Their ordinal is their zero-based place in
// the declaration, so "Green", the second, has ordinal 1.
TEST(KcosEnumerations, MembersAreNamedElementsOfTheirClass) {
    Classes classes;
    COSClass* colour = classes.define(ClassBuilder("kt.enum.Colour").enumeration({"Red", "Green", "Blue"}));
    COSClass* plain = classes.define(ClassBuilder("kt.enum.Plain"));
    EXPECT_TRUE(colour->isEnumeration());
    EXPECT_FALSE(plain->isEnumeration());
    ASSERT_EQ(colour->enumerationMembers().size(), 3u);

    COSInterfacePtr green = colour->findEnumerationMember(makeInterned("Green"));
    ASSERT_TRUE(green);
    EXPECT_STREQ(cosiToEnum(green.get())->getName(), "Green");
    EXPECT_EQ(cosiToEnum(green.get())->ordinal(), 1u);
    EXPECT_EQ(asObject(green)->getClass(), colour);
    EXPECT_EQ(colour->findEnumerationMember(makeInterned("Green")), green) << "members are singletons";
    EXPECT_FALSE(colour->findEnumerationMember(makeInterned("Purple")));
    // An empty interned name finds no member, just as an undeclared name like "Purple" does.
    EXPECT_FALSE(colour->findEnumerationMember(COSInternedBase()));
    EXPECT_EQ(cosiToEnum(preparedInstance(plain).get()), nullptr);
    // cosiToEnum gives null both for an object of a class that is no enumeration and for the class
    // itself.
    EXPECT_EQ(cosiToEnum(colour), nullptr);

    // The 2x1 array of the enumeration starts with empty elements, so element 0 names no member
    // until it is set.
    OwnedQxArray a(omCreateKCOSMatrix(2, 1, colour->getInternedName()));
    omSetEnumerationElement(a.get(), 1, makeInterned("Blue"));
    EXPECT_EQ(omGetEnumerationID(a.get(), 1), makeInterned("Blue"));
    EXPECT_FALSE(omGetEnumerationID(a.get(), 0)) << "an empty element names no member";
    EXPECT_EQ(omGetArrayElement(a.get(), 1), colour->findEnumerationMember(makeInterned("Blue")));

    // A rejected member name leaves the element as it was, and the error text names both the
    // member and the class.
    const Raised unknown = raisedBy([&] { omSetEnumerationElement(a.get(), 0, makeInterned("Purple")); });
    EXPECT_EQ(unknown.id, "TESSEL:kcos:noSuchMember");
    EXPECT_NE(unknown.text.find("Purple"), std::string::npos);
    EXPECT_NE(unknown.text.find("kt.enum.Colour"), std::string::npos);
    EXPECT_FALSE(omGetEnumerationID(a.get(), 0));
    // Index 2 is one past the last of the array's two elements, for both setting and reading.
    EXPECT_EQ(raisedBy([&] { omSetEnumerationElement(a.get(), 2, makeInterned("Red")); }).id,
              "TESSEL:kcos:indexOutOfRange");
    EXPECT_EQ(raisedBy([&] { omGetEnumerationID(a.get(), 2); }).id, "TESSEL:kcos:indexOutOfRange");

    // A scalar made from a member names it too.
    OwnedQxArray scalar = scalarOf(green);
    EXPECT_EQ(omGetEnumerationID(scalar.get(), 0), makeInterned("Green"));
}

// A member holds its class: once the class is undefined, lookup by name gives null, yet the class
// reached through the member still answers its name, its kind and its members.
TEST(KcosEnumerations, AMemberKeepsItsClassAliveWhileReferenced) {
    const std::string name = "kt.enum.Fleeting";
    COSInterfacePtr member;
    {
        Classes classes;
        classes.define(ClassBuilder(name).enumeration({"Only"}));
        member = COSClass::getClass(makeInterned(name))->findEnumerationMember(makeInterned("Only"));
    } // the class is undefined here; nothing but the member refers to it
    ASSERT_EQ(COSClass::getClass(makeInterned(name)), nullptr);
    const COSClass* cls = asObject(member)->getClass();
    EXPECT_EQ(cls->getName(), name);
    EXPECT_TRUE(cls->isEnumeration());
    OwnedQxArray scalar = scalarOf(member);
    EXPECT_EQ(omGetEnumerationID(scalar.get(), 0), makeInterned("Only"));
}

} // namespace
