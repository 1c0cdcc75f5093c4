// The element-reference base of the data-array API.
#include "host/tesseldata/ElementReference.hpp"

#include "host/tesseldata/Factories.hpp"

namespace foundation::tesseldata::tessel::detail {

std::shared_ptr<SerializedInfo> ElementReference::createOrFindSerializedInfo(
    SerializedInfoMap& infos, standalone::ClientArrayFactory& clientFactory, IServerArrayFactoryImpl* serverFactory,
    ObjectIDSet& serializedObjectIds, SerializationContext& context) {
    // An entry whose pointer is null counts as missing. createSerializedInfo then runs, and
    // insert_or_assign replaces that entry, so each object ID maps to one non-null info per map.
    auto found = infos.find(m_objectId);
    if (found != infos.end() && found->second) return found->second;
    std::shared_ptr<SerializedInfo> info =
        createSerializedInfo(clientFactory, serverFactory, serializedObjectIds, context);
    infos.insert_or_assign(m_objectId, info);
    return info;
}

} // namespace foundation::tesseldata::tessel::detail
