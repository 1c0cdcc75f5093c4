// The serialized form of a function handle: its saved structure, as a
// data-array value once serialized.
#pragma once

#include "handles/SerializedInfoOfKind.hpp"
#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class FunctionHandleSerializedInfo final : public SerializedInfoOfKind<1> {
public:
    // From a live function handle: the saved structure waits for serialize.
    explicit FunctionHandleSerializedInfo(const qxArray* functionHandle);
    // From stored data.
    explicit FunctionHandleSerializedInfo(foundation::tesseldata::Array data);
    ~FunctionHandleSerializedInfo() override;

    void serialize(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                   foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
                   foundation::tesseldata::SerializationContext& context) override;
    std::shared_ptr<foundation::tesseldata::tessel::detail::DeserializedInfo> deserialize(
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    OwnedQxArray createQxArray(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                               const std::vector<std::size_t>& dims,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last,
                               foundation::tesseldata::tessel::detail::DeserializedInfoCache& cache) override;

private:
    OwnedQxArray m_savedStruct;
};

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
