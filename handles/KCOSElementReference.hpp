// The element reference of one class-system handle (or of an empty element
// of a class-system handle array).
#pragma once

#include "handles/HandleElementReference.hpp"
#include "host/kcos/COS.hpp"

#include <cstdint>
#include <string>

namespace foundation::extdata::matrix_data::handles {

class KCOSElementReference final : public HandleElementReference {
public:
    // `classID` is the object's own class for a live object, the array's
    // class for an empty or deleted element.
    KCOSElementReference(std::int64_t objectId, kcos::COSInterfacePtr object, kcos::COSInternedBase classID,
                         std::uint64_t locationKey);

    std::uint64_t getLocationKey() const override { return m_locationKey; }
    std::string getClassName() const override { return m_className.str(); }
    std::string getFullyQualifiedClassName() const override;
    kcos::COSInternedBase internedClassName() const override;
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> createSerializedInfo(
        foundation::tesseldata::ArrayFactory& arrayFactory,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverFactory,
        foundation::tesseldata::tessel::detail::ObjectIDSet& unused,
        foundation::tesseldata::SerializationContext& context) override;
    OwnedQxArray createQxArray(ServerStateManager& manager, const foundation::tesseldata::Array& references,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last) override;

    const KCOSElementReference* asClassSystemHandle() const noexcept override { return this; }

    const kcos::COSInterfacePtr& object() const noexcept { return m_object; }
    const kcos::COSInternedBase& classID() const noexcept { return m_classID; }

private:
    kcos::COSInterfacePtr m_object;
    kcos::COSInternedBase m_classID;
    std::uint64_t m_locationKey;
    // The live object's own class (empty for an empty element).
    kcos::COSInternedBase m_className;
};

// The location key of an object: its address.
std::uint64_t objectLocationKey(const kcos::COSInterfacePtr& object) noexcept;
// The location key of the empty elements of one class: odd, so it never
// meets an object's address, and distinct per class, so that empty elements
// of different classes keep their classes.
std::uint64_t emptyElementLocationKey(const kcos::COSInternedBase& classID) noexcept;

} // namespace foundation::extdata::matrix_data::handles
