// The per-engine table of handed-out handles.
#include "handles/ServerStateManager.hpp"

#include "common/Diagnostics.hpp"
#include "common/ThreadInterface.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "handles/KCOSElementReference.hpp"
#include "host/kvm/KVM.hpp"
#include "host/kvm/PreShutdownEvent.hpp"
#include "host/kvm/usm.hpp"

#include <typeinfo>
#include <utility>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

using Store = usm::Detail<usm::scope::Kvm>;

std::size_t managerSlotID() {
    static const std::size_t id = Store::getNextID(typeid(ServerStateManager));
    return id;
}

const void* asPointer(std::uint64_t key) noexcept { return reinterpret_cast<const void*>(key); }

} // namespace

ServerStateManager::ServerStateManager() {
    std::shared_ptr<kvm::KVM> engine = kvm::Factory::getCurrentLocalKVM();
    if (engine) m_ledger = ledgerOf(engine);
    // No engine, or one whose shutdown overtook this manager (its store
    // keeps nothing more, and will not keep this manager either): a ledger
    // of its own, through which nothing is ever sent.
    if (!m_ledger) m_ledger = std::make_shared<HandleLedger>(std::weak_ptr<kvm::KVM>());
    try {
        if (engine) {
            if (msg_svc::eventmgr::EventMgr* events = engine->getEventManager())
                m_shutdownConnection = events->subscribe<klutil::kvmshutdown::PreShutdownEvent>(
                    [this](const msg_svc::eventmgr::BaseEvent& event) { onPreShutdown(event); });
        }
    } catch (...) {
        // Without a subscription the manager still works; it just is not
        // emptied when the engine shuts down.
    }
    m_ownerKvmID = getThreadInterface()->getCurrentKvmId();
    // A new manager starts a new epoch: references counted in a manager
    // that eraseState dropped, and the requests queued for it, stay out of
    // these maps even while some conversion still holds the old manager.
    std::lock_guard lock(m_ledger->mutex());
    m_ledger->beginNewEpoch();
    m_epoch = m_ledger->epoch();
}

ServerStateManager::~ServerStateManager() {
    m_shutdownConnection.disconnect();
    ObjectIDMap objects;
    LocationKeyMap keys;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (isCurrentUnlocked()) m_ledger->beginNewEpoch();
        objects.swap(m_objectIDMap);
        keys.swap(m_locationKeyMap);
    }
    // The element references, and with them the objects, go outside the lock.
}

void ServerStateManager::onPreShutdown(const msg_svc::eventmgr::BaseEvent& event) {
    try {
        if (!event.isKindOf(klutil::kvmshutdown::PreShutdownEvent::TypeName)) throw std::bad_cast();
        resetAllHandleMaps();
    } catch (...) {
        if (std::shared_ptr<kvm::KVM> engine = m_ledger->engine())
            engine->getEventManager()->processExceptionFromEventHandler(std::current_exception());
    }
}

// ---- counting ------------------------------------------------------------------

void ServerStateManager::addUnlocked(std::int64_t objectId) {
    auto it = m_objectIDMap.find(objectId);
    if (it != m_objectIDMap.end()) it->second->incrementReferenceCount();
}

void ServerStateManager::releaseUnlocked(std::int64_t objectId) {
    auto it = m_objectIDMap.find(objectId);
    if (it == m_objectIDMap.end()) return;
    std::shared_ptr<HandleElementReference> reference = it->second;
    if (reference->decrementReferenceCount() > 0) return;
    const std::uint64_t key = reference->getLocationKey();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Erase from SSM: " << m_ownerKvmID.toString() << "; LocationKey: "
                                                                  << asPointer(key) << "; ObjID: " << objectId);
    m_objectIDMap.erase(it);
    // Only this entry's own key: another element reference may have taken
    // the key over since (an insert under a used key replaces it).
    auto byKey = m_locationKeyMap.find(key);
    if (byKey != m_locationKeyMap.end() && byKey->second == reference) m_locationKeyMap.erase(byKey);
}

void ServerStateManager::addReference(std::int64_t objectId) {
    std::lock_guard lock(m_ledger->mutex());
    addUnlocked(objectId);
}

void ServerStateManager::releaseReference(std::int64_t objectId) {
    std::shared_ptr<HandleElementReference> keepUntilUnlocked;
    {
        std::lock_guard lock(m_ledger->mutex());
        auto it = m_objectIDMap.find(objectId);
        if (it != m_objectIDMap.end()) keepUntilUnlocked = it->second;
        releaseUnlocked(objectId);
    }
}

void ServerStateManager::applyCountRequest(std::int64_t objectId, bool add, kvm::RequestID requestId) {
    std::shared_ptr<HandleElementReference> keepUntilUnlocked;
    std::lock_guard lock(m_ledger->mutex());
    if (!isCurrentUnlocked() || m_ledger->isStaleRequest(requestId)) return;
    if (add) {
        addUnlocked(objectId);
    } else {
        auto it = m_objectIDMap.find(objectId);
        if (it != m_objectIDMap.end()) keepUntilUnlocked = it->second;
        releaseUnlocked(objectId);
    }
}

bool ServerStateManager::addReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch) {
    std::lock_guard lock(m_ledger->mutex());
    if (epoch != m_epoch || !isCurrentUnlocked()) return false;
    addUnlocked(objectId);
    return true;
}

void ServerStateManager::releaseReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch) {
    std::shared_ptr<HandleElementReference> keepUntilUnlocked;
    std::lock_guard lock(m_ledger->mutex());
    if (epoch != m_epoch || !isCurrentUnlocked()) return;
    auto it = m_objectIDMap.find(objectId);
    if (it != m_objectIDMap.end()) keepUntilUnlocked = it->second;
    releaseUnlocked(objectId);
}

void ServerStateManager::resetAllHandleMaps() {
    ObjectIDMap objects;
    LocationKeyMap keys;
    {
        std::lock_guard lock(m_ledger->mutex());
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Reset all handle maps");
        if (isCurrentUnlocked()) {
            m_ledger->beginNewEpoch();
            m_epoch = m_ledger->epoch();
        }
        keys.swap(m_locationKeyMap);
        objects.swap(m_objectIDMap);
        m_lastObjectID = 0;
    }
}

// ---- registry --------------------------------------------------------------------

std::shared_ptr<HandleElementReference> ServerStateManager::findUnlocked(std::uint64_t locationKey) const {
    auto it = m_locationKeyMap.find(locationKey);
    return it == m_locationKeyMap.end() ? nullptr : it->second;
}

void ServerStateManager::insertUnlocked(std::shared_ptr<HandleElementReference> reference, std::uint64_t locationKey,
                                        std::int64_t objectId) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << m_ownerKvmID.toString()
                                                                   << "; LocationKey: " << asPointer(locationKey)
                                                                   << "; ObjID: " << objectId);
    m_locationKeyMap.insert_or_assign(locationKey, reference);
    m_objectIDMap.insert_or_assign(objectId, std::move(reference));
}

std::shared_ptr<HandleElementReference> ServerStateManager::findByLocationKey(std::uint64_t locationKey) const {
    std::lock_guard lock(m_ledger->mutex());
    return findUnlocked(locationKey);
}

void ServerStateManager::insertElementReference(std::shared_ptr<HandleElementReference> reference,
                                                std::uint64_t locationKey, std::int64_t objectId) {
    std::shared_ptr<HandleElementReference> replacedKey, replacedID;
    std::lock_guard lock(m_ledger->mutex());
    if (auto it = m_locationKeyMap.find(locationKey); it != m_locationKeyMap.end()) replacedKey = it->second;
    if (auto it = m_objectIDMap.find(objectId); it != m_objectIDMap.end()) replacedID = it->second;
    insertUnlocked(std::move(reference), locationKey, objectId);
}

std::int64_t ServerStateManager::newObjectID() {
    std::lock_guard lock(m_ledger->mutex());
    return ++m_lastObjectID;
}

// ---- lookups ----------------------------------------------------------------------

std::shared_ptr<HandleElementReference> ServerStateManager::findElementReference(
    const td::HandleObjectRef& reference) const {
    if (reference.getKVMID() != m_ownerKvmID) return nullptr;
    const std::int64_t objectId = reference.getObjectID();
    {
        std::lock_guard lock(m_ledger->mutex());
        auto it = m_objectIDMap.find(objectId);
        if (it != m_objectIDMap.end()) return it->second;
    }
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Find Element Reference: Handle not in the ObjectID Map: " << objectId);
    errors::throwInvalidHandleObjectRef();
}

std::shared_ptr<HandleElementReference> ServerStateManager::entryOf(const td::HandleObjectRef& reference,
                                                                    const char* wrongEngineLog,
                                                                    const char* unknownLog) const {
    if (reference.getKVMID() != m_ownerKvmID) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), wrongEngineLog);
        errors::throwInvalidHandleObjectRef();
    }
    const std::int64_t objectId = reference.getObjectID();
    const auto* impl = dynamic_cast<const HandleObjectRefImpl*>(reference.impl().get());
    {
        std::lock_guard lock(m_ledger->mutex());
        // A reference counted before the maps were last dropped names an ID
        // that may since belong to another object.
        const bool current = isCurrentUnlocked() && (!impl || impl->belongsToEpoch(*m_ledger, m_epoch));
        auto it = m_objectIDMap.find(objectId);
        if (current && it != m_objectIDMap.end()) return it->second;
    }
    MD_LOG_DEBUG(diagnostics::handlesLogger(), unknownLog << objectId);
    errors::throwInvalidHandleObjectRef();
}

kcos::COSInterfacePtr ServerStateManager::lookupCOSInterface(td::HandleObjectRef reference) const {
    std::shared_ptr<HandleElementReference> entry =
        entryOf(reference, "COSI lookup: Wrong KVM", "COSI lookup: Handle not in the ObjectID Map: ");
    // An entry of another kind would give an empty element in a class-system array.
    const auto* kcosEntry = dynamic_cast<const KCOSElementReference*>(entry.get());
    if (!kcosEntry) throw td::tessel::InvalidHandleObjectRefTypeException();
    return kcosEntry->object();
}

std::shared_ptr<HandleElementReference> ServerStateManager::resolve(const td::HandleObjectRef& reference) const {
    return entryOf(reference, "Lookup handle: Wrong KVM", "HOR to qxArray: ObjectID not found: ");
}

// ---- inspection ----------------------------------------------------------------------

std::size_t ServerStateManager::objectIDCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_objectIDMap.size();
}

std::size_t ServerStateManager::locationKeyCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_locationKeyMap.size();
}

std::optional<std::int64_t> ServerStateManager::referenceCount(std::int64_t objectId) const {
    std::lock_guard lock(m_ledger->mutex());
    auto it = m_objectIDMap.find(objectId);
    if (it == m_objectIDMap.end()) return std::nullopt;
    return it->second->getReferenceCount();
}

// ---- the engine's store ------------------------------------------------------------------

std::shared_ptr<ServerStateManager> holdServerStateManager() {
    // The store makes the manager at most once: one made and then thrown
    // away would, when destroyed, end the epoch of the one that was kept.
    return Store::findOrMakeShared<ServerStateManager>(managerSlotID(),
                                                       [] { return std::make_shared<ServerStateManager>(); });
}

std::shared_ptr<ServerStateManager> holdExistingServerStateManager() {
    return Store::findShared<ServerStateManager>(managerSlotID());
}

ServerStateManager* getServerStateManager() { return holdServerStateManager().get(); }

ServerStateManager* findServerStateManager() { return holdExistingServerStateManager().get(); }

void eraseState() { Store::erase(managerSlotID(), typeid(ServerStateManager)); }

} // namespace foundation::extdata::matrix_data::handles
