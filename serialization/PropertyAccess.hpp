// Reading and writing single properties of class-system objects without
// access checks, and copying an object's listed properties into a value
// object while saving.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

#include <cstdint>
#include <string>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

// A property value as a native array of the property's declared type; null
// for an "any" property without a value.
OwnedQxArray convertPropertyValue(const kcos::COSPropInfo& property, kcos::COSValueHandle value);

// The class that defines the property, as the class system names it (may be
// empty).
std::string definingClassNameOf(const td::TesselPropertyIdentifier& identifier);

// The property member; EInvalidKCOSProperty when there is none.
kcos::COSInterface* findPropertyInfo(const kcos::COSInterfacePtr& object, const std::string& className,
                                     const td::TesselPropertyIdentifier& identifier);

td::Array readPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                            const td::TesselPropertyIdentifier& identifier);

// Sets a property whatever its set access. True when the value was not set
// and the failure was tolerated; false when it was set, or when the property
// is missing or cannot be set (constant, dependent).
bool setPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                      const td::TesselPropertyIdentifier& identifier, const qxArray* value,
                      const std::string& dataTypeName, bool isDynamic);

// The number of property visits of CreateClientPropVisitor in progress on
// this thread; nested objects raise it.
std::uint32_t saveRecursionDepth() noexcept;
inline constexpr std::uint32_t saveRecursionLimit = 500;

// How many property identifiers a thread keeps for saving, one per slot.
inline constexpr std::size_t propertyIdentifierSlots = 256;

namespace tessel_array_helpers {

// Copies every listed property of an object into a value object.
class CreateClientPropVisitor : public kcos::COSVisitor<kcos::COSInterface*> {
public:
    CreateClientPropVisitor(td::ValueObject* valueObject, kcos::COSInterfacePtr object,
                            td::tessel::detail::IServerArrayFactoryImpl* factory,
                            td::tessel::detail::ObjectIDSet& passThrough, td::SerializationContext& context)
        : m_valueObject(valueObject),
          m_object(std::move(object)),
          m_factory(factory),
          m_passThrough(&passThrough),
          m_context(&context) {}

    void visit(kcos::COSInterface* member) override;

private:
    td::ValueObject* m_valueObject;
    kcos::COSInterfacePtr m_object;
    td::tessel::detail::IServerArrayFactoryImpl* m_factory;
    td::tessel::detail::ObjectIDSet* m_passThrough;
    td::SerializationContext* m_context;
};

} // namespace tessel_array_helpers

} // namespace foundation::extdata::matrix_data
