// The element reference of one legacy UDD object, kept by the legacy object
// that the object-functions service returned for it.
#pragma once

#include "handles/HandleElementReference.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <memory>

namespace foundation::extdata::matrix_data::handles {

// One element reference per legacy UDD object. It owns that object alone through a unique_ptr.
class UDDElementReference final : public HandleElementReference {
public:
    // Takes over the legacy object, which must not be null: each other member dereferences it
    // without a check.
    UDDElementReference(std::int64_t objectId,
                        std::unique_ptr<foundation::tesseldata::tessel::detail::LegacyObject> legacyObject) noexcept
        : HandleElementReference(objectId), m_legacyObject(std::move(legacyObject)) {}

    // The location key is the legacy object's identity. The manager's location-key table therefore
    // maps the same object back to this entry.
    std::uint64_t getLocationKey() const override { return m_legacyObject->identity(); }
    // UDD objects have no serialized form: UDDNotSupported.
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> createSerializedInfo(
        foundation::tesseldata::ArrayFactory& arrayFactory,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverFactory,
        foundation::tesseldata::tessel::detail::ObjectIDSet& unused,
        foundation::tesseldata::SerializationContext& context) override;
    // Fills the opaque array from each reference's own UDD entry. Any reference that is not a UDD
    // object of this engine raises.
    OwnedQxArray createQxArray(ServerStateManager& manager, const foundation::tesseldata::Array& references,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last) override;

    // The returned reference lives as long as this element reference does.
    const foundation::tesseldata::tessel::detail::LegacyObject& legacyObject() const noexcept {
        return *m_legacyObject;
    }

private:
    // Set only by the constructor and never reset, so every access through it stays valid for the
    // object's lifetime.
    std::unique_ptr<foundation::tesseldata::tessel::detail::LegacyObject> m_legacyObject;
};

} // namespace foundation::extdata::matrix_data::handles
