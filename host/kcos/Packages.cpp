// Packages of the class system and package-qualified class names.
#include "host/kcos/Packages.hpp"

#include "host/kcos/COS.hpp"
#include "host/kcos/Errors.hpp"

#include <boost/locale/encoding_utf.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Orrery::TesselComponents {
ComponentVersion::ComponentVersion(std::u16string text) : m_text(std::move(text)) {}
} // namespace Orrery::TesselComponents

namespace kcos {

using Orrery::TesselComponents::ComponentIdentifier;

namespace {

struct PackageTable {
    std::mutex mutex;
    std::vector<ComponentIdentifier> packages;
};

PackageTable& packageTable() {
    static auto* table = new PackageTable;
    return *table;
}

// Version text inside a class name: every "." after the first character
// becomes ":", so the dots of the class name stay unambiguous.
std::string versionInName(const std::u16string& version) {
    std::string text = boost::locale::conv::utf_to_utf<char>(version);
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '.') text[i] = ':';
    return text;
}

bool isValidUtf16(const std::u16string& text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void refusePackage(const ComponentIdentifier& id, const char* why) {
    // A null character would cut the message text short.
    std::u16string shown = id.getName();
    std::replace(shown.begin(), shown.end(), u'\0', u'\uFFFD');
    detail::raise("invalidPackage", {std::move(shown), std::string(why)});
}

} // namespace

// A package's identity must come back unchanged from the full names of its
// classes: the version sits between "/" and the first "]" with its dots
// written as colons, and every text is converted to narrow text and back.
void validatePackage(const ComponentIdentifier& id) {
    if (id.getUniqueID().is_nil()) refusePackage(id, "its UUID is nil");
    const std::u16string& name = id.getName();
    const std::u16string version = id.getVersion().toString();
    if (!isValidUtf16(name)) refusePackage(id, "its name is not valid UTF-16");
    if (!isValidUtf16(version)) refusePackage(id, "its version is not valid UTF-16");
    if (name.find(u'\0') != std::u16string::npos) refusePackage(id, "its name holds a null character");
    if (version.find(u'\0') != std::u16string::npos) refusePackage(id, "its version holds a null character");
    if (version.find(u']') != std::u16string::npos) refusePackage(id, "its version holds \"]\"");
    if (version.find(u':') != std::u16string::npos) refusePackage(id, "its version holds \":\"");
}

void definePackage(const ComponentIdentifier& id) {
    validatePackage(id);
    PackageTable& t = packageTable();
    std::lock_guard lock(t.mutex);
    if (std::find(t.packages.begin(), t.packages.end(), id) == t.packages.end()) t.packages.push_back(id);
}

std::string packageQualifiedName(const ComponentIdentifier& package, const std::string& className) {
    return "[" + boost::uuids::to_string(package.getUniqueID()) + "/" + versionInName(package.getVersion().toString()) +
           "]" + className;
}

namespace nameresolution {

bool isSoftwarePackageQualifiedName(const std::string& fullName) {
    return fullName.size() > 2 && fullName.front() == '[' && fullName.find(']') != std::string::npos;
}

std::string getBaseClassNameFromFullName(const std::string& fullName) {
    if (!isSoftwarePackageQualifiedName(fullName)) return fullName;
    return fullName.substr(fullName.find(']') + 1);
}

ComponentIdentifier getContainingPackageID(const COSInternedBase& classId) {
    if (COSClass* cls = COSClass::getClass(classId); cls && cls->package()) return *cls->package();
    const std::string name = classId.str();
    if (isSoftwarePackageQualifiedName(name)) {
        const std::size_t slash = name.find('/');
        const std::size_t close = name.find(']');
        if (slash != std::string::npos && slash < close) {
            try {
                const boost::uuids::uuid uuid = boost::uuids::string_generator()(name.substr(1, slash - 1));
                const std::string version = name.substr(slash + 1, close - slash - 1);
                PackageTable& t = packageTable();
                std::lock_guard lock(t.mutex);
                for (const ComponentIdentifier& id : t.packages)
                    if (id.getUniqueID() == uuid && versionInName(id.getVersion().toString()) == version) return id;
            } catch (const std::runtime_error&) {
                // not a UUID: no package
            }
        }
    }
    detail::raise("noSuchPackage", {name});
}

} // namespace nameresolution

} // namespace kcos
