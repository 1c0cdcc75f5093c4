// Fuzz target: class names across packages. Fuzzed class, package and
// version texts define classes (or are refused); for every class that is
// accepted, fromHostClassName and toHostClassName are inverse and the class
// info slots find it. Slots 12, 17-19 and 29-31 also take the raw texts.
#include "FuzzSupport.hpp"
#include "host/i18n/i18n.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/Packages.hpp"
#include "host/tesseldata/Factories.hpp"
#include "objects/ClassNames.hpp"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace td = foundation::tesseldata;
namespace md = foundation::extdata::matrix_data;
using Orrery::TesselComponents::ComponentIdentifier;
using Orrery::TesselComponents::ComponentVersion;

namespace {

std::u16string fuzzedUtf16(FuzzedDataProvider& in) {
    std::u16string text;
    const std::size_t units = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    // Stops early once input runs out, so a string can be shorter than the drawn count.
    for (std::size_t i = 0; i < units && in.remaining_bytes() > 0; ++i) {
        // Mostly the characters that name syntax uses, sometimes anything.
        static constexpr char16_t SYNTAX[] = u"[]/.:0123456789abcp";
        // SYNTAX holds 19 characters plus its terminator, 20 char16_t or 40 bytes; 40 / 2 - 2 = 18
        // is the last real character, so the terminator is never picked.
        if (in.ConsumeBool())
            text.push_back(SYNTAX[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(SYNTAX) / 2 - 2)]);
        else
            text.push_back(in.ConsumeIntegral<char16_t>());
    }
    return text;
}

// The class-name slots may also pass the UUID parser's own error on.
template <typename Call>
bool cleanlyOrBadUuid(Call&& call) {
    // bad_lexical_cast derives from std::bad_cast, not std::runtime_error, so cleanly lets it
    // through; it is caught here and counted as a refusal.
    try {
        return mdfuzz::cleanly(call);
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
}

void probeSlots(const std::string& name, const td::TesselClassIdentifier& id, bool mustFind) {
    auto& service = mdfuzz::service();
    td::tessel::ServerArrayFactory factory(true, false, true, true, true, true, true);
    // c_str stops at the first NUL, so the name-based slots see a different name when the text
    // holds one; those slots must succeed only on plain text.
    const bool plainText = name.find('\0') == std::string::npos;
    bool ok = cleanlyOrBadUuid([&] { td::ClassInfo(service.createClassInfo(id)); });
    if (mustFind && !ok) mdfuzz::finding();
    ok = cleanlyOrBadUuid([&] { service.createClientClassInfoFromClassIdentifier(id, &factory); });
    if (mustFind && !ok) mdfuzz::finding();
    ok = mdfuzz::cleanly([&] { service.createClientClassInfoFromClassName(name.c_str(), &factory); });
    if (mustFind && plainText && !ok) mdfuzz::finding();
    // The outcome is ignored: even a defined class may refuse the class name used as a property
    // name.
    cleanlyOrBadUuid([&] {
        td::ClassInfo(service.createClassInfoWithPropertyIdentifiers(id, {td::TesselPropertyIdentifier(name)}));
    });
    OwnedQxArray objects;
    ok = mdfuzz::cleanly([&] { objects = service.createObjectQxArray(name.c_str(), {1, 2}); });
    if (mustFind && plainText && !ok) mdfuzz::finding();
    // The slots on arrays of objects run only when the array could be made.
    if (objects) {
        ok = mdfuzz::cleanly([&] { service.createClassInfoFromQxArray(objects.get()); });
        if (mustFind && plainText && !ok) mdfuzz::finding();
        ok = mdfuzz::cleanly([&] { service.createClientClassInfoFromQxArray(objects.get(), &factory); });
        if (mustFind && plainText && !ok) mdfuzz::finding();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mdfuzz::service();
    FuzzedDataProvider in(data, size);

    boost::uuids::uuid uuid{};
    const std::vector<std::uint8_t> uuidBytes = in.ConsumeBytes<std::uint8_t>(16);
    // Fewer than 16 bytes fills only the front; the rest of the UUID stays zero.
    if (!uuidBytes.empty()) std::memcpy(uuid.data, uuidBytes.data(), uuidBytes.size());
    const std::u16string packageName = fuzzedUtf16(in);
    const std::u16string version = fuzzedUtf16(in);
    const bool packaged = in.ConsumeBool();
    const bool announce = in.ConsumeBool();
    const std::string className = in.ConsumeRandomLengthString(40);
    const ComponentIdentifier package(packageName, uuid, ComponentVersion(version));

    // A refusal is ignored; the class below may still be defined in this package.
    if (announce) mdfuzz::cleanly([&] { kcos::definePackage(package); });

    kcos::COSClass* cls = nullptr;
    const bool defined = mdfuzz::cleanly([&] {
        kcos::ClassBuilder builder(className);
        if (packaged) builder.inPackage(package);
        cls = builder.property("p").define();
    });
    if (defined) {
        // A defined class must round-trip: its host name converted to an identifier and back must
        // give the same name.
        const td::TesselClassIdentifier id = md::fromHostClassName(cls->getInternedName());
        if (md::toHostClassName(id) != cls->getName()) mdfuzz::finding();
        if (packaged) {
            if (!id.getPackageSpecifier()) mdfuzz::finding();
            if (id.getPackageSpecifier()->getVersion() != i18n::to_string(version)) mdfuzz::finding();
            if (id.getPackageSpecifier()->getName() != i18n::to_string(packageName)) mdfuzz::finding();
            if (id.getClassName() != className) mdfuzz::finding();
        } else if (id.getPackageSpecifier() || id.getClassName() != className) {
            mdfuzz::finding();
        }
        probeSlots(cls->getName(), id, true);
        // Undefined so that the class is not defined when later inputs run.
        kcos::undefineClass(cls->getName());
    }

    // The raw texts as names of classes that may not exist, with a package
    // specifier of fuzzed texts or of the fuzzed UUID.
    const std::string specName = in.ConsumeRandomLengthString(12);
    const std::string specVersion = in.ConsumeRandomLengthString(12);
    const std::string specUuid = in.ConsumeBool() ? boost::uuids::to_string(uuid) : in.ConsumeRandomLengthString(40);
    const td::TesselClassIdentifier raw =
        in.ConsumeBool()
            ? td::TesselClassIdentifier(className, td::TesselPackageSpecifier(specName, specVersion, specUuid))
            : td::TesselClassIdentifier(className);
    // mustFind is false because a class by this name was undefined above or never defined.
    probeSlots(className, raw, false);
    return 0;
}
