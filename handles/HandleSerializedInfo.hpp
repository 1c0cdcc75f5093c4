// The serialized form of a legacy handle (UDD array taken as bytes, Java
// object, old-style object): the bytes of its native serialized array.
#pragma once

#include "handles/SerializedInfoOfKind.hpp"
#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class HandleSerializedInfo final : public SerializedInfoOfKind<2> {
public:
    // From a live legacy handle array: prepared by the object-functions
    // service and serialized at once.
    HandleSerializedInfo(const qxArray* handle,
                         foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                         foundation::tesseldata::SerializationContext& context);
    // From stored data.
    explicit HandleSerializedInfo(foundation::tesseldata::Array data);

    // The bytes were stored when the info was made.
    void serialize(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl*,
                   foundation::tesseldata::tessel::detail::ObjectIDSet&,
                   foundation::tesseldata::SerializationContext&) override {}
    std::shared_ptr<foundation::tesseldata::tessel::detail::DeserializedInfo> deserialize(
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    // Raises JavaNotSupportedException for a Java object while the host
    // supports Java only at level 1.
    OwnedQxArray createQxArray(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                               const std::vector<std::size_t>& dims,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last,
                               foundation::tesseldata::tessel::detail::DeserializedInfoCache& cache) override;
};

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
