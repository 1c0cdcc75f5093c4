// Native handle arrays to handle references and back.
#include "handles/HandleConversions.hpp"

#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "handles/KCOSElementReference.hpp"
#include "handles/ScalarMatrixElementReference.hpp"
#include "handles/ServerStateManager.hpp"
#include "handles/UDDElementReference.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/SerializedInfo.hpp"
#include "service/Diagnostics.hpp"
#include "service/ObjectFunctions.hpp"

#include <string>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

using CountedEntry = ServerStateManager::CountedEntry;

std::uint64_t dataAddressKey(const qxArray* array) { return reinterpret_cast<std::uintptr_t>(qxGetData(array)); }

CountedEntry insertHandleIntoMap(ServerStateManager& manager, const qxArray* array, std::uint64_t locationKey) {
    return manager.acquireCounted(locationKey, [&](std::int64_t objectId) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(),
                     "Insert handle into map: " << objectId << ". Size: " << qxGetNumberOfElements(array));
        return std::make_shared<ScalarMatrixElementReference>(objectId, do_shared_copy(array), locationKey);
    });
}

CountedEntry acquireUDDElementReference(ServerStateManager& manager, const qxArray* array, std::size_t index) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create UDD handle reference");
    const auto objectFunctions = getObjectFunctions();
    if (!objectFunctions) throw td::tessel::UnSuppportedOperationException("UDD handle without the object-functions service");
    std::unique_ptr<tdt::LegacyObject> legacy = objectFunctions->getLegacyObject(array, index);
    if (!legacy) throw td::tessel::InvalidHandleObjectRefTypeException();
    const std::uint64_t key = legacy->identity();
    // Found: the legacy object is dropped with `legacy`.
    return manager.acquireCounted(key, [&](std::int64_t objectId) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create UDD handle - insert into map: " << objectId);
        return std::make_shared<UDDElementReference>(objectId, std::move(legacy));
    });
}

CountedEntry acquireKCOSElementReference(ServerStateManager& manager, const qxArray* array, std::size_t index) {
    kcos::COSInterfacePtr element = omGetArrayElement(array, index);
    const kcos::COSInternedBase arrayClass = omGetCOSClassID(array);
    const std::uint64_t key = element ? objectLocationKey(element) : emptyElementLocationKey(arrayClass);
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle");
    return manager.acquireCounted(key, [&](std::int64_t objectId) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle - new handle");
        const kcos::COSObject* object = kcos::cosiToObject(element.get());
        kcos::COSInternedBase classID;
        if (object && !object->isDeleted()) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle - active handle: " << qxGetClassName(array));
            classID = object->getClass()->getInternedName();
        } else {
            MD_LOG_DEBUG(diagnostics::handlesLogger(),
                         "Create KCOS handle - destroyed or handle: " << qxGetClassName(array));
            classID = arrayClass;
        }
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle - insert into map: " << objectId);
        return std::make_shared<KCOSElementReference>(objectId, element, classID, key);
    });
}

// The element reference of element `index`, counted once for the caller.
CountedEntry acquireLiveElementReference(ServerStateManager& manager, const qxArray* array, std::size_t index,
                                         bool serializeUDD) {
    if (!array || qxIsEmpty(array)) throw td::tessel::InvalidHandleObjectRefTypeException();
    if (index >= qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    if (!qxIsA(array, "handle")) {
        const qxClassID classID = qxGetClassID(array);
        if (qxIsA(array, "java") || classID == qxOBJECT_CLASS) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create Java/OOP handle");
            return insertHandleIntoMap(manager, array, dataAddressKey(array));
        }
        if (classID == qxFUNCTION_CLASS) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create function handle");
            return insertHandleIntoMap(manager, array, qxGetFunctionHandle(array));
        }
        throw td::tessel::InvalidHandleObjectRefTypeException();
    }
    if (!omIsKCOS(array)) {
        if (!qxIsA(array, "handle.handle")) throw td::tessel::InvalidHandleObjectRefTypeException();
        if (serializeUDD) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create serialized UDD handle");
            return insertHandleIntoMap(manager, array, dataAddressKey(array));
        }
        return acquireUDDElementReference(manager, array, index);
    }
    return acquireKCOSElementReference(manager, array, index);
}

td::HandleObjectRef liveReference(ServerStateManager& manager, CountedEntry entry) {
    const std::int64_t objectId = entry.reference->getObjectID();
    // The count is taken; if the reference cannot be made it goes back.
    struct GiveBack {
        ServerStateManager& manager;
        std::int64_t objectId;
        std::uint64_t epoch;
        bool armed = true;
        ~GiveBack() {
            if (armed) manager.releaseReferenceInEpoch(objectId, epoch);
        }
    } giveBack{manager, objectId, entry.epoch};
    std::string className = entry.reference->getFullyQualifiedClassName();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "create handle without serializing: " << objectId << " " << className);
    auto* impl = new HandleObjectRefImpl(manager.ownerKvmID(), objectId, std::move(className),
                                         HandleObjectRefImpl::CountPlace{manager.ledger(), entry.epoch});
    giveBack.armed = false;
    return td::HandleObjectRef(td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(impl));
}

} // namespace

td::HandleObjectRef createHandleObjectRef(const qxArray* array, std::size_t index, tdt::SerializedInfoMap&,
                                          bool serialize, bool serializeUDD, tdt::IServerArrayFactoryImpl*,
                                          td::standalone::ClientArrayFactory&, tdt::ObjectIDSet&,
                                          td::SerializationContext&) {
    ServerStateManager* manager = getServerStateManager();
    // Handles that travel in a serialized form come with that form's work.
    if (serialize) throw td::tessel::UnSuppportedOperationException("createHandleObjectRef with serialize");
    return liveReference(*manager, acquireLiveElementReference(*manager, array, index, serializeUDD));
}

OwnedQxArray createQxArrayFromHandleObjectRefs(tdt::IServerArrayFactoryImpl* factory, const td::Array& references,
                                               tdt::DeserializedInfoCache& cache) {
    if (references.getNumberOfElements() == 0) return {};
    if (references.getType() != td::ArrayType::HANDLE_OBJECT_REF) throw td::tessel::InvalidHandleObjectRefTypeException();
    const td::TypedArray<td::HandleObjectRef> typed(references);
    const td::HandleObjectRef* const first = typed.begin();
    const td::HandleObjectRef* const last = typed.end();
    for (const td::HandleObjectRef* reference = first; reference != last; ++reference)
        if (!*reference) throw td::tessel::InvalidHandleObjectRefTypeException();

    const auto* head = dynamic_cast<const HandleObjectRefImpl*>(first->impl().get());
    if (head && head->hasSerializedInfo()) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Deserialize serialized handle: " << head->getObjectID());
        return head->serializedInfo()->createQxArray(factory, references.getDimensions(), first, last, cache);
    }

    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "Lookup handle: " << first->getKVMID().toString() << " " << first->getObjectID());
    ServerStateManager* manager = getServerStateManager();
    if (first->getKVMID() != manager->ownerKvmID()) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "HOR: " << static_cast<const void*>(first->impl().get())
                                                           << " to qxArray: Wrong KVM. This SSM has: "
                                                           << manager->ownerKvmID().toString());
        errors::throwInvalidHandleObjectRef();
    }
    std::shared_ptr<HandleElementReference> entry = manager->resolve(*first);
    // A live run holds live references only.
    for (const td::HandleObjectRef* reference = first; reference != last; ++reference)
        if (reference->impl()->hasSerializedInfo()) throw td::tessel::InvalidHandleObjectRefTypeException();
    return entry->createQxArray(*manager, references, first, last);
}

std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl>
createHandleObjectRefFromSerializedData(const td::KVMID& kvmId, std::int64_t objectId, td::Array data,
                                        std::int32_t kind) {
    HandleObjectRefImpl* impl;
    if (kind == 0) {
        impl = new HandleObjectRefImpl(kvmId, objectId, std::string(), currentCountPlace(kvmId));
    } else if (kind >= 1 && kind <= 3) {
        impl = new HandleObjectRefImpl(kvmId, objectId, createSerializedInfoFromData(std::move(data), kind),
                                       std::string());
    } else {
        impl = new HandleObjectRefImpl(kvmId, objectId, std::string());
    }
    return td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(impl);
}

} // namespace foundation::extdata::matrix_data::handles
