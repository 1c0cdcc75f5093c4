// Host names of packaged classes: a package whose identity would not come
// back from its classes' host names is refused where it is defined, and the
// names of every package that is accepted round-trip.
#include "support/TestSupport.hpp"

#include "host/i18n/i18n.hpp"
#include "objects/ClassNames.hpp"

#include <boost/uuid/string_generator.hpp>

using namespace mdtest;
using kcostest::raisedBy;
using Orrery::TesselComponents::ComponentIdentifier;
using Orrery::TesselComponents::ComponentVersion;

namespace {

// Builds an identity from a name, a version and UUID text parsed by boost's string_generator. The
// UUID defaults to one fixed value, so cases differ only in the part they set.
ComponentIdentifier package(std::u16string name, std::u16string version,
                            const char* uuid = "3b241101-e2bb-4255-8caf-4136c566a962") {
    return ComponentIdentifier(std::move(name), boost::uuids::string_generator()(uuid),
                               ComponentVersion(std::move(version)));
}

TEST(PackageNames, IdentitiesThatWouldNotSurviveAHostNameAreRefused) {
    struct Case {
        const char* label;
        ComponentIdentifier id;
    };
    // Each case breaks one part of the identity: a bracket or colon in the version, an unpaired
    // UTF-16 surrogate, an embedded null, or the nil UUID. The null cases pass the length 3 so the
    // null stays in the string.
    const Case cases[] = {
        {"closing bracket in the version", package(u"p", u"1]x")},
        {"colon in the version", package(u"p", u"1:2")},
        {"unpaired lead surrogate in the version", package(u"p", std::u16string(u"1.") + char16_t(0xD800))},
        {"unpaired trail surrogate in the version", package(u"p", std::u16string(1, char16_t(0xDC00)) + u"1")},
        {"unpaired surrogate in the name", package(std::u16string(u"p") + char16_t(0xDBFF), u"1.0")},
        {"null character in the version", package(u"p", std::u16string(u"1\0x", 3))},
        {"null character in the name", package(std::u16string(u"p\0q", 3), u"1.0")},
        {"nil UUID", package(u"p", u"1.0", "00000000-0000-0000-0000-000000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // raisedBy runs the call and gives the id and text of what it raised.
        const auto raised = raisedBy([&] { kcos::definePackage(c.id); });
        EXPECT_EQ(raised.id, "TESSEL:kcos:invalidPackage");
        EXPECT_NE(raised.text.find("cannot be defined"), std::string::npos) << raised.text;
        // A class cannot be put into such a package either, and none is made.
        const std::string className = uniqueName("p.C");
        // Defining a class inside the refused package raises the same id.
        EXPECT_EQ(raisedBy([&] { kcos::ClassBuilder(className).inPackage(c.id).define(); }).id,
                  "TESSEL:kcos:invalidPackage");
        // No class is registered under the package-qualified name.
        EXPECT_EQ(kcos::COSClass::getClass(makeInterned(kcos::packageQualifiedName(c.id, className))), nullptr);
    }
}

TEST(PackageNames, PlainClassNamesThatReadAsPackageQualifiedAreRefused) {
    // A plain class name written in the bracketed package-prefix form is refused as an invalid
    // argument, so it cannot pass for a packaged class.
    EXPECT_EQ(raisedBy([] { kcos::ClassBuilder("[3b241101-e2bb-4255-8caf-4136c566a962/1]p.C").define(); }).id,
              "TESSEL:kcos:invalidArgument");
}

TEST(PackageNames, AcceptedPackagesRoundTripThroughHostNames) {
    // One character outside the Basic Multilingual Plane, which UTF-16 holds as a surrogate pair.
    const std::u16string pair = u"\U0001D11E";
    // The accepted cases include a version starting with '.', an empty version, and '/' and '[' in
    // a version. The last case also puts the pair in both name and version.
    const ComponentIdentifier accepted[] = {
        package(u"tools", u"10.0.1"),
        package(u"tools", u".5"),
        package(u"tools", u""),
        package(u"t\u00e9" + pair, u"1/2[3" + pair),
    };
    for (const ComponentIdentifier& id : accepted) {
        SCOPED_TRACE(i18n::to_string(id.getVersion().toString()));
        kcos::definePackage(id);
        kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("tools.Part")).inPackage(id).define();
        // Parsing the host name must give back the package name and version as UTF-8, and
        // converting the identifier back must give the same host name.
        const td::TesselClassIdentifier identifier = md::fromHostClassName(cls->getInternedName());
        ASSERT_TRUE(identifier.getPackageSpecifier());
        EXPECT_EQ(identifier.getPackageSpecifier()->getVersion(), i18n::to_string(id.getVersion().toString()));
        EXPECT_EQ(identifier.getPackageSpecifier()->getName(), i18n::to_string(id.getName()));
        EXPECT_EQ(md::toHostClassName(identifier), cls->getName());
    }
}

} // namespace
