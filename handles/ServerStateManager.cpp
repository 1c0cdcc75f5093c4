// The per-engine table of handed-out handles.
#include "handles/ServerStateManager.hpp"

#include "common/Diagnostics.hpp"
#include "common/ThreadInterface.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "handles/KCOSElementReference.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/kvm/PreShutdownEvent.hpp"
#include "host/kvm/usm.hpp"

#include <typeinfo>
#include <utility>
#include <vector>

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

constexpr int ByID = 0;
constexpr int ByKey = 1;

// What a class-system lookup logs before it raises.
constexpr const char* cosiWrongEngineLog = "COSI lookup: Wrong KVM";
constexpr const char* cosiUnknownLog = "COSI lookup: Handle not in the ObjectID Map: ";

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
    Entries entries;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (isCurrentUnlocked()) m_ledger->beginNewEpoch();
        entries.swap(m_entries);
        m_keyedCount = 0;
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
    auto& byId = m_entries.get<ByID>();
    auto it = byId.find(objectId);
    if (it != byId.end()) it->reference->incrementReferenceCount();
}

void ServerStateManager::releaseUnlocked(std::int64_t objectId) {
    auto& byId = m_entries.get<ByID>();
    auto it = byId.find(objectId);
    if (it == byId.end() || it->reference->decrementReferenceCount() > 0) return;
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Erase from SSM: " << m_ownerKvmID.toString() << "; LocationKey: "
                                                                  << asPointer(it->reference->getLocationKey())
                                                                  << "; ObjID: " << objectId);
    // The key goes with the entry only while the entry holds it: an insert
    // under a used key may have taken it over since.
    if (it->keyed) --m_keyedCount;
    byId.erase(it);
}

void ServerStateManager::addReference(std::int64_t objectId) {
    std::lock_guard lock(m_ledger->mutex());
    addUnlocked(objectId);
}

void ServerStateManager::releaseReference(std::int64_t objectId) {
    std::shared_ptr<HandleElementReference> keepUntilUnlocked;
    {
        std::lock_guard lock(m_ledger->mutex());
        keepUntilUnlocked = findIDUnlocked(objectId);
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
        keepUntilUnlocked = findIDUnlocked(objectId);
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
    keepUntilUnlocked = findIDUnlocked(objectId);
    releaseUnlocked(objectId);
}

void ServerStateManager::resetAllHandleMaps() {
    Entries entries;
    {
        std::lock_guard lock(m_ledger->mutex());
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "Reset all handle maps");
        if (isCurrentUnlocked()) {
            m_ledger->beginNewEpoch();
            m_epoch = m_ledger->epoch();
        }
        entries.swap(m_entries);
        m_keyedCount = 0;
        m_lastObjectID = 0;
    }
}

// ---- registry --------------------------------------------------------------------

std::shared_ptr<HandleElementReference> ServerStateManager::findUnlocked(std::uint64_t locationKey) const {
    // At most one entry under a key is keyed; the others lost the key to it.
    auto [it, end] = m_entries.get<ByKey>().equal_range(locationKey);
    for (; it != end; ++it)
        if (it->keyed) return it->reference;
    return nullptr;
}

std::shared_ptr<HandleElementReference> ServerStateManager::findIDUnlocked(std::int64_t objectId) const {
    const auto& byId = m_entries.get<ByID>();
    auto it = byId.find(objectId);
    return it == byId.end() ? nullptr : it->reference;
}

void ServerStateManager::insertUnlocked(std::shared_ptr<HandleElementReference> reference, std::uint64_t locationKey,
                                        std::int64_t objectId) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << m_ownerKvmID.toString()
                                                                   << "; LocationKey: " << asPointer(locationKey)
                                                                   << "; ObjID: " << objectId);
    // The new entry takes the key over, and the ID: an entry of that ID
    // goes, key and all.
    auto& byId = m_entries.get<ByID>();
    if (auto it = byId.find(objectId); it != byId.end()) {
        if (it->keyed) --m_keyedCount;
        byId.erase(it);
    }
    auto [it, end] = m_entries.get<ByKey>().equal_range(locationKey);
    for (; it != end; ++it)
        if (it->keyed) {
            it->keyed = false;
            --m_keyedCount;
        }
    byId.insert(Entry{objectId, locationKey, std::move(reference)});
    ++m_keyedCount;
}

std::shared_ptr<HandleElementReference> ServerStateManager::findByLocationKey(std::uint64_t locationKey) const {
    std::lock_guard lock(m_ledger->mutex());
    return findUnlocked(locationKey);
}

void ServerStateManager::insertElementReference(std::shared_ptr<HandleElementReference> reference,
                                                std::uint64_t locationKey, std::int64_t objectId) {
    // What the insert replaces goes after the lock is let go.
    std::shared_ptr<HandleElementReference> replaced;
    std::lock_guard lock(m_ledger->mutex());
    replaced = findIDUnlocked(objectId);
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
        if (std::shared_ptr<HandleElementReference> found = findIDUnlocked(objectId)) return found;
    }
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Find Element Reference: Handle not in the ObjectID Map: " << objectId);
    errors::throwInvalidHandleObjectRef();
}

const ServerStateManager::Entry* ServerStateManager::entryUnlocked(const td::HandleObjectRef& reference,
                                                                   Miss& miss) const {
    if (reference.getKVMID() != m_ownerKvmID) {
        miss = Miss::WrongEngine;
        return nullptr;
    }
    const auto* impl = dynamic_cast<const HandleObjectRefImpl*>(reference.impl().get());
    // A reference counted before the maps were last dropped names an ID
    // that may since belong to another object.
    if (isCurrentUnlocked() && (!impl || impl->belongsToEpoch(*m_ledger, m_epoch))) {
        const auto& byId = m_entries.get<ByID>();
        if (auto it = byId.find(reference.getObjectID()); it != byId.end()) return &*it;
    }
    miss = Miss::Unknown;
    return nullptr;
}

void ServerStateManager::raiseMiss(Miss miss, const td::HandleObjectRef& reference, const char* wrongEngineLog,
                                   const char* unknownLog) const {
    if (miss == Miss::WrongEngine)
        MD_LOG_DEBUG(diagnostics::handlesLogger(), wrongEngineLog);
    else
        MD_LOG_DEBUG(diagnostics::handlesLogger(), unknownLog << reference.getObjectID());
    errors::throwInvalidHandleObjectRef();
}

std::shared_ptr<HandleElementReference> ServerStateManager::entryOf(const td::HandleObjectRef& reference,
                                                                    const char* wrongEngineLog,
                                                                    const char* unknownLog) const {
    Miss miss = Miss::None;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (const Entry* entry = entryUnlocked(reference, miss)) return entry->reference;
    }
    raiseMiss(miss, reference, wrongEngineLog, unknownLog);
}

kcos::COSInterfacePtr ServerStateManager::lookupCOSInterface(td::HandleObjectRef reference) const {
    std::shared_ptr<HandleElementReference> entry = entryOf(reference, cosiWrongEngineLog, cosiUnknownLog);
    // An entry of another kind would give an empty element in a class-system array.
    const auto* kcosEntry = dynamic_cast<const KCOSElementReference*>(entry.get());
    if (!kcosEntry) throw td::tessel::InvalidHandleObjectRefTypeException();
    return kcosEntry->object();
}

void ServerStateManager::lookupCOSInterfaces(const td::HandleObjectRef* first, const td::HandleObjectRef* last,
                                             qxArray* output) const {
    Miss miss = Miss::None;
    bool notClassSystem = false;
    const td::HandleObjectRef* at = first;
    // Counted under the lock, so that a release the engine runs meanwhile
    // cannot take an object away; set into the array (which checks classes)
    // after it. Declared first: on a fault they go after the lock, too.
    std::vector<kcos::COSInterfacePtr> objects;
    objects.reserve(static_cast<std::size_t>(last - first));
    {
        std::lock_guard lock(m_ledger->mutex());
        for (; at != last; ++at) {
            const Entry* entry = entryUnlocked(*at, miss);
            if (!entry) break;
            const auto* kcosEntry = dynamic_cast<const KCOSElementReference*>(entry->reference.get());
            if (!kcosEntry) {
                notClassSystem = true;
                break;
            }
            objects.push_back(kcosEntry->object());
        }
    }
    if (miss != Miss::None) raiseMiss(miss, *at, cosiWrongEngineLog, cosiUnknownLog);
    if (notClassSystem) throw td::tessel::InvalidHandleObjectRefTypeException();
    for (std::size_t i = 0; i < objects.size(); ++i) omSetArrayElement(output, i, objects[i]);
}

std::shared_ptr<HandleElementReference> ServerStateManager::resolve(const td::HandleObjectRef& reference) const {
    return entryOf(reference, "Lookup handle: Wrong KVM", "HOR to qxArray: ObjectID not found: ");
}

// ---- inspection ----------------------------------------------------------------------

std::size_t ServerStateManager::objectIDCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_entries.size();
}

std::size_t ServerStateManager::locationKeyCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_keyedCount;
}

std::optional<std::int64_t> ServerStateManager::referenceCount(std::int64_t objectId) const {
    std::lock_guard lock(m_ledger->mutex());
    const std::shared_ptr<HandleElementReference> found = findIDUnlocked(objectId);
    if (!found) return std::nullopt;
    return found->getReferenceCount();
}

// ---- the engine's store ------------------------------------------------------------------

namespace {

// The manager this thread found last, and in which engine: a conversion of
// many handles, and an engine running many count requests, ask the store
// again only after some engine's store has changed. Kept weakly, so that a
// manager the store let go is not kept alive by a thread that used it.
struct LastManager {
    const kvm::KVM* engine = nullptr;
    std::uint64_t generation = 0;
    std::weak_ptr<ServerStateManager> manager;
    ~LastManager() { lastManagerGone = true; }
    static thread_local bool lastManagerGone;
};
thread_local bool LastManager::lastManagerGone = false;

// The current engine's manager, made when `make` says so and there is none.
std::shared_ptr<ServerStateManager> currentManager(bool make) {
    const auto find = [make] {
        // The store makes the manager at most once: one made and then thrown
        // away would, when destroyed, end the epoch of the one that was kept.
        return make ? Store::findOrMakeShared<ServerStateManager>(
                          managerSlotID(), [] { return std::make_shared<ServerStateManager>(); })
                    : Store::findShared<ServerStateManager>(managerSlotID());
    };
    if (LastManager::lastManagerGone) return find(); // late in the thread's exit
    thread_local LastManager last;
    const kvm::KVM* engine = kvm::Factory::peekCurrentLocalKVM();
    // Read before the store is asked: a change after it makes the next
    // call ask again.
    const std::uint64_t generation = Store::generation();
    if (engine && engine == last.engine && generation == last.generation)
        if (std::shared_ptr<ServerStateManager> held = last.manager.lock()) return held;
    std::shared_ptr<ServerStateManager> found = find();
    if (found) {
        last.engine = engine;
        last.generation = generation;
        last.manager = found;
    }
    return found;
}

} // namespace

std::shared_ptr<ServerStateManager> holdServerStateManager() { return currentManager(true); }

std::shared_ptr<ServerStateManager> holdExistingServerStateManager() { return currentManager(false); }

ServerStateManager* getServerStateManager() { return holdServerStateManager().get(); }

ServerStateManager* findServerStateManager() { return holdExistingServerStateManager().get(); }

void eraseState() { Store::erase(managerSlotID(), typeid(ServerStateManager)); }

} // namespace foundation::extdata::matrix_data::handles
