// Native handle arrays to handle references and back.
#include "handles/HandleConversions.hpp"

#include "common/Diagnostics.hpp"
#include "common/ObjectFunctions.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "handles/KCOSElementReference.hpp"
#include "handles/ScalarMatrixElementReference.hpp"
#include "handles/ServerStateManager.hpp"
#include "handles/UDDElementReference.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/SerializedInfo.hpp"

#include <optional>
#include <string>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

using CountedEntry = ServerStateManager::CountedEntry;

std::uint64_t dataAddressKey(const qxArray* array) { return reinterpret_cast<std::uintptr_t>(qxGetData(array)); }

// A handle registry for createHandleElementReference: `acquire(key, make,
// announce)` gives the element reference stored under the key, or enters the
// one that `make(objectId)` builds under a new object ID. `make` may run under
// a lock of ours, so it only builds; `announce(objectId)` logs what was made,
// with no lock held, before the entry's own "Insert into SSM" record.
//
// The engine's own maps: the entry comes with one count taken for the caller.
struct EngineRegistry {
    ServerStateManager& manager;
    template <typename Make, typename Announce>
    CountedEntry acquire(std::uint64_t key, Make&& make, Announce&& announce) {
        return manager.acquireCounted(key, std::forward<Make>(make), std::forward<Announce>(announce));
    }
};

// The server array factory's registry of one serialization; the object IDs
// still come from the current engine, so that they never meet the IDs of
// live references.
struct SerializationRegistry {
    ServerStateManager& manager;
    tdt::IServerArrayFactoryImpl& factory;
    template <typename Make, typename Announce>
    std::shared_ptr<tdt::ElementReference> acquire(std::uint64_t key, Make&& make, Announce&& announce) {
        if (std::shared_ptr<tdt::ElementReference> found = factory.findElementReference(key)) return found;
        std::shared_ptr<tdt::ElementReference> made = make(manager.newObjectID());
        announce(made->getObjectID());
        factory.insertElementReference(made, key, made->getObjectID());
        return made;
    }
};

template <typename Registry>
auto insertHandleIntoMap(Registry& registry, const qxArray* array, std::uint64_t locationKey) {
    return registry.acquire(
        locationKey,
        [&](std::int64_t objectId) {
            return std::make_shared<ScalarMatrixElementReference>(objectId, do_shared_copy(array), locationKey);
        },
        [&](std::int64_t objectId) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(),
                         "Insert handle into map: " << objectId << ". Size: " << qxGetNumberOfElements(array));
        });
}

template <typename Registry>
auto acquireUDDElementReference(Registry& registry, const qxArray* array, std::size_t index) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create UDD handle reference");
    const auto objectFunctions = getObjectFunctions();
    if (!objectFunctions) errors::throwObjectFunctionsNotAvailable("referenced");
    std::unique_ptr<tdt::LegacyObject> legacy = objectFunctions->getLegacyObject(array, index);
    if (!legacy) throw td::tessel::InvalidHandleObjectRefTypeException();
    const std::uint64_t key = legacy->identity();
    // Found: the legacy object is dropped with `legacy`.
    return registry.acquire(
        key, [&](std::int64_t objectId) { return std::make_shared<UDDElementReference>(objectId, std::move(legacy)); },
        [](std::int64_t objectId) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create UDD handle - insert into map: " << objectId);
        });
}

template <typename Registry>
auto acquireKCOSElementReference(Registry& registry, const qxArray* array, std::size_t index) {
    // Counted only when an element reference keeps it: the caller's array
    // holds it for the conversion.
    const kcos::COSInterfacePtr& element = omArrayElement(array, index);
    const std::uint64_t key = element ? objectLocationKey(element) : emptyElementLocationKey(omGetCOSClassID(array));
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle");
    // Whether the new reference's object was live when it was made, for the
    // record written after it.
    bool active = false;
    return registry.acquire(
        key,
        [&](std::int64_t objectId) {
            const kcos::COSObject* object = kcos::cosiToObject(element.get());
            active = object && !object->isDeleted();
            const kcos::COSInternedBase classID =
                active ? object->getClass()->getInternedName() : omGetCOSClassID(array);
            return std::make_shared<KCOSElementReference>(objectId, element, classID, key);
        },
        [&](std::int64_t objectId) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle - new handle");
            if (active)
                MD_LOG_DEBUG(diagnostics::handlesLogger(),
                             "Create KCOS handle - active handle: " << qxGetClassName(array));
            else
                MD_LOG_DEBUG(diagnostics::handlesLogger(),
                             "Create KCOS handle - destroyed or handle: " << qxGetClassName(array));
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create KCOS handle - insert into map: " << objectId);
        });
}

// The element reference of element `index`, found or entered in the registry.
template <typename Registry>
auto acquireElementReference(Registry& registry, const qxArray* array, std::size_t index, bool serializeUDD) {
    if (!array || qxIsEmpty(array)) throw td::tessel::InvalidHandleObjectRefTypeException();
    if (index >= qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    if (!qxIsA(array, "handle")) {
        const qxClassID classID = qxGetClassID(array);
        if (qxIsA(array, "java") || classID == qxOBJECT_CLASS) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create Java/OOP handle");
            return insertHandleIntoMap(registry, array, dataAddressKey(array));
        }
        if (classID == qxFUNCTION_CLASS) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create function handle");
            return insertHandleIntoMap(registry, array, qxGetFunctionHandle(array));
        }
        throw td::tessel::InvalidHandleObjectRefTypeException();
    }
    if (!omIsKCOS(array)) {
        if (!qxIsA(array, "handle.handle")) throw td::tessel::InvalidHandleObjectRefTypeException();
        if (serializeUDD) {
            MD_LOG_DEBUG(diagnostics::handlesLogger(), "Create serialized UDD handle");
            return insertHandleIntoMap(registry, array, dataAddressKey(array));
        }
        return acquireUDDElementReference(registry, array, index);
    }
    return acquireKCOSElementReference(registry, array, index);
}

// The current engine's manager. A conversion that lost the race with its
// engine's shutdown gets none: a manager made now would never be emptied,
// and the references it handed out could never give their counts back.
std::shared_ptr<ServerStateManager> managerForConversion() {
    std::shared_ptr<ServerStateManager> manager = holdServerStateManager();
    if (!manager) {
        const std::shared_ptr<kvm::KVM> engine = kvm::Factory::getCurrentLocalKVM();
        errors::throwEngineShutDown(engine ? engine->getKVMID().toString() : std::string());
    }
    return manager;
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
    kcos::COSInternedBase className = entry.reference->internedClassName();
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "create handle without serializing: " << objectId << " " << className.view());
    td::HandleObjectRef reference(HandleObjectRefImpl::create(
        manager.ownerKvmID(), objectId, std::move(className),
        HandleObjectRefImpl::CountPlace{manager.ledger(), entry.epoch}, HandleObjectRefImpl::Holder::EmptyShared));
    giveBack.armed = false;
    return reference;
}

} // namespace

td::HandleObjectRef createHandleObjectRef(const qxArray* array, std::size_t index,
                                          tdt::SerializedInfoMap& serializedInfos, bool serialize, bool serializeUDD,
                                          tdt::IServerArrayFactoryImpl* factory,
                                          td::standalone::ClientArrayFactory& clientFactory,
                                          tdt::ObjectIDSet& serializedObjectIds, td::SerializationContext& context) {
    const std::shared_ptr<ServerStateManager> manager = managerForConversion();
    if (!serialize) {
        EngineRegistry registry{*manager};
        return liveReference(*manager, acquireElementReference(registry, array, index, serializeUDD));
    }
    if (!factory) throw td::tessel::InvalidHandleObjectRefTypeException();
    SerializationRegistry registry{*manager, *factory};
    const std::shared_ptr<tdt::ElementReference> entry = acquireElementReference(registry, array, index, serializeUDD);
    std::string className = entry->getFullyQualifiedClassName();
    const std::int64_t objectId = entry->getObjectID();
    const bool firstTime = serializedObjectIds.insert(objectId).second;
    std::shared_ptr<tdt::SerializedInfo> info =
        entry->createOrFindSerializedInfo(serializedInfos, clientFactory, factory, serializedObjectIds, context);
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "serialize handle first time: " << (firstTime ? 1 : 0) << ", OBJECTID: " << objectId
                                                 << "; ClassID: " << className
                                                 << "; SerializedInfoPtr: " << static_cast<const void*>(info.get()));
    // The first reference of a serialization owns the serialized form; every
    // later one only points at it.
    return td::HandleObjectRef(
        firstTime ? HandleObjectRefImpl::create(manager->ownerKvmID(), objectId, std::move(info), std::move(className))
                  : HandleObjectRefImpl::create(manager->ownerKvmID(), objectId,
                                                std::weak_ptr<tdt::SerializedInfo>(info), std::move(className)));
}

OwnedQxArray createQxArrayFromHandleObjectRefs(tdt::IServerArrayFactoryImpl* factory, const td::Array& references,
                                               tdt::DeserializedInfoCache& cache) {
    if (references.getNumberOfElements() == 0) return {};
    if (references.getType() != td::ArrayType::HANDLE_OBJECT_REF)
        throw td::tessel::InvalidHandleObjectRefTypeException();
    const td::TypedArray<td::HandleObjectRef> typed(references);
    const td::HandleObjectRef* const first = typed.begin();
    const td::HandleObjectRef* const last = typed.end();
    for (const td::HandleObjectRef* reference = first; reference != last; ++reference)
        if (!*reference) throw td::tessel::InvalidHandleObjectRefTypeException();

    // The first element decides the way back, so every element must go the
    // same way: a serialized element in a live run would be looked up in
    // maps that never held it, a live one in a serialized run has no form
    // to rebuild from.
    const bool serialized = first->impl()->hasSerializedInfo();
    for (const td::HandleObjectRef* reference = first + 1; reference != last; ++reference)
        if (reference->impl()->hasSerializedInfo() != serialized)
            errors::throwMixedHandleRun(static_cast<std::size_t>(reference - first), !serialized);

    const auto* head = dynamic_cast<const HandleObjectRefImpl*>(first->impl().get());
    if (serialized) {
        if (!head) throw td::tessel::InvalidHandleObjectRefTypeException();
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Deserialize serialized handle: " << head->getObjectID());
        return head->serializedInfo()->createQxArray(factory, references.getDimensions(), first, last, cache);
    }

    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "Lookup handle: " << first->getKVMID().toString() << " " << first->getObjectID());
    const std::shared_ptr<ServerStateManager> manager = managerForConversion();
    if (first->getKVMID() != manager->ownerKvmID()) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(),
                     "HOR: " << static_cast<const void*>(first->impl().get())
                             << " to qxArray: Wrong KVM. This SSM has: " << manager->ownerKvmID().toString());
        errors::throwInvalidHandleObjectRef();
    }
    std::shared_ptr<HandleElementReference> entry = manager->resolve(*first);
    return entry->createQxArray(*manager, references, first, last);
}

std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> createHandleObjectRefFromSerializedData(
    const td::KVMID& kvmId, std::int64_t objectId, td::Array data, std::int32_t kind) {
    HandleObjectRefImpl* impl;
    if (kind == 0) {
        if (std::optional<HandleObjectRefImpl::CountPlace> taken = claimTransferCountPlace(kvmId, objectId))
            impl = new HandleObjectRefImpl(kvmId, objectId, kcos::COSInternedBase(), std::move(*taken),
                                           HandleObjectRefImpl::Holder::None);
        else
            impl = new HandleObjectRefImpl(kvmId, objectId, kcos::COSInternedBase(), HandleObjectRefImpl::OwnCount{});
    } else if (kind >= 1 && kind <= 3) {
        impl = new HandleObjectRefImpl(kvmId, objectId, createSerializedInfoFromData(std::move(data), kind),
                                       std::string());
    } else {
        impl = new HandleObjectRefImpl(kvmId, objectId, std::string());
    }
    return td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(impl);
}

} // namespace foundation::extdata::matrix_data::handles
