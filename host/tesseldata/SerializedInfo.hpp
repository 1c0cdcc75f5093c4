// The serialized form of one handle, and the live handle rebuilt from it, as
// the data-array API sees them.
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Handles.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace foundation::tesseldata::tessel::detail {

class DeserializedInfo {
public:
    virtual ~DeserializedInfo() = default;
    // Completes the rebuilt handle once every handle of the value exists.
    virtual void finalize(IServerArrayFactoryImpl* factory) = 0;
};

class SerializedInfo {
public:
    virtual ~SerializedInfo() = default;
    // Turns the pending native form into the stored data.
    virtual void serialize(IServerArrayFactoryImpl* factory, ObjectIDSet& passThrough,
                           SerializationContext& context) = 0;
    virtual std::shared_ptr<DeserializedInfo> deserialize(IServerArrayFactoryImpl* factory) = 0;
    // The native array for a run of references that share this info's kind.
    virtual OwnedQxArray createQxArray(IServerArrayFactoryImpl* factory, const std::vector<std::size_t>& dims,
                                       const HandleObjectRef* first, const HandleObjectRef* last,
                                       DeserializedInfoCache& cache) = 0;
    virtual Array getData() const = 0;
    virtual void setData(Array data) = 0;
    // 1 function handle, 2 legacy handle, 3 class-system handle.
    virtual std::int32_t getKind() const = 0;
};

} // namespace foundation::tesseldata::tessel::detail
