// Class, package and property identifiers of the data-array API.
#include "host/tesseldata/Identifiers.hpp"

#include "host/tesseldata/ClassInfo.hpp"
#include "host/tesseldata/SmallObjectPool.hpp"

#include <functional>

namespace foundation::tesseldata {

std::string TesselPackageSpecifier::toString() const { return m_name + "@" + m_version + "/" + m_uuid; }

std::string TesselClassIdentifier::toString() const {
    return m_package ? m_className + " (" + m_package->toString() + ")" : m_className;
}

// classId comes from the identifier's own text or constructor; classInfoId stays empty until
// updateClassInfo attaches one, and both are shared by every copy until that call.
struct TesselPropertyIdentifier::Impl {
    std::optional<TesselClassIdentifier> classId;
    std::string property;
    std::optional<TesselClassIdentifier> classInfoId;
};

namespace {
// Only the property name is hashed, so "Widget.width" and "width" share a hash and the class must
// still be compared in text.
std::size_t hashOfName(const std::string& name) noexcept { return std::hash<std::string>{}(name); }
} // namespace

TesselPropertyIdentifier::TesselPropertyIdentifier(std::string name)
    : m_impl(std::allocate_shared<Impl>(::tessel::data::detail::PoolAllocator<Impl>())) {
    // The last dot splits the text: "Widget." gives class "Widget" and an empty property, and
    // ".width" gives an empty class name, which getClassName treats as no class.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        m_impl->property = std::move(name);
    } else {
        m_impl->classId.emplace(name.substr(0, dot));
        m_impl->property = name.substr(dot + 1);
    }
    m_nameHash = hashOfName(m_impl->property);
}

TesselPropertyIdentifier::TesselPropertyIdentifier(TesselClassIdentifier classIdentifier, std::string propertyName)
    : m_impl(std::allocate_shared<Impl>(::tessel::data::detail::PoolAllocator<Impl>(),
                                        Impl{std::move(classIdentifier), std::move(propertyName), std::nullopt})) {
    m_nameHash = hashOfName(m_impl->property);
}

const std::string& TesselPropertyIdentifier::getPropertyName() const noexcept { return m_impl->property; }

const std::string& TesselPropertyIdentifier::getClassName() const noexcept {
    // A static empty string, so the returned reference outlives the call.
    static const std::string none;
    if (m_impl->classId) return m_impl->classId->getClassName();
    if (m_impl->classInfoId) return m_impl->classInfoId->getClassName();
    return none;
}

const std::optional<TesselClassIdentifier>& TesselPropertyIdentifier::getTesselClassIdentifier() const noexcept {
    return m_impl->classId;
}

const std::optional<TesselClassIdentifier>& TesselPropertyIdentifier::getTesselClassIdentifierFromClassInfo()
    const noexcept {
    return m_impl->classInfoId;
}

void TesselPropertyIdentifier::updateClassInfo(const ClassInfo& classInfo) {
    // Copies share one implementation; the change is this identifier's own.
    if (m_impl.use_count() > 1)
        m_impl = std::allocate_shared<Impl>(::tessel::data::detail::PoolAllocator<Impl>(), *m_impl);
    // Replaces any class info attached before; a class the identifier names itself still wins in
    // getClassName.
    m_impl->classInfoId = classInfo.getClassIdentifier();
}

std::string TesselPropertyIdentifier::toString() const {
    const std::string& cls = getClassName();
    return cls.empty() ? m_impl->property : cls + "." + m_impl->property;
}

// An empty class on either side matches any class, so "width" matches both "Widget.width" and
// "Gadget.width", though those two do not match each other.
bool TesselPropertyIdentifier::matchesText(const TesselPropertyIdentifier& other) const {
    if (m_impl->property != other.m_impl->property) return false;
    const std::string& mine = getClassName();
    const std::string& theirs = other.getClassName();
    return mine.empty() || theirs.empty() || mine == theirs;
}

// Stricter than matches: an empty class equals only an empty class, and only class names are
// compared, not packages; the hash rejects most differing names cheaply.
bool TesselPropertyIdentifier::operator==(const TesselPropertyIdentifier& other) const {
    return m_impl == other.m_impl || (m_nameHash == other.m_nameHash && m_impl->property == other.m_impl->property &&
                                      getClassName() == other.getClassName());
}

} // namespace foundation::tesseldata
