// Looking up class and property names that nothing defines leaves the class
// system's interned names as they were: only definitions intern for good.
#include "support/TestSupport.hpp"

#include "errors/Exceptions.hpp"

#include <string>

using namespace mdtest;
using td::TesselPropertyIdentifier;

namespace {

// Each iteration looks up a fresh name, so interning even once per miss would grow the count by up
// to 20000 rather than leave it equal.
constexpr int LOOKUPS = 20000;

TEST(UnknownNames, LookupsThroughSlot30AndValueObjectsDoNotIntern) {
    auto& service = registeredService();
    const std::string name = uniqueName("Known");
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("w", "double")).define();
    OwnedQxArray objects = instances(cls);
    td::ValueObject view(service.createValueObjectFromQxArrayElement(objects.get(), 0));
    auto factory = serverFactory();
    // Warm up whatever the first calls set up once.
    EXPECT_THROW(service.createClientClassInfoFromClassName("no.such.Class", &factory),
                 td::tessel::EInvalidKCOSClassName);
    EXPECT_THROW(view["nothing"], td::tessel::EInvalidKCOSProperty);

    // The baseline is taken only after the warm-up calls, so whatever those first calls set up is
    // not counted as growth.
    const std::size_t before = kcos::internal::internedNameCount();
    for (int i = 0; i < LOOKUPS; ++i) {
        const std::string unknown = "unknown_name_" + std::to_string(i);
        EXPECT_THROW(service.createClientClassInfoFromClassName(unknown.c_str(), &factory),
                     td::tessel::EInvalidKCOSClassName);
        EXPECT_THROW(view[unknown], td::tessel::EInvalidKCOSProperty);
        // The property "w" does exist, so this lookup can fail only because of the unknown class
        // identifier.
        EXPECT_THROW(view.getProperty(TesselPropertyIdentifier(td::TesselClassIdentifier(unknown), "w")),
                     td::tessel::EInvalidKCOSProperty);
    }
    // The check is equality, not at most, so no failed lookup may leave a name behind.
    EXPECT_EQ(kcos::internal::internedNameCount(), before);

    // Defined names stay interned, and are the same names as before.
    const kcos::COSInternedBase defined = makeInterned(name);
    EXPECT_EQ(defined, cls->getInternedName());
    EXPECT_EQ(kcos::COSClass::getClass(defined), cls);
    EXPECT_EQ(makeInterned("w"), kcos::cosiToProp(cls->findProperty(makeInterned("w")))->getInternedName());
}

TEST(UnknownNames, ANameLivesWhileItIsHeldAndEqualTextsShareIt) {
    const std::string text = uniqueName("transient_text_");
    const std::size_t before = kcos::internal::internedNameCount();
    {
        const kcos::COSInternedBase first = makeInterned(text);
        kcos::COSInternedBase copy = first;
        // The copy shares the entry with first, so the count grows by one, not two.
        EXPECT_EQ(kcos::internal::internedNameCount(), before + 1);
        EXPECT_EQ(makeInterned(text), first);
        EXPECT_EQ(copy.view(), text);
        const kcos::COSInternedBase moved = std::move(copy);
        EXPECT_EQ(moved, first);
    }
    // Once all three holders leave the scope, the entry is released and the count returns to the
    // baseline.
    EXPECT_EQ(kcos::internal::internedNameCount(), before);
    // A pinned name survives its last holder.
    const std::string kept = uniqueName("pinned_text_");
    // No handle is kept after this call, yet the count stays one higher.
    kcos::internal::makePermanent(kept);
    EXPECT_EQ(kcos::internal::internedNameCount(), before + 1);
    EXPECT_STREQ(makeInterned(kept).c_str(), kept.c_str());
}

} // namespace
