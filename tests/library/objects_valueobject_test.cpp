// Value objects over live class-system objects.
#include "support/TestSupport.hpp"

#include "conversions/ValuesToObjectArray.hpp"
#include "errors/Exceptions.hpp"
#include "objects/ClassInfoQxImpl.hpp"
#include "objects/ValueObjectQxImpl.hpp"

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

// Fixture with two classes: a base with "origin" (default -1) and a subclass of it with "x"
// (default 3) and "y". Both are defined in the constructor under names from uniqueName. The tests
// read these defaults back through value objects.
struct Points {
    std::string baseName = uniqueName("Located");
    std::string name = uniqueName("Point");
    // The subclass as define() returns it. ElementViewsAndStoringBack uses it to build native
    // instances directly.
    kcos::COSClass* cls;

    Points() {
        kcos::COSPropInfo::Definition origin = prop("origin", "double");
        origin.defaultValue = [] { return scalar(-1); };
        // The base is defined first because the subclass's superclass(baseName) refers to it by
        // name when the subclass is defined.
        kcos::ClassBuilder(baseName).property(origin).define();
        kcos::COSPropInfo::Definition x = prop("x", "double");
        x.defaultValue = [] { return scalar(3); };
        cls = kcos::ClassBuilder(name).superclass(baseName).property(x).property(prop("y", "double")).define();
    }

    // Builds a new class info from the subclass name on each call. fresh() then wraps a newly
    // created value object, so two calls give two separate objects.
    td::ClassInfo info() const { return td::ClassInfo(md::createClassInfo(TesselClassIdentifier(name))); }
    td::ValueObject fresh() const { return td::ValueObject(md::createValueObject(info())); }
};

// Reaches past the value object to the class-system object it wraps. The static_cast presumes
// impl() is a ValueObjectQxImpl; every caller here passes a value object made by an md:: creation
// function.
kcos::COSInterfacePtr objectOf(const td::ValueObject& v) {
    return static_cast<md::ValueObjectQxImpl*>(v.impl())->object();
}

} // namespace

TEST(ValueObject, NewInstanceReadsAndWritesTheLiveObject) {
    Points p;
    td::ValueObject point = p.fresh();
    // Defaults come through the value object: x from the subclass (3), and origin inherited from
    // the base (-1), both named without a class.
    EXPECT_EQ(doubleOf(point["x"]), 3);
    EXPECT_EQ(doubleOf(point.getProperty(TesselPropertyIdentifier("origin"))), -1);

    // A value read stays as read.
    td::Array before = point["x"];
    // Writes straight into the wrapped object, bypassing the value object, to show that later
    // reads see the object's current state.
    setProperty(objectOf(point), "x", scalar(4));
    // before holds the value as it was read, so it keeps 3 while a new subscript read gives the
    // written 4.
    EXPECT_EQ(doubleOf(before), 3);
    EXPECT_EQ(doubleOf(point["x"]), 4);

    // A reference reads and writes the object itself.
    td::Reference<td::Array> y = point.getPropertyReference(TesselPropertyIdentifier("y"));
    // Assigning through the reference writes into the wrapped object; reading the object directly
    // shows 8.
    y = td::Array(td::ArrayFactory().createScalar(8.0));
    EXPECT_EQ(readDouble(objectOf(point), "y"), 8);
}

TEST(ValueObject, IdentifiersNamingTheClassOrASuperclass) {
    Points p;
    td::ValueObject point = p.fresh();
    setProperty(objectOf(point), "origin", scalar(5));
    // A qualified identifier may name the object's own class or the superclass that declares the
    // property. Writing 5 into origin on the object reads back 5 under the base's name.
    EXPECT_EQ(doubleOf(point.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(p.name), "x"))), 3);
    EXPECT_EQ(doubleOf(point.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(p.baseName), "origin"))), 5);
    // A name the class does not have raises EInvalidKCOSProperty even when the class part is
    // valid.
    EXPECT_THROW(point.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(p.name), "origin2")),
                 td::tessel::EInvalidKCOSProperty);
}

TEST(ValueObject, AnIdentifierOfTheOwnClassReadsTheOwnPropertyNotAShadowedOne) {
    // The base's private "secret" is shadowed by the subclass's own.
    const std::string baseName = uniqueName("Vault");
    const std::string name = uniqueName("Safe");
    kcos::COSPropInfo::Definition hidden = prop("secret", "double");
    // Both get and set access are private, so the base's "secret" is reached only through an
    // identifier that names the base.
    hidden.getAccess = hidden.setAccess = kcos::Access::Private;
    kcos::ClassBuilder(baseName).property(hidden).define();
    kcos::ClassBuilder(name).superclass(baseName).property(prop("secret", "double")).define();
    td::ValueObject safe(md::createValueObject(td::ClassInfo(md::createClassInfo(TesselClassIdentifier(name)))));
    // The base-qualified identifier takes 1 and the bare name takes 2. The reads below show the
    // two properties keep their own values.
    safe.getPropertyReference(TesselPropertyIdentifier(TesselClassIdentifier(baseName), "secret")) =
        td::Array(td::ArrayFactory().createScalar(1.0));
    safe.getPropertyReference(TesselPropertyIdentifier("secret")) = td::Array(td::ArrayFactory().createScalar(2.0));

    EXPECT_EQ(doubleOf(safe.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(name), "secret"))), 2);
    EXPECT_EQ(doubleOf(safe.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(baseName), "secret"))), 1);
    // Subscripts by text: a bare name is the own property, a qualified one
    // the named class's.
    EXPECT_EQ(doubleOf(safe["secret"]), 2);
    // Text of the form "Class.property" is read as a qualified identifier, so the own class gives
    // 2 and the base gives 1.
    EXPECT_EQ(doubleOf(safe[name + ".secret"]), 2);
    EXPECT_EQ(doubleOf(safe[baseName + ".secret"]), 1);
    // An unknown name and an empty subscript both raise instead of giving a value.
    EXPECT_THROW(safe["secret2"], td::tessel::EInvalidKCOSProperty);
    EXPECT_THROW(safe[""], td::tessel::EInvalidKCOSProperty);
    // Only the exact name is the own class: a name that merely starts it is
    // a class of its own, and one the class system does not know.
    EXPECT_THROW(
        safe.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(name.substr(0, name.size() - 1)), "secret")),
        td::tessel::EInvalidKCOSProperty);
}

TEST(ValueObject, ClonesAreIndependentInstances) {
    Points p;
    td::ValueObject source = p.fresh();
    // A clone wraps a different object: writing 11 into the copy leaves the source at its default
    // 3.
    td::ValueObject copy = source.clone();
    copy.getPropertyReference(TesselPropertyIdentifier("x")) = td::Array(td::ArrayFactory().createScalar(11.0));
    EXPECT_EQ(doubleOf(copy["x"]), 11);
    EXPECT_EQ(doubleOf(source["x"]), 3);
    EXPECT_NE(objectOf(copy), objectOf(source));
}

TEST(ValueObject, IteratesMembersButNotTheUnsupportedOperations) {
    Points p;
    td::ValueObject point = p.fresh();
    std::vector<std::string> seen;
    // The loop compares only with ==, so it needs no != on the iterator.
    for (auto it = point.begin(), end = point.end(); !(it == end); ++it)
        seen.push_back((*it).getIdentifier().toString());
    // The base's property comes first, then the subclass's in declaration order. Each identifier
    // prints as "Class.property".
    EXPECT_EQ(seen, (std::vector<std::string>{p.baseName + ".origin", p.name + ".x", p.name + ".y"}));

    // Each entry pairs the name the error message must quote with a call. Every call must raise
    // UnSuppportedOperationException, including calls made straight on valueImpl().
    const std::vector<std::pair<std::string, std::function<void()>>> unsupported = {
        {"hasProperty", [&] { point.hasProperty(TesselPropertyIdentifier("x")); }},
        {"numOfProperties", [&] { point.numOfProperties(); }},
        {"cbegin()", [&] { point.valueImpl()->cbegin(); }},
        {"cend()", [&] { point.valueImpl()->cend(); }},
        {"addProperty",
         [&] { td::standalone::detail::addProperty(point, TesselPropertyIdentifier("z"), td::Array()); }},
        {"beginDynamic", [&] { point.beginDynamic(); }},
        {"renameProperty",
         [&] { point.valueImpl()->renameProperty(TesselPropertyIdentifier("x"), TesselPropertyIdentifier("w")); }},
    };
    for (const auto& [name, call] : unsupported) {
        try {
            call();
            // Reached only when the call returned without raising.
            ADD_FAILURE() << name << " did not raise";
        } catch (const td::UnSuppportedOperationException& e) {
            // The expected text is the quoted name followed by "not supported in TESSEL
            // implementation."
            EXPECT_EQ(std::string(e.what()), "\"" + name + "\" not supported in TESSEL implementation.");
        }
    }
}

TEST(ValueObject, EnumerationMembers) {
    const std::string name = uniqueName("Color");
    // An enumeration class with the members red and green and no properties.
    kcos::ClassBuilder(name).enumeration({"red", "green"}).define();
    td::ClassInfo info(md::createClassInfo(TesselClassIdentifier(name)));
    td::ValueObject green(md::createEnumerationValueObject(info, "green"));
    EXPECT_STREQ(green.getEnumerationMemberName(), "green");
    // An enumeration value object has nothing to walk: begin equals end.
    EXPECT_TRUE(green.begin() == green.end());
    try {
        // "blue" is not a member, so creation raises runtime_error with the getEnumeration
        // message.
        md::createEnumerationValueObject(info, "blue");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KCOS::getEnumeration failed during ValueObjectQxImpl creation");
    }
    Points p;
    // A value object of a class that is not an enumeration gives a null member name.
    EXPECT_EQ(p.fresh().getEnumerationMemberName(), nullptr);
}

TEST(ValueObject, UnknownClassesAreReported) {
    const std::string name = uniqueName("Vanishing");
    kcos::ClassBuilder(name).define();
    td::ClassInfo info(md::createClassInfo(TesselClassIdentifier(name)));
    // Undefining the class after its info was built leaves info naming a class the system no
    // longer has.
    kcos::undefineClass(name);
    // A class info that is not there names no class either (it used to be
    // read through).
    for (const td::ClassInfo& unknown : {info, td::ClassInfo()}) {
        for (const auto& make : std::vector<std::function<void()>>{
                 [&] { (void)td::ValueObject(md::createValueObject(unknown)); },
                 [&] { (void)td::ValueObject(md::createEnumerationValueObject(unknown, "member")); }}) {
            try {
                make();
                ADD_FAILURE() << "a value object of no class was made";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "KCOS::COSClass::getClass failed during ObjectQxImpl creation");
            }
        }
    }
}

// A superclass undefined and defined again under its name, with another
// member "a", while an object of the old subclass and a walk over it live:
// every read and write names the object's own superclass, not the new one.
TEST(ValueObject, AnInheritedPropertyStaysTheObjectsAfterItsSuperclassIsDefinedAgain) {
    const std::string base = uniqueName("Redefined");
    const std::string name = uniqueName("Derived");
    kcos::ClassBuilder(base).property(prop("a", "double")).define();
    kcos::ClassBuilder(name).superclass(base).property(prop("b", "double")).define();
    td::ValueObject vo(md::createValueObject(td::ClassInfo(md::createClassInfo(TesselClassIdentifier(name)))));
    vo.getPropertyReference(TesselPropertyIdentifier("a")) = td::Array(td::ArrayFactory().createScalar(7.0));
    vo.getPropertyReference(TesselPropertyIdentifier("b")) = td::Array(td::ArrayFactory().createScalar(8.0));
    // The iterator and end are taken before the base is redefined, so the walk below uses what
    // they captured.
    auto it = vo.begin();
    const auto end = vo.end();
    kcos::undefineClass(base);
    // The new base has a different layout: an extra "x" first, and "a" typed char instead of
    // double.
    kcos::ClassBuilder(base).property(prop("x", "double")).property(prop("a", "char")).define();

    std::vector<double> walked;
    for (; !(it == end); ++it) walked.push_back(doubleOf((*it).castToArray()));
    // The walk yields the old a (7) and then b (8), not the new base's members.
    EXPECT_EQ(walked, (std::vector<double>{7, 8}));
    // Writing through an identifier that names the base by its reused name still reaches the
    // object's own "a". All three reads show 9 and 8.
    vo.getPropertyReference(TesselPropertyIdentifier(TesselClassIdentifier(base), "a")) =
        td::Array(td::ArrayFactory().createScalar(9.0));
    EXPECT_EQ(doubleOf(vo["a"]), 9);
    EXPECT_EQ(doubleOf(vo[base + ".a"]), 9);
    EXPECT_EQ(doubleOf(vo["b"]), 8);
}

TEST(ValueObject, ElementViewsAndStoringBack) {
    Points p;
    // Two native Points objects. Element 1 is wrapped as a view over the stored object, so writes
    // through it land in the array.
    OwnedQxArray points = instances(p.cls, 2);
    td::ValueObject second(md::createValueObjectFromQxArrayElement(points.get(), 1));
    EXPECT_EQ(second.getClassInfo().getClassIdentifier().getClassName(), p.name);
    second.getPropertyReference(TesselPropertyIdentifier("y")) = td::Array(td::ArrayFactory().createScalar(2.0));
    // The y written through the view is read back from the native element 1.
    EXPECT_EQ(readDouble(omGetArrayElement(points.get(), 1), "y"), 2);
    // Index 2 is past the two elements and raises runtime_error.
    EXPECT_THROW(md::createValueObjectFromQxArrayElement(points.get(), 2), std::runtime_error);

    // Storing a view puts its object into the element; a detached value
    // object is loaded into a new object that carries its values.
    md::setObjectArrayElement(points.get(), second, 0);
    // Storing a view stores the object it wraps, so element 0 becomes the same object as element
    // 1.
    EXPECT_EQ(omGetArrayElement(points.get(), 0), objectOf(second));
    td::ArrayFactory arrays;
    // Made by ArrayFactory, this value object wraps no object. Storing it builds a new object
    // carrying x = 7, distinct from the one just stored.
    td::ValueObject detached = arrays.createValueObject(p.info());
    detached.getPropertyReference(TesselPropertyIdentifier("x")) = td::Array(arrays.createScalar(7.0));
    md::setObjectArrayElement(points.get(), detached, 0);
    const kcos::COSInterfacePtr loaded = omGetArrayElement(points.get(), 0);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded, objectOf(second));
    EXPECT_EQ(readDouble(loaded, "x"), 7);
}

TEST(ValueObject, PackagedElementsKeepTheFullClassName) {
    Orrery::TesselComponents::ComponentIdentifier pkg(
        u"tools", boost::uuids::uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        Orrery::TesselComponents::ComponentVersion(u"1.2"));
    // The package must be defined before ClassBuilder can put a class into it.
    kcos::definePackage(pkg);
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("tools.Hammer")).inPackage(pkg).property("weight").define();
    OwnedQxArray hammers = instances(cls);
    td::ValueObject hammer(md::createValueObjectFromQxArrayElement(hammers.get(), 0));
    // A value object made from an element reports the class system's name with no package
    // specifier, and the class's single property.
    EXPECT_EQ(hammer.getClassInfo().getClassIdentifier().getClassName(), cls->getName());
    EXPECT_FALSE(hammer.getClassInfo().getClassIdentifier().getPackageSpecifier());
    EXPECT_EQ(hammer.getClassInfo().getNumberOfProperties(), 1u);

    // A walk names the property's class as the class system does; a save
    // names it with its package. Each thread keeps both kinds of
    // identifiers per property, and neither may stand for the other.
    const auto walked = [&] {
        // The identifier of the first property met when walking the element view.
        const td::Property property = *hammer.begin();
        return property.getIdentifier();
    };
    const auto saved = [&] {
        // Saves the native array through a server factory and takes the first property of the
        // saved element. Its identifier carries the package.
        registeredService();
        auto factory = serverFactory(false);
        const td::ValueObjectArray values(factory.createArray(hammers.get()));
        const td::Property property = *std::as_const(values)[0].begin();
        return property.getIdentifier();
    };
    // Walk and save alternate twice, so a second call of either kind runs after the other kind has
    // already been made for the same property.
    for (int round = 0; round < 2; ++round) {
        const TesselPropertyIdentifier walk = walked();
        ASSERT_TRUE(walk.getTesselClassIdentifier());
        EXPECT_EQ(walk.getTesselClassIdentifier()->getClassName(), cls->getName());
        EXPECT_FALSE(walk.getTesselClassIdentifier()->getPackageSpecifier());
        const TesselPropertyIdentifier save = saved();
        ASSERT_TRUE(save.getTesselClassIdentifier());
        ASSERT_TRUE(save.getTesselClassIdentifier()->getPackageSpecifier());
        EXPECT_EQ(save.getTesselClassIdentifier()->getPackageSpecifier()->getName(), "tools");
    }

    // What a caller does to its copy of a walked identifier stays its own.
    TesselPropertyIdentifier mine = walked();
    // updateClassInfo fills the copy's class identifier from class info. A later walk still gives
    // an identifier without one.
    mine.updateClassInfo(hammer.getClassInfo());
    EXPECT_TRUE(mine.getTesselClassIdentifierFromClassInfo());
    EXPECT_FALSE(walked().getTesselClassIdentifierFromClassInfo());
}
