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

#include <boost/intrusive/unordered_set.hpp>

#include <stdexcept>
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

// What a class-system lookup logs before it raises.
constexpr const char* cosiWrongEngineLog = "COSI lookup: Wrong KVM";
constexpr const char* cosiUnknownLog = "COSI lookup: Handle not in the ObjectID Map: ";

} // namespace

// The two tables of entered element references. Each is an intrusive hash
// table over links inside the references; the bucket arrays are the only
// memory the tables own, grown to a prime at least twice as large before an
// insert would make a table fuller than one entry a bucket, so that nothing
// is linked before the growth that may fail.
class ServerStateManager::Tables {
public:
    Tables()
        : m_idBuckets(InitialBuckets),
          m_keyBuckets(InitialBuckets),
          m_byId(IdTable::bucket_traits(m_idBuckets.data(), m_idBuckets.size())),
          m_byKey(KeyTable::bucket_traits(m_keyBuckets.data(), m_keyBuckets.size())) {}
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    // Lets every entry go; run outside the lock, since an entry may hold the
    // last count of an object.
    ~Tables() {
        m_byKey.clear();
        m_byId.clear_and_dispose([](HandleElementReference* entry) {
            const std::shared_ptr<HandleElementReference> hold = std::move(entry->m_heldByTables);
        });
    }

    HandleElementReference* findById(std::int64_t objectId) {
        auto it = m_byId.find(objectId);
        return it == m_byId.end() ? nullptr : &*it;
    }
    // The entry that holds `locationKey`; at most one entry under a key is
    // keyed, the others lost the key to it.
    HandleElementReference* findKeyed(std::uint64_t locationKey) {
        HandleElementReference* keyed = nullptr;
        forEachUnderKey(locationKey, [&](HandleElementReference& entry) {
            if (entry.m_keyed) keyed = &entry;
        });
        return keyed;
    }
    // Room for one more entry in each table.
    void reserveOne() {
        grow(m_byId, m_idBuckets);
        grow(m_byKey, m_keyBuckets);
    }
    // Links `entry` (unlinked, its ID not in the table) under `locationKey`;
    // reserveOne() first.
    void link(HandleElementReference& entry, std::uint64_t locationKey) noexcept {
        entry.m_enteredKey = locationKey;
        entry.m_keyed = true;
        m_byKey.insert(entry);
        m_byId.insert(entry);
        ++m_keyedCount;
    }
    void unkey(HandleElementReference& entry) noexcept {
        if (!entry.m_keyed) return;
        entry.m_keyed = false;
        --m_keyedCount;
    }
    void unlink(HandleElementReference& entry) noexcept {
        unkey(entry);
        m_byKey.erase(m_byKey.iterator_to(entry));
        m_byId.erase(m_byId.iterator_to(entry));
    }
    // Every entry under `locationKey` loses it.
    void unkeyAll(std::uint64_t locationKey) noexcept {
        forEachUnderKey(locationKey, [&](HandleElementReference& entry) { unkey(entry); });
    }

    std::size_t size() const noexcept { return m_byId.size(); }
    std::size_t keyedCount() const noexcept { return m_keyedCount; }

private:
    // Object IDs count up from 1 and location keys are addresses of objects
    // made one after another: taken as they are, modulo a prime number of
    // buckets, the entries of a run of conversions sit in neighbouring
    // buckets, and a run of lookups walks the bucket arrays in order instead
    // of missing the cache on every entry.
    struct Identity {
        std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }
        std::size_t operator()(std::int64_t key) const noexcept { return static_cast<std::size_t>(key); }
    };
    struct IdOf {
        using type = std::int64_t;
        std::int64_t operator()(const HandleElementReference& entry) const noexcept { return entry.getObjectID(); }
    };
    struct KeyOf {
        using type = std::uint64_t;
        std::uint64_t operator()(const HandleElementReference& entry) const noexcept { return entry.m_enteredKey; }
    };
    template <HandleElementReference::Link HandleElementReference::*LinkMember, typename KeyOfEntry>
    using Table = boost::intrusive::unordered_multiset<
        HandleElementReference,
        boost::intrusive::member_hook<HandleElementReference, HandleElementReference::Link, LinkMember>,
        boost::intrusive::key_of_value<KeyOfEntry>, boost::intrusive::hash<Identity>,
        boost::intrusive::constant_time_size<true>>;
    // By ID: one entry per ID, which the manager keeps so (an insert under a
    // used ID replaces that entry first).
    using IdTable = Table<&HandleElementReference::m_byIdLink, IdOf>;
    using KeyTable = Table<&HandleElementReference::m_byKeyLink, KeyOf>;
    static constexpr std::size_t InitialBuckets = 53; // a prime, as every later count

    // Walks the key's own bucket. (A table's equal_range would not do: its
    // end is the next entry of any later bucket, found by walking the empty
    // buckets in between, all of them once the table has emptied.)
    template <typename Visit>
    void forEachUnderKey(std::uint64_t locationKey, Visit&& visit) noexcept {
        const auto bucket = m_byKey.bucket(locationKey);
        for (auto it = m_byKey.begin(bucket), end = m_byKey.end(bucket); it != end; ++it)
            if (it->m_enteredKey == locationKey) visit(*it);
    }

    template <typename T>
    static void grow(T& table, std::vector<typename T::bucket_type>& buckets) {
        if (table.size() < buckets.size()) return;
        std::vector<typename T::bucket_type> larger(T::suggested_upper_bucket_count(buckets.size() * 2));
        table.rehash(typename T::bucket_traits(larger.data(), larger.size()));
        buckets.swap(larger);
    }

    std::vector<IdTable::bucket_type> m_idBuckets;
    std::vector<KeyTable::bucket_type> m_keyBuckets;
    IdTable m_byId;
    KeyTable m_byKey;
    std::size_t m_keyedCount = 0;
};

ServerStateManager::ServerStateManager() : m_tables(std::make_unique<Tables>()) {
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
    std::unique_ptr<Tables> tables;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (isCurrentUnlocked()) m_ledger->beginNewEpoch();
        tables.swap(m_tables);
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
    if (HandleElementReference* entry = m_tables->findById(objectId)) entry->incrementReferenceCount();
}

std::shared_ptr<HandleElementReference> ServerStateManager::releaseUnlocked(std::int64_t objectId) {
    HandleElementReference* entry = m_tables->findById(objectId);
    if (!entry || entry->decrementReferenceCount() > 0) return nullptr;
    // The key goes with the entry only while the entry holds it: an insert
    // under a used key may have taken it over since.
    return eraseUnlocked(*entry);
}

std::shared_ptr<HandleElementReference> ServerStateManager::eraseUnlocked(HandleElementReference& entry) {
    m_tables->unlink(entry);
    return std::move(entry.m_heldByTables);
}

void ServerStateManager::addReference(std::int64_t objectId) {
    std::lock_guard lock(m_ledger->mutex());
    addUnlocked(objectId);
}

void ServerStateManager::logErased(const std::shared_ptr<HandleElementReference>& erased, std::int64_t objectId) const {
    if (!erased) return;
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Erase from SSM: " << m_ownerKvmID.toString() << "; LocationKey: "
                                                                  << asPointer(erased->getLocationKey())
                                                                  << "; ObjID: " << objectId);
}

void ServerStateManager::releaseReference(std::int64_t objectId) {
    std::shared_ptr<HandleElementReference> erased;
    {
        std::lock_guard lock(m_ledger->mutex());
        erased = releaseUnlocked(objectId);
    }
    logErased(erased, objectId);
}

void ServerStateManager::applyCountRequest(std::int64_t objectId, bool add, kvm::RequestID requestId) {
    std::shared_ptr<HandleElementReference> erased;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (!isCurrentUnlocked() || m_ledger->isStaleRequest(requestId)) return;
        if (add) {
            addUnlocked(objectId);
        } else {
            erased = releaseUnlocked(objectId);
        }
    }
    logErased(erased, objectId);
}

bool ServerStateManager::addReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch) {
    std::lock_guard lock(m_ledger->mutex());
    if (epoch != m_epoch || !isCurrentUnlocked()) return false;
    addUnlocked(objectId);
    return true;
}

void ServerStateManager::releaseReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch) {
    std::shared_ptr<HandleElementReference> erased;
    {
        std::lock_guard lock(m_ledger->mutex());
        if (epoch != m_epoch || !isCurrentUnlocked()) return;
        erased = releaseUnlocked(objectId);
    }
    logErased(erased, objectId);
}

void ServerStateManager::resetAllHandleMaps() {
    // Made before the lock, so that the lock is never held over a failed
    // allocation; the old tables go after it.
    std::unique_ptr<Tables> tables = std::make_unique<Tables>();
    // Logged before the lock: a log sink is the host's code.
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Reset all handle maps");
    {
        std::lock_guard lock(m_ledger->mutex());
        if (isCurrentUnlocked()) {
            m_ledger->beginNewEpoch();
            m_epoch = m_ledger->epoch();
        }
        tables.swap(m_tables);
        m_lastObjectID = 0;
    }
}

// ---- registry --------------------------------------------------------------------

std::shared_ptr<HandleElementReference> ServerStateManager::findUnlocked(std::uint64_t locationKey) const {
    const HandleElementReference* entry = m_tables->findKeyed(locationKey);
    return entry ? entry->m_heldByTables : nullptr;
}

HandleElementReference* ServerStateManager::findIDUnlocked(std::int64_t objectId) const {
    return m_tables->findById(objectId);
}

std::shared_ptr<HandleElementReference> ServerStateManager::insertUnlocked(
    const std::shared_ptr<HandleElementReference>& reference, std::uint64_t locationKey) {
    const std::int64_t objectId = reference->getObjectID();
    HandleElementReference* const sameId = m_tables->findById(objectId);
    // Linked, but not here under its ID: another manager's entry, which it
    // cannot be at the same time.
    if (reference->m_byIdLink.is_linked() && sameId != reference.get())
        throw std::logic_error("an element reference is entered in one engine's handle maps only");
    // Everything that may fail comes first; from here on nothing does.
    m_tables->reserveOne();
    // The new entry takes the ID over (an entry of that ID goes, key and
    // all, even when it is this very reference entered again), then the key.
    std::shared_ptr<HandleElementReference> replaced;
    if (sameId) replaced = eraseUnlocked(*sameId);
    m_tables->unkeyAll(locationKey);
    reference->m_heldByTables = reference;
    m_tables->link(*reference, locationKey);
    return replaced;
}

std::shared_ptr<HandleElementReference> ServerStateManager::findByLocationKey(std::uint64_t locationKey) const {
    std::lock_guard lock(m_ledger->mutex());
    return findUnlocked(locationKey);
}

void ServerStateManager::logInserted(std::uint64_t locationKey, std::int64_t objectId) const {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << m_ownerKvmID.toString()
                                                                   << "; LocationKey: " << asPointer(locationKey)
                                                                   << "; ObjID: " << objectId);
}

void ServerStateManager::insertElementReference(std::shared_ptr<HandleElementReference> reference,
                                                std::uint64_t locationKey) {
    // What the insert replaces goes after the lock is let go.
    std::shared_ptr<HandleElementReference> replaced;
    {
        std::lock_guard lock(m_ledger->mutex());
        replaced = insertUnlocked(reference, locationKey);
    }
    logInserted(locationKey, reference->getObjectID());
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
        if (const HandleElementReference* found = findIDUnlocked(objectId)) return found->m_heldByTables;
    }
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Find Element Reference: Handle not in the ObjectID Map: " << objectId);
    errors::throwInvalidHandleObjectRef();
}

const HandleElementReference* ServerStateManager::entryUnlocked(const td::HandleObjectRef& reference,
                                                                Miss& miss) const {
    if (reference.getKVMID() != m_ownerKvmID) {
        miss = Miss::WrongEngine;
        return nullptr;
    }
    // The class is final: its exact type tells it, without the walk of a
    // dynamic cast for every reference of a run.
    const ::tessel::data::impl::HandleObjectRefImpl* base = reference.impl().get();
    const auto* impl =
        base && typeid(*base) == typeid(HandleObjectRefImpl) ? static_cast<const HandleObjectRefImpl*>(base) : nullptr;
    // A reference counted before the maps were last dropped names an ID
    // that may since belong to another object.
    if (isCurrentUnlocked() && (!impl || impl->belongsToEpoch(*m_ledger, m_epoch)))
        if (const HandleElementReference* entry = findIDUnlocked(reference.getObjectID())) return entry;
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
        if (const HandleElementReference* entry = entryUnlocked(reference, miss)) return entry->m_heldByTables;
    }
    raiseMiss(miss, reference, wrongEngineLog, unknownLog);
}

kcos::COSInterfacePtr ServerStateManager::lookupCOSInterface(td::HandleObjectRef reference) const {
    std::shared_ptr<HandleElementReference> entry = entryOf(reference, cosiWrongEngineLog, cosiUnknownLog);
    // An entry of another kind would give an empty element in a class-system array.
    const KCOSElementReference* kcosEntry = entry->asClassSystemHandle();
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
            const HandleElementReference* entry = entryUnlocked(*at, miss);
            if (!entry) break;
            const KCOSElementReference* kcosEntry = entry->asClassSystemHandle();
            if (!kcosEntry) {
                notClassSystem = true;
                break;
            }
            objects.push_back(kcosEntry->object());
        }
    }
    if (miss != Miss::None) raiseMiss(miss, *at, cosiWrongEngineLog, cosiUnknownLog);
    if (notClassSystem) throw td::tessel::InvalidHandleObjectRefTypeException();
    // Each count taken above goes over to the array.
    for (std::size_t i = 0; i < objects.size(); ++i) omSetArrayElement(output, i, std::move(objects[i]));
}

std::shared_ptr<HandleElementReference> ServerStateManager::resolve(const td::HandleObjectRef& reference) const {
    return entryOf(reference, "Lookup handle: Wrong KVM", "HOR to qxArray: ObjectID not found: ");
}

// ---- inspection ----------------------------------------------------------------------

std::size_t ServerStateManager::objectIDCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_tables->size();
}

std::size_t ServerStateManager::locationKeyCount() const {
    std::lock_guard lock(m_ledger->mutex());
    return m_tables->keyedCount();
}

std::optional<std::int64_t> ServerStateManager::referenceCount(std::int64_t objectId) const {
    std::lock_guard lock(m_ledger->mutex());
    const HandleElementReference* found = findIDUnlocked(objectId);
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
        return make ? Store::findOrMakeShared<ServerStateManager>(managerSlotID(),
                                                                  [] { return std::make_shared<ServerStateManager>(); })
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
