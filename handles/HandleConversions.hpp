// Native handle arrays to handle references and back (slots 23 and 2), and
// references rebuilt from their parts (slot 4).
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/Handles.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace foundation::extdata::matrix_data::handles {

foundation::tesseldata::HandleObjectRef createHandleObjectRef(
    const qxArray* array, std::size_t index, foundation::tesseldata::tessel::detail::SerializedInfoMap& serializedInfos,
    bool serialize, bool serializeUDD, foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
    foundation::tesseldata::standalone::ClientArrayFactory& clientFactory,
    foundation::tesseldata::tessel::detail::ObjectIDSet& serializedObjectIds,
    foundation::tesseldata::SerializationContext& context);

OwnedQxArray createQxArrayFromHandleObjectRefs(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                                               const foundation::tesseldata::Array& references,
                                               foundation::tesseldata::tessel::detail::DeserializedInfoCache& cache);

// Kind 0 is the receiving end of a transfer that slot 3 started: the new
// reference owns the count that slot 3 took. Kinds 1 to 3 carry a
// serialized form; any other kind gives a reference that only names the
// handle.
std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> createHandleObjectRefFromSerializedData(
    const foundation::tesseldata::KVMID& kvmId, std::int64_t objectId, foundation::tesseldata::Array data,
    std::int32_t kind);

} // namespace foundation::extdata::matrix_data::handles
