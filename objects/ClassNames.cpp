// Class names between the data-array API and the class system.
#include "objects/ClassNames.hpp"

#include "errors/Exceptions.hpp"
#include "host/i18n/i18n.hpp"
#include "host/kcos/Packages.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using Orrery::TesselComponents::ComponentIdentifier;
using Orrery::TesselComponents::ComponentVersion;

std::string toHostClassName(const td::TesselClassIdentifier& id) {
    const auto& package = id.getPackageSpecifier();
    // Without a package specifier, the bare class name is the host name.
    if (!package) return id.getClassName();
    // The package's UUID text is parsed with boost::lexical_cast, which throws
    // boost::bad_lexical_cast when the text is not a UUID.
    const auto uuid = boost::lexical_cast<boost::uuids::uuid>(package->getUUID());
    const ComponentIdentifier component(i18n::to_ustring(package->getName()), uuid,
                                        ComponentVersion(i18n::to_ustring(package->getVersion())));
    // A nil UUID is treated as no package, giving the bare class name.
    if (component.getUniqueID().is_nil()) return id.getClassName();
    std::string version = i18n::to_string(component.getVersion().toString());
    // Starts at index 1, so a first character is never replaced; "1.2.3" becomes "1:2:3".
    for (std::size_t i = 1; i < version.size(); ++i)
        if (version[i] == '.') version[i] = ':';
    return "[" + boost::uuids::to_string(component.getUniqueID()) + "/" + version + "]" + id.getClassName();
}

namespace {
td::TesselPackageSpecifier specifierOf(const ComponentIdentifier& component) {
    // Builds the specifier from the component's name, version text and UUID text, the reverse of
    // what toHostClassName parses.
    return td::TesselPackageSpecifier(i18n::to_string(component.getName()),
                                      i18n::to_string(component.getVersion().toString()),
                                      boost::uuids::to_string(component.getUniqueID()));
}
} // namespace

td::TesselPackageSpecifier packageSpecifierOfClass(const kcos::COSInternedBase& classId) {
    return specifierOf(kcos::nameresolution::getContainingPackageID(classId));
}

td::TesselClassIdentifier fromHostClassName(const kcos::COSInternedBase& classId) {
    const std::string name = classId.str();
    // A name without package qualification becomes an identifier with no package specifier.
    if (!kcos::nameresolution::isSoftwarePackageQualifiedName(name)) return td::TesselClassIdentifier(name);
    return td::TesselClassIdentifier(kcos::nameresolution::getBaseClassNameFromFullName(name),
                                     packageSpecifierOfClass(classId));
}

bool isListedProperty(const kcos::COSPropInfo& p) noexcept {
    // Asked in this order everywhere, so every count and listing agrees.
    return !p.isTransient() && !p.isAbstract() && !p.isConstant() && !p.isDependent();
}

kcos::COSPropInfo& requirePropInfo(kcos::COSInterface* member) {
    kcos::COSPropInfo* info = kcos::cosiToProp(member);
    if (!info) throw td::tessel::EInvalidKCOSPropInfo();
    return *info;
}

} // namespace foundation::extdata::matrix_data
