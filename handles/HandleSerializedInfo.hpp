// The serialized form of a legacy handle (UDD array taken as bytes, Java
// object, old-style object): the bytes of its native serialized array.
#pragma once

#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/SerializedInfo.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class HandleSerializedInfo final : public foundation::tesseldata::tessel::detail::SerializedInfo {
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
    foundation::tesseldata::Array getData() const override { return m_data; }
    void setData(foundation::tesseldata::Array data) override { m_data = std::move(data); }
    std::int32_t getKind() const override { return 2; }

private:
    foundation::tesseldata::Array m_data;
};

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
