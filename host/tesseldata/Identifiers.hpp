// Names of classes, packages and properties as the data-array API sees them.
#pragma once

#include "host/tesseldata/RefCounted.hpp"

#include <memory>
#include <optional>
#include <string>

namespace foundation::tesseldata {

class ClassInfo;

class TesselPackageSpecifier {
public:
    TesselPackageSpecifier(std::string name, std::string version, std::string uuid)
        : m_name(std::move(name)), m_version(std::move(version)), m_uuid(std::move(uuid)) {}

    const std::string& getName() const noexcept { return m_name; }
    const std::string& getVersion() const noexcept { return m_version; }
    const std::string& getUUID() const noexcept { return m_uuid; }
    // "<name>@<version>/<uuid>"
    std::string toString() const;
    bool operator==(const TesselPackageSpecifier&) const = default;

private:
    std::string m_name;
    std::string m_version;
    std::string m_uuid;
};

class TesselClassIdentifier {
public:
    TesselClassIdentifier() = default;
    explicit TesselClassIdentifier(std::string className) : m_className(std::move(className)) {}
    TesselClassIdentifier(std::string className, TesselPackageSpecifier package)
        : m_className(std::move(className)), m_package(std::move(package)) {}

    const std::string& getClassName() const noexcept { return m_className; }
    const std::optional<TesselPackageSpecifier>& getPackageSpecifier() const noexcept { return m_package; }
    // The class name, then " (" and the package text and ")" when there is one.
    std::string toString() const;
    bool operator==(const TesselClassIdentifier&) const = default;

private:
    std::string m_className;
    std::optional<TesselPackageSpecifier> m_package;
};

// A property, optionally qualified by the class that defines it. Made from
// a single text, the part before the last "." names the class
// ("pkg.Widget.width"); a text without "." names the property alone.
// Copies share one implementation.
class TesselPropertyIdentifier {
public:
    TesselPropertyIdentifier(std::string name);
    TesselPropertyIdentifier(const char* name) : TesselPropertyIdentifier(std::string(name ? name : "")) {}
    TesselPropertyIdentifier(TesselClassIdentifier classIdentifier, std::string propertyName);

    const std::string& getPropertyName() const noexcept;
    // The class name: the identifier's own class, else the attached class
    // info's class, else empty.
    const std::string& getClassName() const noexcept;
    const std::optional<TesselClassIdentifier>& getTesselClassIdentifier() const noexcept;
    const std::optional<TesselClassIdentifier>& getTesselClassIdentifierFromClassInfo() const noexcept;
    // Attaches a class info; the identifier's other parts stay.
    void updateClassInfo(const ClassInfo& classInfo);
    // "<class>.<property>", or the property name alone without a class.
    std::string toString() const;
    // The property's name as shown outside (without the class).
    std::string getExternalPropertyName() const { return getPropertyName(); }

    // Equal when the property names are equal and, where both name a class,
    // the classes are equal too.
    bool matches(const TesselPropertyIdentifier& other) const {
        // Lookups among an object's properties meet mostly other names:
        // the name's hash settles those without reading either text.
        if (m_impl == other.m_impl) return true;
        return m_nameHash == other.m_nameHash && matchesText(other);
    }
    bool operator==(const TesselPropertyIdentifier& other) const;
    const void* implAddress() const noexcept { return m_impl.get(); }

private:
    bool matchesText(const TesselPropertyIdentifier& other) const;

    struct Impl;
    std::shared_ptr<Impl> m_impl;
    // Of the property name, which never changes once made.
    std::size_t m_nameHash = 0;
};

} // namespace foundation::tesseldata
