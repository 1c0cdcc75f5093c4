// Rebuilding a run of references to a handle that is a whole native array.
#include "handles/ArrayDeserializedInfo.hpp"

#include "errors/Exceptions.hpp"
#include "handles/HandleObjectRefImpl.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

// The serialized info a reference carries, when it is of `kind`.
std::shared_ptr<tdt::SerializedInfo> infoOfKind(const td::HandleObjectRef& reference, std::int32_t kind) {
    const auto* impl = dynamic_cast<const handles::HandleObjectRefImpl*>(reference.impl().get());
    std::shared_ptr<tdt::SerializedInfo> info = impl ? impl->serializedInfo() : nullptr;
    return info && info->getKind() == kind ? info : nullptr;
}

} // namespace

OwnedQxArray rebuildRun(tdt::IServerArrayFactoryImpl* factory, const td::HandleObjectRef* first,
                        const td::HandleObjectRef* last, tdt::DeserializedInfoCache& cache, std::int32_t kind) {
    for (const td::HandleObjectRef* reference = first + 1; reference < last; ++reference)
        if (reference->getKVMID() != first->getKVMID() || reference->getObjectID() != first->getObjectID() ||
            !infoOfKind(*reference, kind))
            throw td::tessel::InvalidHandleObjectRefTypeException();
    const tdt::DeserializedInfoKey key{first->getKVMID(), first->getObjectID()};
    std::shared_ptr<ArrayDeserializedInfo> info;
    if (auto found = cache.find(key); found != cache.end()) {
        info = std::dynamic_pointer_cast<ArrayDeserializedInfo>(found->second);
    } else {
        const std::shared_ptr<tdt::SerializedInfo> own = infoOfKind(*first, kind);
        if (!own) throw td::tessel::InvalidHandleObjectRefTypeException();
        info = std::dynamic_pointer_cast<ArrayDeserializedInfo>(own->deserialize(factory));
        if (info) cache.emplace(key, info);
    }
    // The same engine and ID rebuilt as another kind of handle.
    if (!info || !info->array()) throw td::tessel::InvalidHandleObjectRefTypeException();
    return do_shared_copy(info->array());
}

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
