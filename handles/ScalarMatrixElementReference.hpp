// The element reference of a native array that is itself the handle: a
// function handle, a Java or old-style object, a UDD array taken as bytes.
#pragma once

#include "handles/HandleElementReference.hpp"

#include <cstdint>

namespace foundation::extdata::matrix_data::handles {

class ScalarMatrixElementReference final : public HandleElementReference {
public:
    ScalarMatrixElementReference(std::int64_t objectId, OwnedQxArray array, std::uint64_t locationKey) noexcept
        : HandleElementReference(objectId), m_array(std::move(array)), m_locationKey(locationKey) {}

    std::uint64_t getLocationKey() const override { return m_locationKey; }
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> createSerializedInfo(
        foundation::tesseldata::ArrayFactory& arrayFactory,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverFactory,
        foundation::tesseldata::tessel::detail::ObjectIDSet& unused,
        foundation::tesseldata::SerializationContext& context) override;
    // The stored array itself, for a run whose every reference names it.
    OwnedQxArray createQxArray(ServerStateManager& manager, const foundation::tesseldata::Array& references,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last) override;

    const qxArray* array() const noexcept { return m_array.get(); }

private:
    OwnedQxArray m_array;
    std::uint64_t m_locationKey;
};

} // namespace foundation::extdata::matrix_data::handles
