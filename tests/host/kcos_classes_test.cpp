// Class system: interned names, the class registry, class definitions,
// property order and lookup, member access, packages and namespaces.
#include "support/TestSupport.hpp"
#include "host/except/Exception.hpp"
#include "host/kcos/AddressSlot.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/om.hpp"
#include "host/qx/qxArray.hpp"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kcos;
using foundation::core::except::IUserException;
using kcos::internal::makeInterned;
using Orrery::TesselComponents::ComponentIdentifier;
using Orrery::TesselComponents::ComponentVersion;

using kcostest::Classes;
using kcostest::Raised;
using kcostest::raisedBy;

namespace {

// Builds a property definition with separate get and set access. Fields not set here keep
// Definition's defaults.
COSPropInfo::Definition prop(std::string name, Access get, Access set) {
    COSPropInfo::Definition d;
    d.name = std::move(name);
    d.getAccess = get;
    d.setAccess = set;
    return d;
}

// Collects member names in the order accept visits them; the tests use this to check property
// order and duplicates. Each visited member is cast to COSMemberInfo to read its name.
std::vector<std::string> visitedNames(const COSClass* cls) {
    struct Collector : COSVisitor<COSInterface*> {
        std::vector<std::string> names;
        void visit(COSInterface* member) override { names.push_back(static_cast<COSMemberInfo*>(member)->getName()); }
    } collector;
    cls->accept(collector);
    return collector.names;
}

// The three steps run in this order: create, prepare, construct. The returned pointer holds the
// new object's reference.
COSInterfacePtr preparedInstance(const COSClass* cls) {
    COSInterfacePtr object = cls->newInstance();
    cls->prepareNewInstance(object.get());
    cls->constructNewInstance(object.get());
    return object;
}

// ---- interned names -----------------------------------------------------------

// Objects a page apart share their low address bits; the per-thread caches
// must still spread them over their slots, or two of them keep evicting
// each other.
TEST(KcosCaches, AddressesAPageApartTakeDifferentSlots) {
    constexpr std::size_t slots = 256;
    // The 16 pages are 4096-aligned, so every address pages + k*4096 has the same low twelve bits.
    // Only the higher bits can separate them.
    alignas(4096) static std::byte pages[16 * 4096];
    std::set<std::size_t> taken;
    for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t slot = kcos::internal::addressSlot<slots>(pages + k * 4096);
        EXPECT_LT(slot, slots);
        taken.insert(slot);
    }
    // At least 14 of the 16 addresses must land in distinct slots, which allows at most two
    // collisions.
    EXPECT_GE(taken.size(), 14u);
    // Neighbours in one block too.
    taken.clear();
    // Addresses 16 bytes apart inside one block, spread over a 16-slot cache, must still reach at
    // least 8 distinct slots.
    for (std::size_t k = 0; k < 16; ++k) taken.insert(kcos::internal::addressSlot<16>(pages + k * 16));
    EXPECT_GE(taken.size(), 8u);
}

TEST(KcosInterning, EqualTextsGiveOneName) {
    const std::string text = "kt.interning.Same";
    // The same text is passed as a std::string, a string_view and a C string, and all three must
    // give the same name.
    const COSInternedBase a = makeInterned(text);
    const COSInternedBase b = makeInterned(std::string_view(text));
    const COSInternedBase c = makeInterned(std::string(text).c_str());
    EXPECT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // Equal names share one stored text, so even their c_str pointers are equal.
    EXPECT_EQ(a.c_str(), c.c_str()); // one stored text
    EXPECT_EQ(a.str(), text);
    // Equal names must hash equally for use as keys in std containers.
    EXPECT_EQ(std::hash<COSInternedBase>()(a), std::hash<COSInternedBase>()(c));
    EXPECT_FALSE(a == makeInterned("kt.interning.Other"));
}

// Pinned names are found again through each thread's recent names: many of
// them share its slots, and each must still come back as itself. Names
// nothing pins still go when the last holder lets go.
TEST(KcosInterning, PinnedNamesComeBackAsThemselvesAndOthersStillGo) {
    std::vector<COSInternedBase> pinned;
    // 300 names are pinned with makePermanent and then looked up by text twice each, in two
    // rounds.
    for (int i = 0; i < 300; ++i) pinned.push_back(kcos::internal::makePermanent("kt.pinned." + std::to_string(i)));
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i) {
            const std::string text = "kt.pinned." + std::to_string(i);
            const COSInternedBase again = makeInterned(text);
            // Every lookup must return exactly the pinned name and read back its own text, even
            // though the per-thread cache mixes many of them in its slots.
            ASSERT_EQ(again, pinned[i]) << text;
            ASSERT_EQ(again.str(), text);
        }
    // internedNameCount counts live names. The inner block adds one name and drops it at the
    // block's end, so a name nothing pins is freed when its last holder goes.
    const std::size_t before = kcos::internal::internedNameCount();
    {
        const COSInternedBase passing = makeInterned("kt.interning.Passing");
        EXPECT_EQ(kcos::internal::internedNameCount(), before + 1);
        // Interning the same text while it is held returns the held name; the count returning to
        // before at block end shows no second name stayed.
        EXPECT_EQ(makeInterned("kt.interning.Passing"), passing);
    }
    EXPECT_EQ(kcos::internal::internedNameCount(), before);
}

TEST(KcosInterning, EmptyOrNullTextGivesTheEmptyName) {
    // A null pointer, empty texts of three kinds and the default-constructed name must all be the
    // same name.
    const COSInternedBase names[] = {makeInterned(""), makeInterned(static_cast<const char*>(nullptr)),
                                     makeInterned(std::string()), makeInterned(std::string_view()), COSInternedBase()};
    for (const COSInternedBase& n : names) {
        // The empty name tests false and reports size 0.
        EXPECT_FALSE(n);
        EXPECT_TRUE(n.empty());
        EXPECT_STREQ(n.c_str(), "");
        EXPECT_EQ(n.size(), 0u);
        EXPECT_EQ(n, COSInternedBase());
    }
}

// Eight threads intern the same 400 texts at once. For each text, every thread must get the same
// name as thread 0, and the 400 names must have 400 distinct stored texts.
TEST(KcosInterning, ThreadsInterningTheSameTextsAgree) {
    constexpr int THREADS = 8;
    constexpr int NAMES = 400;
    // Names are kept, not their texts: a text lives while a name holds it.
    std::vector<std::vector<COSInternedBase>> seen(THREADS, std::vector<COSInternedBase>(NAMES));
    // The latch holds every thread until all eight have arrived, so the first insertions really
    // overlap.
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads walk the names backwards, so first insertions race.
            for (int k = 0; k < NAMES; ++k) {
                // Odd threads walk backwards; for example t = 1 with k = 0 interns index 399 while
                // even threads start at 0.
                const int i = t % 2 ? NAMES - 1 - k : k;
                seen[t][i] = makeInterned("kt.concurrent." + std::to_string(i));
            }
        });
    for (auto& thread : threads) thread.join();

    std::set<const char*> distinct;
    for (int i = 0; i < NAMES; ++i) {
        for (int t = 1; t < THREADS; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << "name " << i;
        EXPECT_EQ(seen[0][i].str(), "kt.concurrent." + std::to_string(i));
        distinct.insert(seen[0][i].c_str());
    }
    // 400 distinct text pointers mean no two different texts were merged into one name.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(NAMES));
}

// ---- the registry and definitions --------------------------------------------------

// A defined class, its members and the data types are not counted by what
// holds them: threads making objects of one class write nothing they share.
// Objects, and definitions not yet defined, are counted as ever.
TEST(KcosClasses, DefinitionsAreNotCountedByWhatHoldsThem) {
    // The counts of the class, its property and its data type are read before, during and after a
    // block that makes eight instances, takes extra pointers to the class and the member, and
    // looks the type up again. All three counts must stay unchanged throughout.
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.count.Shape").property("side", "double"));
    COSInterface* side = cls->findProperty(makeInterned("side"));
    const COSDataTypePtr type = COSTypeRepository::getType(cls->getInternedName());
    ASSERT_TRUE(type);
    const std::int64_t before[] = {cls->useCount(), side->useCount(), type->useCount()};
    {
        OwnedQxArray objects(omCreateKCOSMatrix(1, 8, cls->getInternedName()));
        for (std::size_t i = 0; i < 8; ++i) omSetArrayElement(objects.get(), i, preparedInstance(cls));
        const COSInterfacePtr held(cls), member(side);
        const COSDataTypePtr again = COSTypeRepository::getType(cls->getInternedName());
        // A second getType returns the same type object.
        EXPECT_EQ(again, type);
        const std::int64_t during[] = {cls->useCount(), side->useCount(), type->useCount()};
        EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(during)));
        const COSInterfacePtr object = omGetArrayElement(objects.get(), 0);
        // The count of 2 comes from the array's element plus the local pointer, so instances are
        // counted even though their class is not.
        EXPECT_EQ(object->useCount(), 2) << "objects are counted";
    }
    const std::int64_t after[] = {cls->useCount(), side->useCount(), type->useCount()};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
}

// getClass finds a class by its interned name until undefineClass, and returns null for the empty
// name. An instance made before undefining still reaches its class and that class's properties. A
// later definition under the same name is a new class without the old properties.
TEST(KcosClasses, LookupFindsAClassUntilItIsUndefined) {
    const COSInternedBase name = makeInterned("kt.lookup.Shape");
    ASSERT_EQ(COSClass::getClass(name), nullptr);
    COSClass* cls = ClassBuilder("kt.lookup.Shape").property("side", "double").define();
    EXPECT_EQ(COSClass::getClass(name), cls);
    EXPECT_EQ(cls->getName(), "kt.lookup.Shape");
    EXPECT_EQ(cls->getInternedName(), name);
    EXPECT_EQ(COSClass::getClass(COSInternedBase()), nullptr);

    // The instance is made before undefining so its class has a holder once the registry lets go.
    COSInterfacePtr survivor = preparedInstance(cls);
    undefineClass("kt.lookup.Shape");
    EXPECT_EQ(COSClass::getClass(name), nullptr);
    // Objects keep their class alive after the class system forgot it.
    COSClass* kept = cosiToObject(survivor.get())->getClass();
    EXPECT_EQ(kept->getName(), "kt.lookup.Shape");
    EXPECT_NE(kept->findProperty(makeInterned("side")), nullptr);

    // The name can be defined afresh.
    COSClass* again = ClassBuilder("kt.lookup.Shape").define();
    EXPECT_EQ(COSClass::getClass(name), again);
    // The fresh definition has no 'side', so it shares nothing with the undefined class.
    EXPECT_EQ(again->findProperty(makeInterned("side")), nullptr);
    undefineClass("kt.lookup.Shape");
}

// Each thread keeps the classes it found last: a class undefined or
// defined afresh by another thread must show in the next lookup all the same.
TEST(KcosClasses, ALookupSeesWhatAnotherThreadDefinedAndUndefined) {
    const COSInternedBase name = makeInterned("kt.lookup.Shared");
    COSClass* first = ClassBuilder("kt.lookup.Shared").define();
    // Four one-shot latches make the two threads take turns: reader looks up, main undefines,
    // reader looks up, main redefines, reader looks up. Each lookup therefore happens strictly
    // after the change before it.
    std::latch found(1), undefined(1), foundAgain(1), redefined(1);
    COSClass* seen[3] = {};
    std::thread reader([&] {
        seen[0] = COSClass::getClass(name);
        found.count_down();
        undefined.wait();
        seen[1] = COSClass::getClass(name);
        foundAgain.count_down();
        redefined.wait();
        seen[2] = COSClass::getClass(name);
    });
    found.wait();
    COSInterfacePtr keepFirst(first); // its address must not be taken by the next definition
    undefineClass("kt.lookup.Shared");
    undefined.count_down();
    foundAgain.wait();
    COSClass* second = ClassBuilder("kt.lookup.Shared").define();
    redefined.count_down();
    reader.join();
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], nullptr);
    // The last lookup must see the new class, not a per-thread entry left from the first.
    EXPECT_EQ(seen[2], second);
    EXPECT_EQ(COSClass::getClass(name), second);
    undefineClass("kt.lookup.Shared");
}

TEST(KcosClasses, BuiltInClassesAreDefined) {
    // Both built-in names resolve with no define call in this test.
    for (const char* name : {HANDLE_CLASS_NAME, HETEROGENEOUS_MIXIN_NAME}) {
        COSClass* cls = COSClass::getClass(makeInterned(name));
        ASSERT_NE(cls, nullptr) << name;
        // isDerivedFrom is true for a class's own name.
        EXPECT_TRUE(cls->isDerivedFrom(makeInterned(name)));
    }
    EXPECT_TRUE(COSClass::getClass(makeInterned(HANDLE_CLASS_NAME))->isHandle());
}

// Each case's define must raise a user error with the listed ID, and the error text must name the
// offending name. Failed definitions register nothing. The duplicate leaves the first class in
// place, with its original property and without the intruder.
TEST(KcosClassBuilder, InvalidDefinitionsRaiseUserErrorsAndDefineNothing) {
    Classes classes;
    COSClass* taken = classes.define(ClassBuilder("kt.builder.Taken").property("original"));

    struct Case {
        const char* what;
        ClassBuilder builder;
        const char* name;
        const char* id;
        const char* mentioned;
    };
    Case cases[] = {
        {"duplicate name", ClassBuilder("kt.builder.Taken").property("intruder"), "kt.builder.Taken",
         "TESSEL:kcos:classExists", "kt.builder.Taken"},
        {"unknown superclass", ClassBuilder("kt.builder.Orphan").superclass("kt.builder.Missing"), "kt.builder.Orphan",
         "TESSEL:kcos:undefinedClass", "kt.builder.Missing"},
        {"unknown property type", ClassBuilder("kt.builder.BadProp").property("p", "kt.builder.NoType"),
         "kt.builder.BadProp", "TESSEL:kcos:undefinedClass", "kt.builder.NoType"},
        {"no name", ClassBuilder(""), "", "TESSEL:kcos:invalidArgument", ""},
    };
    for (Case& c : cases) {
        // define is called on the builder stored in the case, so cases is not const.
        const Raised raised = raisedBy([&] { c.builder.define(); });
        EXPECT_EQ(raised.id, c.id) << c.what;
        EXPECT_NE(raised.text.find(c.mentioned), std::string::npos) << c.what << ": " << raised.text;
    }
    EXPECT_EQ(COSClass::getClass(makeInterned("kt.builder.Orphan")), nullptr);
    EXPECT_EQ(COSClass::getClass(makeInterned("kt.builder.BadProp")), nullptr);
    // The first definition of a name stays.
    EXPECT_EQ(COSClass::getClass(makeInterned("kt.builder.Taken")), taken);
    EXPECT_NE(taken->findProperty(makeInterned("original")), nullptr);
    EXPECT_EQ(taken->findProperty(makeInterned("intruder")), nullptr);
}

// D reaches A through both B and C, yet A's properties are visited once. Superclasses come before
// subclasses, and B's properties before C's, in the order the superclasses were given.
TEST(KcosClasses, DiamondInheritanceVisitsEachPropertyOnceSuperclassesFirst) {
    Classes classes;
    COSClass* a = classes.define(ClassBuilder("kt.diamond.A").property("a1").property("a2"));
    COSClass* b = classes.define(ClassBuilder("kt.diamond.B").superclass("kt.diamond.A").property("b"));
    COSClass* c = classes.define(ClassBuilder("kt.diamond.C").superclass("kt.diamond.A").property("c"));
    COSClass* d = classes.define(
        ClassBuilder("kt.diamond.D").superclass("kt.diamond.B").superclass("kt.diamond.C").property("d"));

    EXPECT_EQ(visitedNames(d), (std::vector<std::string>{"a1", "a2", "b", "c", "d"}));
    EXPECT_EQ(visitedNames(c), (std::vector<std::string>{"a1", "a2", "c"}));
    // Inherited members are the defining class's own, not copies.
    EXPECT_EQ(d->allProperties().front(), a->findProperty(makeInterned("a1")));
    // An inherited member belongs to its defining class, so asking D's member for its class gives
    // A.
    EXPECT_EQ(cosiClassOfMember(d->findProperty(makeInterned("a2"))), a);
    // isDerivedFrom includes the class itself and every ancestor along both paths.
    for (COSClass* super : {a, b, c, d}) EXPECT_TRUE(d->isDerivedFrom(super->getInternedName()));
    // Sibling classes are not derived from each other.
    EXPECT_FALSE(b->isDerivedFrom(c->getInternedName()));

    // Each property has its own storage in an object of the joined class.
    COSInterfacePtr object = preparedInstance(d);
    // Each property is set to its own index and read back from storage. For example, "b" holds 2
    // and "c" holds 3. If two properties shared storage, the later write would overwrite the
    // earlier one.
    COSObject* obj = cosiToObject(object.get());
    const std::vector<std::string> names = visitedNames(d);
    for (std::size_t i = 0; i < names.size(); ++i) {
        OwnedQxArray v(qxCreateDoubleScalar(static_cast<double>(i)));
        obj->setProperty(obj->findProperty(makeInterned(names[i])), v.get(), COSClient::outside());
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(qxGetScalar(obj->storedValue(cosiToProp(obj->findProperty(makeInterned(names[i]))))),
                  static_cast<double>(i))
            << names[i];
}

// Base has a private x and a y; Derived adds its own x. Lookup on Derived finds Derived's x, while
// lookup on Base finds Base's x. y comes from Base, and an unknown name gives null.
TEST(KcosClasses, FindPropertyPrefersTheClassesOwnOverAPrivateInheritedOne) {
    Classes classes;
    COSClass* base = classes.define(
        ClassBuilder("kt.find.Base").property(prop("x", Access::Private, Access::Private)).property("y"));
    COSClass* derived = classes.define(ClassBuilder("kt.find.Derived").superclass("kt.find.Base").property("x"));
    const COSInternedBase x = makeInterned("x");

    EXPECT_EQ(cosiClassOfMember(derived->findProperty(x)), derived);
    EXPECT_EQ(cosiClassOfMember(base->findProperty(x)), base);
    EXPECT_EQ(cosiClassOfMember(derived->findProperty(makeInterned("y"))), base);
    EXPECT_EQ(derived->findProperty(makeInterned("z")), nullptr);
    // Both are visited: the inherited one first.
    EXPECT_EQ(visitedNames(derived), (std::vector<std::string>{"x", "y", "x"}));
    // Both x members are kept, with the inherited one first, so same-named properties are not
    // merged.
    EXPECT_EQ(derived->allProperties()[0], base->findProperty(x));

    COSInterfacePtr object = preparedInstance(derived);
    // Lookup on an object agrees with lookup on its class.
    EXPECT_EQ(cosiToObject(object.get())->findProperty(x), derived->findProperty(x));
}

// Every property is tried by each of five clients, for get and for set. For example, prot is
// reachable by the defining class, the subclass and the system client, but not from outside or by
// an unrelated class. readOnly is public to get but private to set.
TEST(KcosAccess, ClientsReachMembersByTheirAccess) {
    Classes classes;
    COSClass* base = classes.define(ClassBuilder("kt.access.Base")
                                        .property(prop("pub", Access::Public, Access::Public))
                                        .property(prop("prot", Access::Protected, Access::Protected))
                                        .property(prop("priv", Access::Private, Access::Private))
                                        .property(prop("readOnly", Access::Public, Access::Private)));
    COSClass* derived = classes.define(ClassBuilder("kt.access.Derived").superclass("kt.access.Base"));
    COSClass* other = classes.define(ClassBuilder("kt.access.Other"));

    struct Client {
        const char* name;
        COSClient client;
    };
    const Client clients[] = {{"outside", COSClient::outside()},
                              {"defining class", COSClient::ofClass(base)},
                              {"subclass", COSClient::ofClass(derived)},
                              {"unrelated class", COSClient::ofClass(other)},
                              {"system", getSystemClient()}};
    struct Expectation {
        const char* prop;
        // Each array has one flag per client, in the order of the clients array.
        bool get[5]; // in the order of clients above
        bool set[5];
    };
    const Expectation expectations[] = {
        {"pub", {true, true, true, true, true}, {true, true, true, true, true}},
        {"prot", {false, true, true, false, true}, {false, true, true, false, true}},
        {"priv", {false, true, false, false, true}, {false, true, false, false, true}},
        {"readOnly", {true, true, true, true, true}, {false, true, false, false, true}},
    };

    COSInterfacePtr object = preparedInstance(derived);
    COSObject* obj = cosiToObject(object.get());
    double next = 1;
    for (const Expectation& e : expectations) {
        COSInterface* member = obj->findProperty(makeInterned(e.prop));
        OwnedQxArray zero(qxCreateDoubleScalar(0));
        // The system client resets the property to 0 first, so each property's round starts from a
        // known stored value.
        obj->setProperty(member, zero.get(), getSystemClient());
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(std::string(e.prop) + " by " + clients[c].name);
            // value starts at 0, so release runs only when a get actually returned something.
            COSValueHandle value = 0;
            const Raised onGet = raisedBy([&] { value = obj->getProperty(member, clients[c].client); });
            EXPECT_EQ(onGet.id, e.get[c] ? "" : "TESSEL:kcos:noAccess");
            // Each successful get is released with the same client that made it.
            if (value) obj->releaseProperty(value, clients[c].client);

            // The stored value is read before the set, so a refused set can be shown to leave it
            // unchanged.
            const double before = qxGetScalar(obj->storedValue(cosiToProp(member)));
            // next++ gives every attempt its own value. The first attempt writes 1, and next - 1
            // is the value just tried.
            OwnedQxArray v(qxCreateDoubleScalar(next++));
            const Raised onSet = raisedBy([&] { obj->setProperty(member, v.get(), clients[c].client); });
            EXPECT_EQ(onSet.id, e.set[c] ? "" : "TESSEL:kcos:noAccess");
            EXPECT_EQ(qxGetScalar(obj->storedValue(cosiToProp(member))), e.set[c] ? next - 1 : before);
        }
    }
}

// ---- packages ---------------------------------------------------------------------

ComponentIdentifier package(const char* uuid, const char16_t* version) {
    // The component name is fixed. The UUID is parsed from text and the version is built from
    // UTF-16 text.
    return ComponentIdentifier(u"Toolbox", boost::uuids::string_generator()(uuid), ComponentVersion(version));
}

TEST(KcosPackages, QualifiedNamesCarryThePackage) {
    const ComponentIdentifier pkg = package("0b9c1a7e-5d3f-4c2a-9e8b-1f2a3b4c5d6e", u"1.2.3");
    const std::string qualified = packageQualifiedName(pkg, "geo.Widget");
    // The qualified form is the UUID and the version in brackets, then the base name. The
    // version's dots become colons, so 1.2.3 appears as 1:2:3.
    EXPECT_EQ(qualified, "[0b9c1a7e-5d3f-4c2a-9e8b-1f2a3b4c5d6e/1:2:3]geo.Widget");

    struct Case {
        std::string name;
        bool qualified;
        std::string base;
    };
    // Only the full bracketed form counts as qualified. "[]" and an unclosed '[' do not, and the
    // base name of an unqualified text is that text unchanged.
    const Case cases[] = {
        {qualified, true, "geo.Widget"},
        {"geo.Widget", false, "geo.Widget"},
        {"[]", false, "[]"},
        {"[open.Name", false, "[open.Name"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameresolution::isSoftwarePackageQualifiedName(c.name), c.qualified) << c.name;
        EXPECT_EQ(nameresolution::getBaseClassNameFromFullName(c.name), c.base) << c.name;
    }
}

TEST(KcosPackages, ContainingPackageOfAClassOrOfAParsedName) {
    Classes classes;
    const ComponentIdentifier pkg = package("11111111-2222-3333-4444-555555555555", u"2.0");
    COSClass* cls = classes.define(ClassBuilder("geo.Widget").inPackage(pkg).property("w"));
    // A class defined in a package is named by its package-qualified name.
    EXPECT_EQ(cls->getName(), packageQualifiedName(pkg, "geo.Widget"));
    EXPECT_EQ(nameresolution::getContainingPackageID(cls->getInternedName()), pkg);
    // The version is given back as 2.0, even though the qualified name writes versions with
    // colons.
    EXPECT_EQ(nameresolution::getContainingPackageID(cls->getInternedName()).getVersion().toString(), u"2.0");

    // A name of no defined class is resolved through the known packages.
    const ComponentIdentifier known = package("99999999-8888-7777-6666-555555555555", u"3.1");
    definePackage(known);
    // For a name no class defines, the package is found only after definePackage made it known.
    EXPECT_EQ(nameresolution::getContainingPackageID(makeInterned(packageQualifiedName(known, "NotDefined"))), known);

    const ComponentIdentifier unknown = package("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", u"1.0");
    const ComponentIdentifier otherVersion = package("99999999-8888-7777-6666-555555555555", u"3.2");
    // An unknown UUID, a known UUID with another version, an unqualified name, a malformed UUID
    // and the empty name each raise noSuchPackage. So the version must match as well as the UUID.
    for (const std::string& name : {packageQualifiedName(unknown, "X"), packageQualifiedName(otherVersion, "X"),
                                    std::string("plain.Name"), std::string("[not-a-uuid/1]X"), std::string()})
        EXPECT_EQ(raisedBy([&] { nameresolution::getContainingPackageID(makeInterned(name)); }).id,
                  "TESSEL:kcos:noSuchPackage")
            << name;
}

// ---- namespaces -------------------------------------------------------------------

COSMethodInfo* constantFunction(std::string name, double value) {
    // The function ignores its inputs and appends one double scalar holding the captured value to
    // out.
    return new COSFunctionMethod(
        std::move(name), true, 1,
        [value](const COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>& out) {
            out.emplace_back(qxCreateDoubleScalar(value));
        },
        Access::Public);
}

// Invokes with the system client, no inputs and one requested output, then reads that output as a
// scalar. out.at throws if the method produced nothing.
double call(COSMethodInfo* method) {
    std::vector<OwnedQxArray> out;
    method->invoke(getSystemClient(), {}, 1, out);
    return qxGetScalar(out.at(0).get());
}

TEST(KcosNamespaces, FunctionsAreFoundByTheirFullName) {
    COSNamespace* root = omGetNamespace("kt_ns");
    // Asking for the same namespace name again gives the same object; inner namespaces behave the
    // same way.
    EXPECT_EQ(omGetNamespace("kt_ns"), root);
    COSNamespace* tools = omGetInnerNamespace(root, "tools");
    EXPECT_EQ(omGetInnerNamespace(root, "tools"), tools);
    EXPECT_EQ(tools->fullName(), "kt_ns.tools");

    tools->addMethod(constantFunction("f", 1), 0, 0);
    COSMethodInfo* f = findFunction("kt_ns.tools.f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(call(f), 1);
    // A function is found only by its exact full dotted path. A bare name, a partial path, a wrong
    // namespace and a namespace that merely starts with the same letters all give null.
    for (const char* missing : {"kt_ns.tools.g", "kt_ns.f", "kt_ns.other.f", "kt_nsx.tools.f", "f", ""})
        EXPECT_EQ(findFunction(missing), nullptr) << missing;

    // A function of the same name replaces the first.
    tools->addMethod(constantFunction("f", 2), 0, 0);
    // The second function named f replaces the first, so the call now returns 2.
    EXPECT_EQ(call(findFunction("kt_ns.tools.f")), 2);
}

TEST(KcosNamespaces, ADottedNameIsTheSameNamespaceAsItsInnerPath) {
    COSNamespace* outer = omGetNamespace("kt_dotted");
    omGetInnerNamespace(outer, "a")->addMethod(constantFunction("g", 3), 0, 0);
    COSNamespace* dotted = omGetNamespace("kt_dotted.b");
    // A dotted name passed to omGetNamespace and the same path reached step by step through
    // omGetInnerNamespace give the same namespace.
    EXPECT_EQ(dotted, omGetInnerNamespace(outer, "b"));
    dotted->addMethod(constantFunction("h", 4), 0, 0);
    ASSERT_NE(findFunction("kt_dotted.b.h"), nullptr);
    EXPECT_EQ(call(findFunction("kt_dotted.b.h")), 4);
    EXPECT_EQ(call(findFunction("kt_dotted.a.g")), 3);
    // A dotted inner name is split the same way, so "b.c" under kt_dotted is kt_dotted.b.c.
    EXPECT_EQ(omGetInnerNamespace(outer, "b.c"), omGetNamespace("kt_dotted.b.c"));
    EXPECT_EQ(omGetNamespace("kt_dotted.b.c")->fullName(), "kt_dotted.b.c");
}

TEST(KcosNamespaces, NamelessNamespacesAreRefused) {
    // A null or empty name, a null parent and an empty inner name are each refused with
    // invalidArgument.
    EXPECT_EQ(raisedBy([] { omGetNamespace(""); }).id, "TESSEL:kcos:invalidArgument");
    EXPECT_EQ(raisedBy([] { omGetNamespace(nullptr); }).id, "TESSEL:kcos:invalidArgument");
    EXPECT_EQ(raisedBy([] { omGetInnerNamespace(nullptr, "x"); }).id, "TESSEL:kcos:invalidArgument");
    EXPECT_EQ(raisedBy([] { omGetInnerNamespace(omGetNamespace("kt_ns"), ""); }).id, "TESSEL:kcos:invalidArgument");
    // An empty segment between dots, after the last dot or before the first is refused as well.
    for (const char* malformed : {"kt_ns..x", "kt_ns.", ".kt_ns"})
        EXPECT_EQ(raisedBy([&] { omGetNamespace(malformed); }).id, "TESSEL:kcos:invalidArgument") << malformed;
}

} // namespace
