// Saved value objects name each class-defined property by its own defining
// class, and loading writes each back to its own property, also when a
// thread has met more properties than it keeps identifiers and names for,
// and when classes share property names.
#include "support/TestSupport.hpp"

#include "host/tesseldata/ClassInfo.hpp"
#include "objects/PropertyAccess.hpp"

using namespace mdtest;

namespace {

// The class-defined properties of a saved value object as "class.property".
std::vector<std::string> savedNames(const td::ValueObject& value) {
    std::vector<std::string> names;
    for (auto it = value.begin(), end = value.end(); !(it == end); ++it)
        names.push_back((*it).getIdentifier().toString());
    return names;
}

} // namespace

TEST(SavedIdentifiers, NameTheirOwnClassAndLoadBackBeyondTheKeptOnesAndAcrossSameNamedProperties) {
    registeredService();
    // More properties than identifier slots, so slots are taken over while
    // one object is saved; and a second class with the same property names.
    constexpr std::size_t count = md::propertyIdentifierSlots + 44;
    const std::string wideName = uniqueName("Wide");
    const std::string twinName = uniqueName("WideTwin");
    kcos::ClassBuilder wideBuilder(wideName);
    kcos::ClassBuilder twinBuilder(twinName);
    for (std::size_t i = 0; i < count; ++i) {
        wideBuilder.property(prop("p" + std::to_string(i), "double"));
        twinBuilder.property(prop("p" + std::to_string(i), "double"));
    }
    kcos::COSClass* wide = wideBuilder.define();
    kcos::COSClass* twin = twinBuilder.define();
    OwnedQxArray wides = instances(wide);
    OwnedQxArray twins = instances(twin);
    for (std::size_t i = 0; i < count; ++i) {
        setProperty(omGetArrayElement(wides.get(), 0), ("p" + std::to_string(i)).c_str(),
                    scalar(static_cast<double>(i)));
        setProperty(omGetArrayElement(twins.get(), 0), ("p" + std::to_string(i)).c_str(),
                    scalar(-static_cast<double>(i)));
    }

    auto factory = serverFactory(false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const auto& [native, name, sign] :
             {std::tuple(wides.get(), wideName, 1.0), std::tuple(twins.get(), twinName, -1.0)}) {
            const td::ValueObjectArray saved(factory.createArray(native));
            const td::ValueObject value = std::as_const(saved)[0];
            const std::vector<std::string> names = savedNames(value);
            ASSERT_EQ(names.size(), count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string property = "p" + std::to_string(i);
                EXPECT_EQ(names[i], name + "." + property);
                EXPECT_EQ(doubleOf(value.getProperty(
                              td::TesselPropertyIdentifier(td::TesselClassIdentifier(name), property))),
                          sign * static_cast<double>(i));
            }
            const OwnedQxArray loaded = factory.createQxArray(saved);
            ASSERT_STREQ(qxGetClassName(loaded.get()), name.c_str());
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(readDouble(omGetArrayElement(loaded.get(), 0), ("p" + std::to_string(i)).c_str()),
                          sign * static_cast<double>(i));
        }
    }
}

// Element customization names its properties by text; the identifiers kept
// per thread must parse each text as a new one would, hold their own when
// texts meet in one slot, and never see a change made to a copy handed out.
TEST(SavedIdentifiers, ByTextParseAsANewOneWouldAcrossSharedSlotsAndStayUnchangedByCopies) {
    const auto slotOf = [](const std::string& text) {
        return std::hash<std::string>{}(text) % md::propertyIdentifierSlots;
    };
    // Two texts that take the same slot, found by trying names in turn.
    const std::string first = "Owner.first";
    std::string second;
    for (std::size_t i = 0; second.empty(); ++i)
        if (const std::string candidate = "p" + std::to_string(i); slotOf(candidate) == slotOf(first))
            second = candidate;

    for (int round = 0; round < 2; ++round)
        for (const std::string& text : {first, second}) {
            const td::TesselPropertyIdentifier kept = md::identifierOfText(text);
            const td::TesselPropertyIdentifier made(text);
            EXPECT_EQ(kept.getPropertyName(), made.getPropertyName()) << text;
            EXPECT_EQ(kept.getClassName(), made.getClassName()) << text;
            EXPECT_EQ(kept.toString(), made.toString()) << text;
        }

    td::TesselPropertyIdentifier copy = md::identifierOfText(first);
    const std::string infoClass = uniqueName("InfoOwner");
    copy.updateClassInfo(td::ClassInfo(new tessel::data::impl::StandaloneClassInfoImpl(
        td::TesselClassIdentifier(infoClass), {})));
    ASSERT_TRUE(copy.getTesselClassIdentifierFromClassInfo().has_value());
    EXPECT_FALSE(md::identifierOfText(first).getTesselClassIdentifierFromClassInfo().has_value());
}
