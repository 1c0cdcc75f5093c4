// The data-array API's base of the element references that handle
// registries keep: one underlying handle object under one object ID.
#pragma once

#include "host/tesseldata/Handles.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace foundation::tesseldata::tessel::detail {

class ElementReference {
public:
    explicit ElementReference(std::int64_t objectId) noexcept : m_objectId(objectId) {}
    ElementReference(const ElementReference&) = delete;
    ElementReference& operator=(const ElementReference&) = delete;
    virtual ~ElementReference() = default;

    // What identifies the underlying object, so that one object handed out
    // twice is found again.
    virtual std::uint64_t getLocationKey() const = 0;
    virtual std::string getClassName() const { return {}; }
    virtual std::string getFullyQualifiedClassName() const { return getClassName(); }
    virtual std::shared_ptr<SerializedInfo> createSerializedInfo(::foundation::tesseldata::ArrayFactory& arrayFactory,
                                                                 IServerArrayFactoryImpl* serverFactory,
                                                                 ObjectIDSet& unused,
                                                                 SerializationContext& context) = 0;

    std::int64_t getObjectID() const noexcept { return m_objectId; }

    // How many references keep the object handed out. Plain, not atomic:
    // whoever keeps the registry changes it under its own lock.
    std::int64_t getReferenceCount() const noexcept { return m_count; }
    std::int64_t incrementReferenceCount() noexcept { return ++m_count; }
    std::int64_t decrementReferenceCount() noexcept { return --m_count; }

    // The serialized info of this object in one serialization: the one the
    // map holds for the object ID, or a new one from createSerializedInfo,
    // entered in the map.
    std::shared_ptr<SerializedInfo> createOrFindSerializedInfo(SerializedInfoMap& infos,
                                                               standalone::ClientArrayFactory& clientFactory,
                                                               IServerArrayFactoryImpl* serverFactory,
                                                               ObjectIDSet& serializedObjectIds,
                                                               SerializationContext& context);

private:
    const std::int64_t m_objectId;
    std::int64_t m_count = 0;
};

} // namespace foundation::tesseldata::tessel::detail
