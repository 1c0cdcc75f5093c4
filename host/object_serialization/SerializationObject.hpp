// The abstract content of one object's saved form: what element-wise
// customization methods read and edit, implemented by whoever holds the pairs.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Identifiers.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace object_serialization {

// Which properties an operation counts or visits.
enum PropertyKind : std::uint32_t {
    CLASS_DEFINED_PROPERTIES = 0,
    DYNAMIC_PROPERTIES = 1,
    ALL_PROPERTIES = 2,
};

class SerializationObject;
namespace detail {
kcos::COSInterfacePtr createSerializationContent(kcos::COSInterfacePtr object,
                                                 std::shared_ptr<SerializationObject> content);
} // namespace detail
kcos::COSInterfacePtr savedObjectOf(const qxArray* content);

class SerializationObject {
public:
    SerializationObject() = default;
    SerializationObject(const SerializationObject&) = delete;
    SerializationObject& operator=(const SerializationObject&) = delete;

    // The class whose object the content stands for; error texts and the
    // qualification of property names use it.
    void setClassName(std::string name) { m_className = std::move(name); }
    const std::string& getClassName() const noexcept { return m_className; }
    void setPkgSpecifier(std::optional<foundation::tesseldata::TesselPackageSpecifier> package) {
        m_package = std::move(package);
    }
    const std::optional<foundation::tesseldata::TesselPackageSpecifier>& getPkgSpecifier() const noexcept {
        return m_package;
    }

    // The operations, in the order in which this library calls them.
    virtual void addValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr propertyInfo,
                          const std::string& definingClass) = 0;
    virtual void addDynamicValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr propertyInfo) = 0;
    virtual void addDynamicValue(const std::string& name, OwnedQxArray value) = 0;
    virtual OwnedQxArray getValue(const std::string& name, const std::string& alternateName) = 0;
    virtual void updateValue(const std::string& name, OwnedQxArray value, const std::string& alternateName) = 0;
    virtual void rename(const std::string& oldName, const std::string& newName, const std::string& oldAlternateName,
                        const std::string& newAlternateName) = 0;
    virtual void remove(const std::string& name, const std::string& alternateName) = 0;
    virtual bool hasValue(const std::string& name) = 0;
    virtual std::map<std::string, OwnedQxArray> getPropertyValuesForDisplay() = 0;
    virtual std::size_t getNumberOfProperties(std::uint32_t kind) = 0;
    virtual void forEachPropertyName(const std::function<void(std::size_t, const std::u16string&)>& callback,
                                     std::uint32_t kind) = 0;
    // Writes every pair into the object.
    virtual void applyToObject(kcos::COSInterfacePtr object) = 0;
    virtual ~SerializationObject() = default;

private:
    // The content object around this one is made without a block of its
    // own: it wraps this object, which carries the object being saved.
    friend kcos::COSInterfacePtr detail::createSerializationContent(kcos::COSInterfacePtr object,
                                                                    std::shared_ptr<SerializationObject> content);
    friend kcos::COSInterfacePtr savedObjectOf(const qxArray* content);

    std::string m_className;
    std::optional<foundation::tesseldata::TesselPackageSpecifier> m_package;
    kcos::COSInterfacePtr m_savedObject;
};

} // namespace object_serialization
