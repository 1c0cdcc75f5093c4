// Data-array API objects: identifiers, class infos and the standalone value
// object.
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace td = foundation::tesseldata;
using td::Array;
using td::ClassInfo;
using td::TesselClassIdentifier;
using td::TesselPackageSpecifier;
using td::TesselPropertyIdentifier;
using td::TypedArray;
using td::ValueObject;

namespace {

// Collects toString() of each property identifier the class info lists, so a qualified identifier
// shows as "pkg.Widget.b" and a plain one as "b"; array properties never appear here, as the
// class-info test checks.
std::vector<std::string> namesOf(const ClassInfo& info) {
    std::vector<std::string> names;
    for (const TesselPropertyIdentifier& id : info.getPropertyIdentifiers()) names.push_back(id.toString());
    return names;
}

// Walks a property iterator range using only equality and collects bare property names without the
// class prefix, so an entry named "kt.Point.x" or "x" both give "x". The start is taken by value
// so the function advances its own copy.
std::vector<std::string> namesOf(td::PropertyIterator it, const td::PropertyIterator& end) {
    std::vector<std::string> names;
    for (; !(it == end); ++it) names.push_back((*it).getIdentifier().getPropertyName());
    return names;
}

// Reads element 0 of an array viewed as doubles; callers only pass arrays holding at least one
// double, such as those made by createScalar.
double valueOf(const Array& a) {
    const TypedArray<double> typed(a);
    return typed[0];
}

// ---- identifiers ---------------------------------------------------------------------

TEST(TesseldataIdentifiers, ATextNamesItsClassBeforeTheLastDot) {
    // The text splits at its last dot: "pkg.Widget.width" gives class "pkg.Widget" and property
    // "width", so a dotted class name stays whole.
    const TesselPropertyIdentifier qualified("pkg.Widget.width");
    EXPECT_EQ(qualified.getPropertyName(), "width");
    EXPECT_EQ(qualified.getClassName(), "pkg.Widget");
    ASSERT_TRUE(qualified.getTesselClassIdentifier());
    EXPECT_EQ(qualified.getTesselClassIdentifier()->getClassName(), "pkg.Widget");
    EXPECT_EQ(qualified.toString(), "pkg.Widget.width");
    EXPECT_EQ(qualified.getExternalPropertyName(), "width");

    // With no dot there is no class: the class name is the empty string and the class identifier
    // is absent.
    const TesselPropertyIdentifier plain("width");
    EXPECT_EQ(plain.getPropertyName(), "width");
    EXPECT_EQ(plain.getClassName(), "");
    EXPECT_FALSE(plain.getTesselClassIdentifier());
    EXPECT_EQ(plain.toString(), "width");

    // Building from a class identifier and a bare name gives the same text as parsing the joined
    // form.
    const TesselPropertyIdentifier built(TesselClassIdentifier("pkg.Widget"), "width");
    EXPECT_EQ(built.toString(), "pkg.Widget.width");

    // A package specifier prints as name@version/hash, and a class identifier with a package
    // appends it in parentheses; the package takes part in equality, so the same class name with
    // and without a package differs.
    const TesselPackageSpecifier package("Toolbox", "1.0", "0b9c1a7e");
    EXPECT_EQ(package.toString(), "Toolbox@1.0/0b9c1a7e");
    EXPECT_EQ(TesselClassIdentifier("pkg.Widget", package).toString(), "pkg.Widget (Toolbox@1.0/0b9c1a7e)");
    EXPECT_FALSE(TesselClassIdentifier("pkg.Widget", package) == TesselClassIdentifier("pkg.Widget"));
}

TEST(TesseldataIdentifiers, MatchingIgnoresAMissingClassButEqualityDoesNot) {
    struct Case {
        const char* left;
        const char* right;
        bool matches;
        bool equal;
    };
    // Each row is checked both ways round: matching treats a side without a class as fitting any
    // class, so "width" matches "pkg.Widget.width", but equality still compares classes, so those
    // two are not equal; a different class or a different name never matches.
    const Case cases[] = {
        {"width", "pkg.Widget.width", true, false},
        {"pkg.Widget.width", "pkg.Widget.width", true, true},
        {"pkg.Widget.width", "pkg.Other.width", false, false},
        {"width", "height", false, false},
        {"width", "width", true, true},
    };
    for (const Case& c : cases) {
        const TesselPropertyIdentifier left(c.left), right(c.right);
        EXPECT_EQ(left.matches(right), c.matches) << c.left << " / " << c.right;
        EXPECT_EQ(right.matches(left), c.matches) << c.right << " / " << c.left;
        EXPECT_EQ(left == right, c.equal) << c.left << " == " << c.right;
    }
    // Copying shares the implementation object, as the equal implAddress shows; the next test
    // relies on this to see updateClassInfo detach a copy.
    const TesselPropertyIdentifier original("width");
    const TesselPropertyIdentifier copy = original;
    EXPECT_EQ(copy.implAddress(), original.implAddress());
    EXPECT_TRUE(copy == original);
}

TEST(TesseldataIdentifiers, UpdatingTheClassInfoChangesOnlyThatCopy) {
    td::ArrayFactory factory;
    const ClassInfo widget = factory.createClassInfo(TesselClassIdentifier("pkg.Widget"));
    const ClassInfo other = factory.createClassInfo(TesselClassIdentifier("pkg.Other"));

    const TesselPropertyIdentifier original("width");
    TesselPropertyIdentifier updated = original;
    // updateClassInfo on the copy detaches it first: afterwards the two have different
    // implementation addresses and the original still reports no class.
    updated.updateClassInfo(widget);
    // getClassName falls back to the class info's class when the identifier has none of its own,
    // while getTesselClassIdentifier reports only the identifier's own class, hence empty.
    EXPECT_EQ(updated.getClassName(), "pkg.Widget");
    ASSERT_TRUE(updated.getTesselClassIdentifierFromClassInfo());
    EXPECT_EQ(updated.getTesselClassIdentifierFromClassInfo()->getClassName(), "pkg.Widget");
    EXPECT_FALSE(updated.getTesselClassIdentifier()) << "the identifier's own class stays empty";
    EXPECT_EQ(original.getClassName(), "");
    EXPECT_FALSE(original.getTesselClassIdentifierFromClassInfo());
    EXPECT_NE(updated.implAddress(), original.implAddress());
    // Equality uses the class taken from the class info, so the updated plain "width" equals a
    // parsed "pkg.Widget.width".
    EXPECT_TRUE(updated == TesselPropertyIdentifier("pkg.Widget.width"));

    // An identifier's own class wins over the class info's.
    TesselPropertyIdentifier qualified("pkg.Widget.width");
    // The identifier already has its own class, so its class name stays "pkg.Widget" while the
    // class info's "pkg.Other" is recorded and reported separately.
    qualified.updateClassInfo(other);
    EXPECT_EQ(qualified.getClassName(), "pkg.Widget");
    EXPECT_EQ(qualified.getTesselClassIdentifierFromClassInfo()->getClassName(), "pkg.Other");
}

// ---- class infos ---------------------------------------------------------------------

TEST(TesseldataClassInfo, ListsItsPropertiesAndRefusesDuplicatesAndUnknowns) {
    td::ArrayFactory factory;
    // The listed names keep their given order, which the name comparisons below rely on.
    ClassInfo info = factory.createClassInfo(TesselClassIdentifier("pkg.Widget"), {"a", "b"});
    EXPECT_EQ(info.getClassIdentifier().getClassName(), "pkg.Widget");
    EXPECT_EQ(info.getNumberOfProperties(), 2u);
    EXPECT_EQ(namesOf(info), (std::vector<std::string>{"a", "b"}));

    // Iterator copies move on their own.
    auto it = info.begin();
    // kept is a copy of the iterator taken before advancing; it must still yield "a" and not equal
    // end after the original has walked to end.
    const auto kept = it;
    ++it;
    EXPECT_EQ((*kept).getPropertyName(), "a");
    EXPECT_EQ((*it).getPropertyName(), "b");
    ++it;
    EXPECT_TRUE(it == info.end());
    EXPECT_FALSE(kept == info.end());

    // impl() gives mutable access to the class info's implementation; changes through it show up
    // in info itself, as the later namesOf(info) checks.
    auto* impl = info.impl();
    // Adding an existing name throws PropertyExistsException and removing an unknown one throws
    // InvalidFieldNameException; a new name goes to the end and removal keeps the order of the
    // rest, so a,b,c becomes b,c.
    EXPECT_THROW(impl->addPropertyIdentifierToClassInfo("b"), td::PropertyExistsException);
    impl->addPropertyIdentifierToClassInfo("c");
    EXPECT_THROW(impl->removePropertyIdentifierFromClassInfo("zzz"), td::InvalidFieldNameException);
    impl->removePropertyIdentifierFromClassInfo("a");
    EXPECT_EQ(namesOf(info), (std::vector<std::string>{"b", "c"}));

    // Array properties live in a separate list with their own duplicate and missing-name checks;
    // the second removal of "list" fails because the first already took it out.
    impl->addArrayPropertyIdentifierToClassInfo("list");
    EXPECT_THROW(impl->addArrayPropertyIdentifierToClassInfo("list"), td::PropertyExistsException);
    EXPECT_EQ(impl->getNumberOfArrayProperties(), 1u);
    EXPECT_EQ(impl->getArrayProperties().front().getPropertyName(), "list");
    impl->removeArrayPropertyIdentifierFromClassInfo("list");
    EXPECT_THROW(impl->removeArrayPropertyIdentifierFromClassInfo("list"), td::InvalidFieldNameException);
    EXPECT_EQ(impl->getNumberOfArrayProperties(), 0u);
    EXPECT_EQ(namesOf(info), (std::vector<std::string>{"b", "c"})) << "array properties are listed apart";

    // Clones are independent; identifiers take the class of the info they are updated with.
    ClassInfo clone = info.clone();
    // The clone has its own property list: adding "d" to it leaves info at two properties while
    // the clone has three.
    clone.impl()->addPropertyIdentifierToClassInfo("d");
    EXPECT_EQ(info.getNumberOfProperties(), 2u);
    EXPECT_EQ(clone.getNumberOfProperties(), 3u);
    // Passing the clone to its own updatePropertyIdentifiers gives each listed identifier the
    // clone's class, so toString prints "pkg.Widget.b" and so on; info's identifiers stay plain,
    // so the clone does not share them.
    clone.impl()->updatePropertyIdentifiers(clone);
    EXPECT_EQ(namesOf(clone), (std::vector<std::string>{"pkg.Widget.b", "pkg.Widget.c", "pkg.Widget.d"}));
    EXPECT_EQ(namesOf(info), (std::vector<std::string>{"b", "c"}));
}

// ---- standalone value objects ---------------------------------------------------------

class StandaloneValueObjectTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: factory must precede info and info must precede
    // object, since each is made from the one before.
    td::ArrayFactory factory;
    ClassInfo info = factory.createClassInfo(TesselClassIdentifier("kt.Point"), {"x", "y"});
    ValueObject object = factory.createValueObject(info);
};

TEST_F(StandaloneValueObjectTest, StartsWithTheClassInfosPropertiesEmpty) {
    // A new value object lists the class info's properties in order, each non-dynamic and holding
    // an empty double array.
    EXPECT_EQ(namesOf(object.begin(), object.end()), (std::vector<std::string>{"x", "y"}));
    for (auto it = object.begin(); !(it == object.end()); ++it) {
        const td::Property p = *it;
        EXPECT_FALSE(p.isDynamic());
        EXPECT_EQ(p.castToArray().getType(), td::ArrayType::DOUBLE);
        EXPECT_TRUE(p.castToArray().isEmpty());
    }
    EXPECT_EQ(object.numOfProperties(), 2u);
    EXPECT_EQ(object.getClassInfo().getClassIdentifier().getClassName(), "kt.Point");
    // A plain value object has a null enumeration member name, while an enumeration object from
    // the same class info returns the name it was made with.
    EXPECT_EQ(object.getEnumerationMemberName(), nullptr);
    EXPECT_STREQ(factory.createEnumerationObject(info, "Red").getEnumerationMemberName(), "Red");
    // An unknown name throws InvalidFieldNameException rather than yielding an empty array.
    EXPECT_THROW(object.getProperty("z"), td::InvalidFieldNameException);
}

// A value object names its class: one made without a class info would
// leave every later reader of its class to fail (slot 8 read through it).
TEST_F(StandaloneValueObjectTest, OneWithoutAClassInfoIsRefusedWhereItIsMade) {
    // A default-constructed ClassInfo is refused at creation with TypeMismatchException, for value
    // and enumeration objects alike.
    EXPECT_THROW(factory.createValueObject(ClassInfo()), td::TypeMismatchException);
    EXPECT_THROW(factory.createEnumerationObject(ClassInfo(), "Red"), td::TypeMismatchException);
}

// A plain name is the own class's pair: the same pair as the name
// qualified by the own class, another pair than the name qualified by a base
// (a subclass keeps its own "x" beside its base's private one). Adds and
// renames refuse only the same pair; lookups keep finding each pair.
TEST_F(StandaloneValueObjectTest, AddsAndRenamesRefuseOnlyTheSamePair) {
    namespace sd = td::standalone::detail;
    // have is an optional property added first, add the name tried next, and refused whether that
    // second add must fail.
    struct Case {
        const char* have; // added first, beside "x" and "y"
        const char* add;
        bool refused;
    };
    // The object's own class is kt.Point, so "z" and "kt.Point.z" are one pair and collide, while
    // "kt.Base.z" or "kt.Other.z" is another pair; for example "kt.Base.z" then "z" is accepted
    // and each reads back its own value, 1 and 2, but "z" then "kt.Point.z" is refused.
    const Case cases[] = {
        {"kt.Base.x", "kt.Base.x", true}, {nullptr, "kt.Point.x", true},      {nullptr, "kt.Base.x", false},
        {"kt.Base.z", "z", false},        {"kt.Base.z", "kt.Point.z", false}, {"z", "kt.Point.z", true},
        {"kt.Point.z", "z", true},        {"kt.Base.z", "kt.Other.z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.have ? c.have : "-") + " then " + c.add);
        // Each row gets a fresh object so additions from earlier rows cannot cause refusals.
        ValueObject fresh = factory.createValueObject(info);
        if (c.have) sd::addProperty(fresh, c.have, factory.createScalar(1.0));
        // A refused name must be refused by all three ways onto the object: a plain add, a dynamic
        // add, and renaming another property "w" onto it.
        if (c.refused) {
            EXPECT_THROW(sd::addProperty(fresh, c.add, factory.createScalar(2.0)), td::PropertyExistsException);
            EXPECT_THROW(sd::addDynamicProperty(fresh, c.add, "any", factory.createScalar(2.0)),
                         td::PropertyExistsException);
            sd::addProperty(fresh, "w", factory.createScalar(2.0));
            EXPECT_THROW(sd::renameProperty(fresh, "w", c.add), td::PropertyExistsException);
            continue;
        }
        // When accepted, both pairs stay readable under their own names, and adding the same name
        // a second time is refused.
        sd::addProperty(fresh, c.add, factory.createScalar(2.0));
        EXPECT_EQ(valueOf(fresh.getProperty(c.add)), 2);
        if (c.have) {
            EXPECT_EQ(valueOf(fresh.getProperty(c.have)), 1);
        }
        EXPECT_THROW(sd::addProperty(fresh, c.add, factory.createScalar(3.0)), td::PropertyExistsException);
    }
    // A rename onto a base's pair of an own name.
    sd::addProperty(object, "w", factory.createScalar(4.0));
    // Renaming "w" to "kt.Base.y" makes the base's y pair; the own "y" from the class info
    // remains, still empty, while the renamed entry holds 4.
    sd::renameProperty(object, "w", "kt.Base.y");
    EXPECT_EQ(valueOf(object.getProperty("kt.Base.y")), 4);
    EXPECT_TRUE(object.getProperty("y").isEmpty());
}

TEST_F(StandaloneValueObjectTest, ClassAndDynamicPropertiesAreKeptApart) {
    namespace sd = td::standalone::detail;
    // Class-info properties count as taken under both forms of their name, and a dynamic add
    // cannot reuse them either.
    EXPECT_THROW(sd::addProperty(object, "x", factory.createScalar(1.0)), td::PropertyExistsException);
    EXPECT_THROW(sd::addProperty(object, "kt.Point.x", factory.createScalar(1.0)), td::PropertyExistsException);
    EXPECT_THROW(sd::addDynamicProperty(object, "y", "double", factory.createScalar(1.0)), td::PropertyExistsException);

    // Added plain and dynamic names clash with each other: "z" cannot become dynamic and "note"
    // cannot become plain, while hasProperty and hasDynamicProperty each answer only for their own
    // kind.
    sd::addDynamicProperty(object, "note", "char", factory.createCharArray("hi"));
    sd::addProperty(object, "z", factory.createScalar(3.0));
    EXPECT_THROW(sd::addDynamicProperty(object, "z", "any", factory.createScalar(1.0)), td::PropertyExistsException);
    EXPECT_THROW(sd::addProperty(object, "note", factory.createScalar(1.0)), td::PropertyExistsException);

    EXPECT_TRUE(object.hasProperty("z"));
    EXPECT_FALSE(object.hasDynamicProperty("z"));
    EXPECT_TRUE(object.hasDynamicProperty("note"));
    EXPECT_FALSE(object.hasProperty("note"));
    EXPECT_TRUE(sd::hasProperty(object, "x"));
    // numOfProperties counts both kinds (x, y, z and note give 4), while begin/end walk only
    // non-dynamic entries and getDynamicPropsIter returns a separate begin/end pair for the
    // dynamic ones.
    EXPECT_EQ(object.numOfProperties(), 4u);
    EXPECT_EQ(namesOf(object.begin(), object.end()), (std::vector<std::string>{"x", "y", "z"}));
    auto [begin, end] = sd::getDynamicPropsIter(object);
    EXPECT_EQ(namesOf(begin, end), (std::vector<std::string>{"note"}));
    const td::Property note = *begin;
    EXPECT_TRUE(note.isDynamic());
    // A dynamic property keeps the data type name given when it was added, next to the array's own
    // type.
    EXPECT_EQ(note.getDataTypeName(), "char");
    EXPECT_EQ(note.castToArray().getType(), td::ArrayType::CHAR);

    // A rename keeps the entry's kind and value; renaming onto a taken name throws
    // PropertyExistsException and renaming a missing one throws InvalidFieldNameException.
    sd::renameProperty(object, "z", "w");
    EXPECT_FALSE(object.hasProperty("z"));
    EXPECT_EQ(valueOf(object.getProperty("w")), 3);
    sd::renameProperty(object, "note", "memo");
    EXPECT_TRUE(object.hasDynamicProperty("memo"));
    EXPECT_THROW(sd::renameProperty(object, "w", "x"), td::PropertyExistsException);
    EXPECT_THROW(sd::renameProperty(object, "missing", "q"), td::InvalidFieldNameException);

    // Removal works for both kinds; removing "w" again fails, and the count falls back to the two
    // class-info properties.
    sd::removeProperty(object, "w");
    sd::removeProperty(object, "memo");
    EXPECT_THROW(sd::removeProperty(object, "w"), td::InvalidFieldNameException);
    EXPECT_EQ(object.numOfProperties(), 2u);
    EXPECT_FALSE(object.hasDynamicProperty("memo"));
}

// A rename changes the entry in place only while the object alone holds it:
// a property handed out before keeps the name it was read under.
TEST_F(StandaloneValueObjectTest, ARenameLeavesThePropertiesHandedOutBeforeItAsTheyWere) {
    namespace sd = td::standalone::detail;
    sd::setProperty(object, "x", factory.createScalar(1.0));
    sd::setProperty(object, "y", factory.createScalar(2.0));
    // heldX is handed out before the rename, so renaming "x" must add a new entry "a" and leave
    // heldX reading name "x" and value 1; "y" has no outside holder and is renamed in place, and
    // both paths end with the order a, b.
    const td::Property heldX = *object.begin();
    sd::renameProperty(object, "x", "a"); // held: renamed as a new entry
    sd::renameProperty(object, "y", "b"); // held by nobody else
    EXPECT_EQ(heldX.getIdentifier().getPropertyName(), "x");
    EXPECT_EQ(valueOf(heldX.castToArray()), 1);
    EXPECT_EQ(namesOf(object.begin(), object.end()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(valueOf(object.getProperty("a")), 1);
    EXPECT_EQ(valueOf(object.getProperty("b")), 2);
    EXPECT_FALSE(object.hasProperty("x"));
    EXPECT_FALSE(object.hasProperty("y"));
}

TEST_F(StandaloneValueObjectTest, ReferencesReadAndWriteTheStoredValues) {
    td::Reference<Array> x = object.getPropertyReference("x");
    // Assigning a new array to a reference stores it in the object, where getProperty and
    // operator[] both see it.
    x = factory.createScalar(5.0);
    EXPECT_EQ(valueOf(object.getProperty("x")), 5);
    EXPECT_EQ(valueOf(object["x"]), 5);

    // Every reference reads the value as it is now.
    td::Reference<Array> again = object.getPropertyReference("kt.Point.x");
    x = factory.createScalar(6.0);
    EXPECT_EQ(valueOf(again), 6);
    EXPECT_EQ(again.getType(), td::ArrayType::DOUBLE);

    // References made by the object's properties write the same entries.
    (*object.begin()).createReference() = factory.createScalar(7.0);
    EXPECT_EQ(valueOf(x), 7);

    // The read-only view is a snapshot taken once.
    EXPECT_EQ(valueOf(again.getReadOnly()), 7);
    x = factory.createScalar(8.0);
    EXPECT_EQ(valueOf(again.getReadOnly()), 7);
    EXPECT_EQ(valueOf(again), 8);

    // Changing an array read through a reference does not change the object.
    TypedArray<double> read(x.get());
    read[0] = 99;
    EXPECT_EQ(valueOf(object.getProperty("x")), 8);
    EXPECT_THROW(object.getPropertyReference("missing"), td::InvalidFieldNameException);

    // A saver's write without a reference reaches the same entries, dynamic
    // ones too, and names a missing property as a reference would.
    namespace sd = td::standalone::detail;
    // setProperty writes the entry references see, works on dynamic properties, and throws
    // InvalidFieldNameException for a missing name, as getPropertyReference does.
    sd::setProperty(object, "x", factory.createScalar(9.0));
    EXPECT_EQ(valueOf(again), 9);
    sd::addDynamicProperty(object, "note", "double", factory.createScalar(1.0));
    sd::setProperty(object, "note", factory.createScalar(2.0));
    EXPECT_EQ(valueOf(object.getPropertyReference("note")), 2);
    EXPECT_THROW(sd::setProperty(object, "missing", factory.createScalar(1.0)), td::InvalidFieldNameException);
}

TEST_F(StandaloneValueObjectTest, ClonesAreIndependent) {
    namespace sd = td::standalone::detail;
    object.getPropertyReference("y") = factory.createScalar(1.0);
    // The clone starts with y's value 1; later writes and additions on the clone leave the
    // original's x empty and without "extra".
    ValueObject clone = object.clone();
    EXPECT_EQ(valueOf(clone.getProperty("y")), 1);

    clone.getPropertyReference("x") = factory.createScalar(2.0);
    sd::addProperty(clone, "extra", Array());
    EXPECT_TRUE(object.getProperty("x").isEmpty());
    EXPECT_FALSE(object.hasProperty("extra"));

    // The stored arrays are shared until one side writes in place.
    auto y = object.getPropertyReference("y");
    // Writing 3 through the raw data of y's writable array changes the original's y, while the
    // clone still reads 1.
    auto* writable = static_cast<tessel::data::impl::PodArrayImpl*>(y.impl()->getWritableArrayImpl(true));
    static_cast<double*>(writable->writableData())[0] = 3;
    EXPECT_EQ(valueOf(object.getProperty("y")), 3);
    EXPECT_EQ(valueOf(clone.getProperty("y")), 1);
}

// An object keeps its first few entries inside itself and moves them out
// as it grows: what was handed out before still reaches the same entries.
TEST_F(StandaloneValueObjectTest, AnObjectGrownPastItsInlineEntriesKeepsThemInOrder) {
    namespace sd = td::standalone::detail;
    // y is taken before twenty adds grow the object; writing -1 through it afterwards still
    // reaches the object's "y", and all names stay in insertion order.
    td::Reference<Array> y = object.getPropertyReference("y");
    std::vector<std::string> names{"x", "y"};
    for (int i = 0; i < 20; ++i) {
        names.push_back("p" + std::to_string(i));
        sd::addProperty(object, names.back(), factory.createScalar(static_cast<double>(i)));
    }
    EXPECT_EQ(namesOf(object.begin(), object.end()), names);
    y = factory.createScalar(-1.0);
    EXPECT_EQ(valueOf(object.getProperty("y")), -1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(valueOf(object.getProperty("p" + std::to_string(i))), i);
    // Duplicate detection still works after growth: "p19" is refused even with an empty array as
    // value.
    EXPECT_THROW(sd::addProperty(object, "p19", Array()), td::PropertyExistsException);

    sd::removeProperty(object, "p4");
    // "p4" comes seventh, after x, y and p0 to p3, so index 6 is dropped from the expected list; 2
    // + 20 - 1 leaves 21 properties.
    names.erase(names.begin() + 6);
    EXPECT_EQ(namesOf(object.begin(), object.end()), names);
    EXPECT_FALSE(object.hasProperty("p4"));
    EXPECT_EQ(object.numOfProperties(), 21u);
}

// Entries are made a room at a time; they are shared with the properties and
// references handed out, which must outlive the object and its rooms, and a
// removed entry lets go of its value as soon as nobody holds it.
TEST_F(StandaloneValueObjectTest, EntriesOutliveTheirObjectAndRemovedOnesLetGoOfTheirValues) {
    namespace sd = td::standalone::detail;
    Array kept = factory.createScalar(42.0);
    // shares reads the reference count of kept's implementation: adding it to the object raises
    // the count by one and removing it brings the count back, so a removed entry no longer holds
    // its value.
    const auto shares = [&kept] { return kept.impl()->refCount(); };
    const std::int64_t alone = shares();
    // first is taken before any growth and read after the object itself is gone.
    td::Property first = *object.begin();
    sd::addProperty(object, "dropped", kept);
    EXPECT_EQ(shares(), alone + 1);
    sd::removeProperty(object, "dropped");
    EXPECT_EQ(shares(), alone);

    // Past the first rooms, and past a reserved one.
    for (int i = 0; i < 6; ++i)
        sd::addProperty(object, "p" + std::to_string(i), factory.createScalar(static_cast<double>(i)));
    // reserveProperties(object, 3) comes just before three dynamic adds, so p6 to p8 go past a
    // reserved room.
    sd::reserveProperties(object, 3);
    for (int i = 6; i < 9; ++i)
        sd::addDynamicProperty(object, "p" + std::to_string(i), "double", factory.createScalar(static_cast<double>(i)));
    sd::renameProperty(object, "p0", "renamed");
    td::Reference<Array> middle = object.getPropertyReference("p3");
    td::Reference<Array> last = object.getPropertyReference("p8");
    // Two steps from begin reach the third non-dynamic entry: x, y, then "renamed", because p0 had
    // no outside holder and was renamed in place, keeping its position.
    td::Property renamed = *(++(++object.begin()));
    ValueObject clone = object.clone();
    // Assigning an empty ValueObject drops the object; every property and reference taken earlier
    // must still reach its entry, and writing 30 through middle leaves the clone's p3 at 3.
    object = ValueObject();

    EXPECT_TRUE(first.castToArray().isEmpty());
    EXPECT_EQ(valueOf(middle), 3);
    EXPECT_EQ(valueOf(last), 8);
    EXPECT_EQ(renamed.getIdentifier().getPropertyName(), "renamed");
    EXPECT_EQ(valueOf(renamed.castToArray()), 0);
    middle = factory.createScalar(30.0);
    EXPECT_EQ(valueOf(middle), 30);
    EXPECT_EQ(valueOf(clone.getProperty("p3")), 3);
    EXPECT_EQ(valueOf(clone.getProperty("p8")), 8);
}

} // namespace
