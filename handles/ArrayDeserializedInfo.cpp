// Rebuilding a run of references to a handle that is a whole native array.
#include "handles/ArrayDeserializedInfo.hpp"

#include "errors/Exceptions.hpp"
#include "handles/HandleObjectRefImpl.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

OwnedQxArray rebuildFirstOfRun(tdt::IServerArrayFactoryImpl* factory, const td::HandleObjectRef* first,
                               tdt::DeserializedInfoCache& cache, std::int32_t kind) {
    const tdt::DeserializedInfoKey key{first->getKVMID(), first->getObjectID()};
    std::shared_ptr<ArrayDeserializedInfo> info;
    if (auto found = cache.find(key); found != cache.end()) {
        info = std::dynamic_pointer_cast<ArrayDeserializedInfo>(found->second);
    } else {
        const auto* impl = dynamic_cast<const handles::HandleObjectRefImpl*>(first->impl().get());
        const std::shared_ptr<tdt::SerializedInfo> own = impl ? impl->serializedInfo() : nullptr;
        if (!own || own->getKind() != kind) throw td::tessel::InvalidHandleObjectRefTypeException();
        info = std::dynamic_pointer_cast<ArrayDeserializedInfo>(own->deserialize(factory));
        if (info) cache.emplace(key, info);
    }
    // The same engine and ID rebuilt as another kind of handle.
    if (!info || !info->array()) throw td::tessel::InvalidHandleObjectRefTypeException();
    return do_shared_copy(info->array());
}

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
