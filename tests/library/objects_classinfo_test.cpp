// Class infos of class-system classes, class names across packages, and the
// class infos the data-array API's factory builds.
#include "support/TestSupport.hpp"

#include <list>

#include "errors/Exceptions.hpp"
#include "objects/ClassInfoQxImpl.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ClientClassInfo.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/string_generator.hpp>

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPackageSpecifier;
using td::TesselPropertyIdentifier;
namespace tdt = td::tessel;

namespace {

// String form of each property identifier in the info's order, for example base + ".a".
std::vector<std::string> names(const td::ClassInfo& info) {
    std::vector<std::string> out;
    for (const TesselPropertyIdentifier& id : info.getPropertyIdentifiers()) out.push_back(id.toString());
    return out;
}

// Defines a package named "geometry" with the parsed UUID and version before returning its
// identifier, so classes built with inPackage can belong to it.
Orrery::TesselComponents::ComponentIdentifier package(const std::string& uuid, const std::u16string& version) {
    Orrery::TesselComponents::ComponentIdentifier id(u"geometry", boost::uuids::string_generator()(uuid),
                                                     Orrery::TesselComponents::ComponentVersion(version));
    kcos::definePackage(id);
    return id;
}

} // namespace

// Inherited properties come first and are each named by the class that declares them; a clone
// keeps both the list and the count.
TEST(ClassInfo, ListsPropertiesInClassOrderNamingTheirDeclaringClass) {
    const std::string base = uniqueName("Base");
    kcos::ClassBuilder(base).property("a").property("b").define();
    const std::string derived = uniqueName("Derived");
    kcos::ClassBuilder(derived).superclass(base).property("c").define();

    td::ClassInfo info(md::createClassInfo(TesselClassIdentifier(derived)));
    EXPECT_EQ(names(info), (std::vector<std::string>{base + ".a", base + ".b", derived + ".c"}));
    EXPECT_EQ(info.getNumberOfProperties(), 3u);
    EXPECT_EQ(info.clone().getNumberOfProperties(), 3u);
    EXPECT_EQ(names(info.clone()), names(info));
}

TEST(ClassInfo, ExcludedMembersAreAbsentFromListAndCountAlike) {
    using Definition = kcos::COSPropInfo::Definition;
    // Each entry sets exactly one flag, so each pass checks that flag alone on the property
    // "hidden".
    const std::vector<std::pair<const char*, void (*)(Definition&)>> exclusions = {
        {"transient", [](Definition& s) { s.transient = true; }},
        {"abstract", [](Definition& s) { s.abstract = true; }},
        {"constant", [](Definition& s) { s.constant = true; }},
        {"dependent", [](Definition& s) { s.dependent = true; }},
    };
    for (const auto& [label, exclude] : exclusions) {
        SCOPED_TRACE(label);
        Definition hidden = prop("hidden");
        exclude(hidden);
        // A fresh class per flag keeps one pass's definition from affecting the next.
        const std::string name = uniqueName("Excluding");
        kcos::ClassBuilder(name).property(prop("kept")).property(hidden).define();
        td::ClassInfo info(md::createClassInfo(TesselClassIdentifier(name)));
        EXPECT_EQ(names(info), std::vector<std::string>{name + ".kept"});
        EXPECT_EQ(info.getNumberOfProperties(), 1u);
    }
}

TEST(ClassInfo, ClassWithoutListedPropertiesIsEmpty) {
    const std::string name = uniqueName("Empty");
    kcos::COSPropInfo::Definition transient = prop("scratch");
    transient.transient = true;
    // The only property is transient, so begin equals end and the count is zero.
    kcos::ClassBuilder(name).property(transient).define();
    td::ClassInfo info(md::createClassInfo(TesselClassIdentifier(name)));
    EXPECT_TRUE(info.begin() == info.end());
    EXPECT_EQ(info.getNumberOfProperties(), 0u);
}

TEST(ClassInfo, UnknownClassesRaiseInsteadOfReachingAMissingClass) {
    EXPECT_THROW(md::createClassInfo(TesselClassIdentifier(uniqueName("Nowhere"))), tdt::EInvalidKCOSClassName);

    // Built from a list: fine to make, but nothing to count.
    const std::string name = uniqueName("Ghost");
    // Building from a list never consults the class system, so this succeeds for an unknown class.
    // Counting does consult it and raises code 37 with the message "Class <name> not found.".
    td::ClassInfo info(md::createClassInfoWithPropertyIdentifiers(TesselClassIdentifier(name), {}));
    try {
        info.getNumberOfProperties();
        FAIL() << "counting the properties of an unknown class must raise";
    } catch (const tdt::EInvalidKCOSClassName& e) {
        EXPECT_EQ(e.exceptionCode(), 37);
        EXPECT_EQ(std::string(e.what()), "Class " + name + " not found.");
    }

    // A class the class system forgets after the class info was made.
    const std::string forgotten = uniqueName("Forgotten");
    kcos::ClassBuilder(forgotten).property("x").define();
    // Made while the class exists. After undefineClass, counting raises, yet the listing still
    // yields forgotten + ".x".
    td::ClassInfo stale(md::createClassInfo(TesselClassIdentifier(forgotten)));
    kcos::undefineClass(forgotten);
    EXPECT_THROW(stale.getNumberOfProperties(), tdt::EInvalidKCOSClassName);
    EXPECT_EQ(names(stale), std::vector<std::string>{forgotten + ".x"});
}

TEST(ClassInfo, GivenIdentifiersKeepTheCallersOrderEvenForUnknownProperties) {
    const std::string name = uniqueName("Listed");
    kcos::ClassBuilder(name).property("a").property("b").define();
    const std::vector<TesselPropertyIdentifier> given{TesselPropertyIdentifier("zeta"),
                                                      TesselPropertyIdentifier(TesselClassIdentifier(name), "b"),
                                                      TesselPropertyIdentifier("alpha")};
    // The list comes back exactly as given, including "zeta" and "alpha", which the class does not
    // have. Its count of 2 comes from the class's own a and b.
    td::ClassInfo info(md::createClassInfoWithPropertyIdentifiers(TesselClassIdentifier(name), given));
    EXPECT_EQ(names(info), (std::vector<std::string>{"zeta", name + ".b", "alpha"}));
    // The count follows the live class, not the list.
    EXPECT_EQ(info.getNumberOfProperties(), 2u);
}

TEST(ClassInfo, IteratorsOfAnotherImplementationAreNeverEqual) {
    const std::string name = uniqueName("Iterated");
    kcos::ClassBuilder(name).property("a").define();
    td::ClassInfo qx(md::createClassInfo(TesselClassIdentifier(name)));
    // Another wrapper type over the same kind of sequence: equal positions
    // of a different implementation must not compare equal.
    const std::list<TesselPropertyIdentifier> others{TesselPropertyIdentifier(TesselClassIdentifier(name), "a")};
    using ListWrapper =
        tessel::data::detail::ForwardIteratorWrapper<std::list<TesselPropertyIdentifier>::const_iterator,
                                                     TesselPropertyIdentifier>;
    // Iterators over a std::list that point at the same identifier, used to check that equality
    // across implementations is always false.
    const td::PropertyIdentifierIterator listBegin(new ListWrapper(others.begin()));
    const td::PropertyIdentifierIterator listEnd(new ListWrapper(others.end()));
    EXPECT_TRUE(qx.begin() == qx.begin());
    EXPECT_FALSE(qx.begin() == listBegin);
    EXPECT_FALSE(listBegin == qx.begin());
    EXPECT_FALSE(qx.end() == listEnd);
    // The class has one property, so a single increment from begin reaches end.
    auto it = qx.begin();
    ++it;
    EXPECT_TRUE(it == qx.end());
}

TEST(ClassInfo, UnsupportedOperationsRaiseTheirOwnExceptionClasses) {
    const std::string name = uniqueName("Fixed");
    kcos::ClassBuilder(name).define();
    // The impl is freed through its own release() rather than delete, on every exit path.
    std::unique_ptr<tessel::data::impl::ClassInfoImpl, void (*)(tessel::data::impl::ClassInfoImpl*)> info(
        md::createClassInfo(TesselClassIdentifier(name)), [](tessel::data::impl::ClassInfoImpl* p) { p->release(); });
    try {
        info->beginArrayProp();
        FAIL();
    } catch (const tdt::UnSuppportedOperationException& e) {
        // Raises code 44 from the tessel exception class.
        EXPECT_STREQ(e.what(), "\"beginArrayProp()\" not supported in TESSEL implementation");
        EXPECT_EQ(e.exceptionCode(), 44);
    }
    EXPECT_THROW(info->getNumberOfArrayProperties(), tdt::UnSuppportedOperationException);
    try {
        info->addPropertyIdentifierToClassInfo(TesselPropertyIdentifier("x"));
        FAIL();
    } catch (const td::UnSuppportedOperationException& e) {
        // Raises a different exception class, with code 22 and a message that ends in a period.
        EXPECT_STREQ(e.what(), "\"addPropertyIdentifierToClassInfo\" not supported in TESSEL implementation.");
        EXPECT_EQ(e.exceptionCode(), 22);
    }
}

TEST(ClassNames, PackageQualifiedNamesCarryUuidAndVersion) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string version;
        std::string expectedVersion;
    };
    // Dots in the version become colons except a leading one: "10.0.1" gives "10:0:1" and ".5.2"
    // gives ".5:2".
    for (const Case& c : {Case{"10.0.1", "10:0:1"}, Case{".5.2", ".5:2"}, Case{"3", "3"}}) {
        SCOPED_TRACE(c.version);
        TesselClassIdentifier id("pkg.Widget", TesselPackageSpecifier("geometry", c.version, uuid));
        EXPECT_EQ(md::toHostClassName(id), "[" + uuid + "/" + c.expectedVersion + "]pkg.Widget");
    }
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    // A nil UUID or no package at all gives the bare class name. A UUID string that cannot be
    // parsed raises boost::bad_lexical_cast.
    EXPECT_EQ(md::toHostClassName(TesselClassIdentifier("pkg.Widget", TesselPackageSpecifier("g", "1.0", nil))),
              "pkg.Widget");
    EXPECT_EQ(md::toHostClassName(TesselClassIdentifier("plain.Name")), "plain.Name");
    EXPECT_THROW(md::toHostClassName(TesselClassIdentifier("W", TesselPackageSpecifier("g", "1", "not-a-uuid"))),
                 boost::bad_lexical_cast);
}

TEST(ClassNames, HostNamesAndClassIdentifiersAreInverse) {
    const auto pkg = package("3b241101-e2bb-4255-8caf-4136c566a962", u"2.1.0");
    kcos::COSClass* packaged = kcos::ClassBuilder(uniqueName("pkg.Shape")).inPackage(pkg).property("w").define();
    kcos::COSClass* plain = kcos::ClassBuilder(uniqueName("Plain")).define();

    for (kcos::COSClass* cls : {packaged, plain}) {
        SCOPED_TRACE(cls->getName());
        // Turning a host name into an identifier and back gives the class's name again, for both a
        // packaged and a plain class.
        const TesselClassIdentifier id = md::fromHostClassName(cls->getInternedName());
        EXPECT_EQ(md::toHostClassName(id), cls->getName());
    }
    // The packaged identifier carries the package's name and its version with dots; the plain one
    // has no package specifier.
    const TesselClassIdentifier id = md::fromHostClassName(packaged->getInternedName());
    ASSERT_TRUE(id.getPackageSpecifier());
    EXPECT_EQ(id.getPackageSpecifier()->getName(), "geometry");
    EXPECT_EQ(id.getPackageSpecifier()->getVersion(), "2.1.0");
    EXPECT_FALSE(md::fromHostClassName(plain->getInternedName()).getPackageSpecifier());
}

TEST(ClassInfo, FromANativeArraySplitsThePackageOffTheClassName) {
    const auto pkg = package("6fa459ea-ee8a-3ca4-894e-db77e160355e", u"1.0");
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("pkg.Gear")).inPackage(pkg).property("teeth").define();
    OwnedQxArray objects = instances(cls);
    // The class name comes back without its package prefix, while the package becomes the
    // identifier's specifier.
    td::ClassInfo info = md::createClassInfoFromQxArray(objects.get());
    const TesselClassIdentifier id = info.getClassIdentifier();
    EXPECT_EQ(id.getClassName(), kcos::nameresolution::getBaseClassNameFromFullName(cls->getName()));
    ASSERT_TRUE(id.getPackageSpecifier());
    EXPECT_EQ(info.getNumberOfProperties(), 1u);

    OwnedQxArray numbers(qxCreateDoubleScalar(1));
    try {
        // A double scalar has no class of its own, so the error names "double".
        md::createClassInfoFromQxArray(numbers.get());
        FAIL();
    } catch (const tdt::EInvalidKCOSClassName& e) {
        EXPECT_STREQ(e.what(), "Class double not found.");
    }
}

TEST(ClientClassInfo, BuiltThroughTheFactoryWithPackagedPropertyClasses) {
    const auto pkg = package("9a7b3f1e-4c2d-4e5f-8a9b-0c1d2e3f4a5b", u"4.2");
    const std::string baseName = uniqueName("pkg.Part");
    kcos::COSClass* base = kcos::ClassBuilder(baseName).inPackage(pkg).property("mass").define();
    kcos::COSClass* leaf = kcos::ClassBuilder(uniqueName("Leaf")).superclass(base->getName()).property("tag").define();
    auto factory = serverFactory();

    // mass, declared by the packaged base, is listed first and its identifier carries the package;
    // tag, declared by the leaf, carries none.
    td::ClassInfo info = md::createClientClassInfoFromClassName(leaf->getName().c_str(), &factory);
    const auto ids = info.getPropertyIdentifiers();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(ids[0].getTesselClassIdentifier()->getPackageSpecifier());
    EXPECT_EQ(ids[0].getTesselClassIdentifier()->getClassName(), baseName);
    EXPECT_FALSE(ids[1].getTesselClassIdentifier()->getPackageSpecifier());

    // The class info of the class's own listing agrees on which properties.
    td::ClassInfo own(md::createClassInfo(TesselClassIdentifier(leaf->getName())));
    EXPECT_EQ(own.getNumberOfProperties(), ids.size());

    // The packaged class by its full name gets its package specifier.
    td::ClassInfo packaged = md::createClientClassInfoFromClassName(base->getName().c_str(), &factory);
    EXPECT_EQ(packaged.getClassIdentifier().getClassName(), baseName);
    EXPECT_TRUE(packaged.getClassIdentifier().getPackageSpecifier());

    // By identifier, the caller's identifier is the one the factory gets.
    td::ClassInfo byId =
        md::createClientClassInfoFromClassIdentifier(md::fromHostClassName(base->getInternedName()), &factory);
    EXPECT_TRUE(byId.getClassIdentifier() == md::fromHostClassName(base->getInternedName()));
    EXPECT_EQ(byId.getNumberOfProperties(), 1u);

    OwnedQxArray objects = instances(leaf);
    // Built from a native array of the leaf, the info counts both the inherited and the own
    // property.
    EXPECT_EQ(md::createClientClassInfoFromQxArray(objects.get(), &factory).getNumberOfProperties(), 2u);
}

TEST(ClientClassInfo, UnknownClassesNameTheClassAsGiven) {
    auto factory = serverFactory();
    OwnedQxArray numbers(qxCreateDoubleScalar(1));
    try {
        md::createClientClassInfoFromQxArray(numbers.get(), &factory);
        FAIL();
    } catch (const tdt::EInvalidKCOSClassName& e) {
        EXPECT_STREQ(e.what(), "Class double not found.");
    }
    // A package-qualified name of no class: no package lookup comes first.
    const std::string missing = "[11111111-2222-3333-4444-555555555555/1]pkg.None";
    try {
        // The error repeats the full name as given, prefix included.
        md::createClientClassInfoFromClassName(missing.c_str(), &factory);
        FAIL();
    } catch (const tdt::EInvalidKCOSClassName& e) {
        EXPECT_EQ(std::string(e.what()), "Class " + missing + " not found.");
    }
    // A null name raises the same exception class as an unknown one.
    EXPECT_THROW(md::createClientClassInfoFromClassName(nullptr, &factory), tdt::EInvalidKCOSClassName);
}
