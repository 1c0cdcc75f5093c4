// Component identity of software packages, and how class names carry it.
// A class inside a package has the full name "[<uuid>/<v1:v2:...>]<name>".
#pragma once

#include "host/kcos/Interned.hpp"

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

namespace Orrery::TesselComponents {

class ComponentVersion {
public:
    ComponentVersion() = default;
    // Parses dot-separated decimal parts ("10.0.1"); anything else is kept as
    // given and compares as text.
    explicit ComponentVersion(std::u16string text);
    std::u16string toString() const { return m_text; }
    bool operator==(const ComponentVersion&) const = default;

private:
    std::u16string m_text;
};

class ComponentIdentifier {
public:
    ComponentIdentifier() = default;
    ComponentIdentifier(std::u16string name, boost::uuids::uuid uuid, ComponentVersion version)
        : m_name(std::move(name)), m_uuid(uuid), m_version(std::move(version)) {}

    const std::u16string& getName() const noexcept { return m_name; }
    const boost::uuids::uuid& getUniqueID() const noexcept { return m_uuid; }
    const ComponentVersion& getVersion() const noexcept { return m_version; }
    bool operator==(const ComponentIdentifier&) const = default;

private:
    std::u16string m_name;
    boost::uuids::uuid m_uuid{};
    ComponentVersion m_version;
};

} // namespace Orrery::TesselComponents

namespace kcos {

// Makes a package known to the class system. A package whose identity would
// not survive the full names of its classes is refused with the user error
// "TESSEL:kcos:invalidPackage": a nil UUID, a name or version that is not
// valid UTF-16 or holds a null character, a version that holds "]" or ":".
void definePackage(const Orrery::TesselComponents::ComponentIdentifier& id);
// The same checks alone; classes defined inside a package pass them too.
void validatePackage(const Orrery::TesselComponents::ComponentIdentifier& id);

// The full class name of a class inside a package.
std::string packageQualifiedName(const Orrery::TesselComponents::ComponentIdentifier& package,
                                 const std::string& className);

namespace nameresolution {
bool isSoftwarePackageQualifiedName(const std::string& fullName);
std::string getBaseClassNameFromFullName(const std::string& fullName);
// The package of a package-qualified class; a user error
// ("TESSEL:kcos:noSuchPackage") when the name carries no known package.
Orrery::TesselComponents::ComponentIdentifier getContainingPackageID(const COSInternedBase& classId);
} // namespace nameresolution

} // namespace kcos
