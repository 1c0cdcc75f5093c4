// The serialized form of a function handle: its saved structure, as a
// data-array value once serialized.
#pragma once

#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/SerializedInfo.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class FunctionHandleSerializedInfo final : public foundation::tesseldata::tessel::detail::SerializedInfo {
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
    foundation::tesseldata::Array getData() const override { return m_data; }
    void setData(foundation::tesseldata::Array data) override { m_data = std::move(data); }
    std::int32_t getKind() const override { return 1; }

private:
    OwnedQxArray m_savedStruct;
    foundation::tesseldata::Array m_data;
};

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
