// The per-engine table of handed-out handles: object ID and location key to
// element reference, with the count of references that keep each alive.
#pragma once

#include "handles/HandleElementReference.hpp"
#include "handles/HandleLedger.hpp"
#include "host/kcos/COS.hpp"
#include "host/kvm/EventMgr.hpp"
#include "host/kvm/KVMID.hpp"
#include "host/tesseldata/Handles.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace foundation::extdata::matrix_data::handles {

class ServerStateManager {
public:
    // One entry per object ID, found by its ID or by its location key. The
    // entry is the element reference itself, linked into both tables (no
    // node of their own); the tables hold it alive while it is entered.
    // Hashed: nothing walks the entries in order, and a lookup among a
    // million handles must not chase a tree. An entry whose key a later
    // insert took over keeps its key value but is no longer "keyed": it is
    // found by its ID only.
    class Tables;

    // Made on the engine it belongs to (the calling thread's current engine).
    ServerStateManager();
    ServerStateManager(const ServerStateManager&) = delete;
    ServerStateManager& operator=(const ServerStateManager&) = delete;
    virtual ~ServerStateManager();

    virtual void releaseReference(std::int64_t objectId);
    virtual void addReference(std::int64_t objectId);
    virtual void resetAllHandleMaps();

    // ---- handle registry ------------------------------------------------------
    std::shared_ptr<HandleElementReference> findByLocationKey(std::uint64_t locationKey) const;
    // Enters `reference` under its own object ID and `locationKey`: it takes
    // the key over from the entry that held it, and replaces an entry of the
    // same ID, key and all. A reference entered in another manager raises
    // std::logic_error.
    void insertElementReference(std::shared_ptr<HandleElementReference> reference, std::uint64_t locationKey);
    // Increments lastObjectID and returns it.
    std::int64_t newObjectID();

    // What a conversion hands out: the element reference of the object under
    // `locationKey` (made by `make(newObjectID)` when there is none), with one
    // reference already counted for the caller, and the epoch it was counted
    // in. Find, make, enter and count happen under one lock, so a release
    // that the engine runs meanwhile cannot erase the entry in between.
    // `make` runs under the lock and must not log or call out; `announce(ID)`
    // runs after it, with the lock let go, once a reference was made (a log
    // sink is the host's code, which no lock of ours may wrap).
    struct CountedEntry {
        std::shared_ptr<HandleElementReference> reference;
        std::uint64_t epoch;
    };
    //
    // A manager that another has replaced (eraseState while this conversion
    // held it) enters and counts nothing: the reference it hands out belongs
    // to the replaced maps, as if converted just before they were dropped.
    template <typename Make, typename Announce>
    CountedEntry acquireCounted(std::uint64_t locationKey, Make&& make, Announce&& announce) {
        // Declared before the lock: what goes on the way out goes after it.
        std::shared_ptr<HandleElementReference> reference, replaced;
        std::uint64_t epoch = 0;
        bool made = false;
        bool counted = false;
        {
            std::lock_guard lock(m_ledger->mutex());
            epoch = m_epoch;
            counted = isCurrentUnlocked();
            if (counted) reference = findUnlocked(locationKey);
            if (!reference) {
                reference = make(++m_lastObjectID);
                made = true;
                if (counted) replaced = insertUnlocked(reference, locationKey);
            }
            if (counted) reference->incrementReferenceCount();
        }
        if (made) {
            const std::int64_t objectId = reference->getObjectID();
            try {
                announce(objectId);
                if (counted) logInserted(locationKey, objectId);
            } catch (...) {
                // A sink that throws fails the conversion: the count the
                // caller will never hold goes back.
                if (counted) releaseReferenceInEpoch(objectId, epoch);
                throw;
            }
        }
        return CountedEntry{std::move(reference), epoch};
    }

    // ---- lookups ---------------------------------------------------------------
    // Empty for a reference of another engine; raises invalidHandleObjectRef
    // for an object ID this manager does not hold.
    std::shared_ptr<HandleElementReference> findElementReference(
        const foundation::tesseldata::HandleObjectRef& reference) const;
    // Raises invalidHandleObjectRef for another engine or an unknown ID;
    // InvalidHandleObjectRefTypeException when the entry is no class-system handle.
    kcos::COSInterfacePtr lookupCOSInterface(foundation::tesseldata::HandleObjectRef reference) const;
    // lookupCOSInterface for each reference of [first, last), into element i
    // of `output` (a class-system array of at least that many elements),
    // under one lock; raises as lookupCOSInterface for the first that fails.
    void lookupCOSInterfaces(const foundation::tesseldata::HandleObjectRef* first,
                             const foundation::tesseldata::HandleObjectRef* last, qxArray* output) const;
    // The element reference a live reference names; raises
    // invalidHandleObjectRef for another engine, an unknown ID, or a
    // reference counted before the maps were last dropped.
    std::shared_ptr<HandleElementReference> resolve(const foundation::tesseldata::HandleObjectRef& reference) const;

    // ---- counting ----------------------------------------------------------------
    // A count request that the engine runs: ignored when it was queued before
    // the maps were last dropped.
    void applyCountRequest(std::int64_t objectId, bool add, kvm::RequestID requestId);
    // Adds one count for a reference counted in `epoch`; false (nothing done)
    // when that epoch is over.
    bool addReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch);
    // Gives back a count taken in `epoch`; nothing when that epoch is over.
    void releaseReferenceInEpoch(std::int64_t objectId, std::uint64_t epoch);

    const kvm::KVMID& ownerKvmID() const noexcept { return m_ownerKvmID; }
    const std::shared_ptr<HandleLedger>& ledger() const noexcept { return m_ledger; }

    // ---- inspection ----------------------------------------------------------------
    std::size_t objectIDCount() const;
    std::size_t locationKeyCount() const;
    // The count of an entry, or nothing when the ID is not held.
    std::optional<std::int64_t> referenceCount(std::int64_t objectId) const;

private:
    void onPreShutdown(const msg_svc::eventmgr::BaseEvent& event);
    // Whether the ledger's epoch is still this manager's: false once the maps
    // were dropped for good and another manager took the engine over.
    bool isCurrentUnlocked() const noexcept { return m_epoch == m_ledger->epoch(); }
    std::shared_ptr<HandleElementReference> findUnlocked(std::uint64_t locationKey) const;
    HandleElementReference* findIDUnlocked(std::int64_t objectId) const;
    // Returns the hold of the entry it replaced (null when none), which the
    // caller lets go after the lock.
    std::shared_ptr<HandleElementReference> insertUnlocked(const std::shared_ptr<HandleElementReference>& reference,
                                                           std::uint64_t locationKey);
    void addUnlocked(std::int64_t objectId);
    // Returns the hold of the entry it erased (null when none), which the
    // caller logs (logErased) and lets go after the lock.
    std::shared_ptr<HandleElementReference> releaseUnlocked(std::int64_t objectId);
    // The registry's log records, written with the ledger's mutex let go.
    void logInserted(std::uint64_t locationKey, std::int64_t objectId) const;
    void logErased(const std::shared_ptr<HandleElementReference>& erased, std::int64_t objectId) const;
    // Unlinks `entry` from both tables and hands its hold over.
    std::shared_ptr<HandleElementReference> eraseUnlocked(HandleElementReference& entry);
    // Why a reference names no entry here.
    enum class Miss { None, WrongEngine, Unknown };
    // The entry a live reference names (null, with the reason, when none);
    // under the ledger's mutex.
    const HandleElementReference* entryUnlocked(const foundation::tesseldata::HandleObjectRef& reference,
                                                Miss& miss) const;
    // Logs why, then raises invalidHandleObjectRef.
    [[noreturn]] void raiseMiss(Miss miss, const foundation::tesseldata::HandleObjectRef& reference,
                                const char* wrongEngineLog, const char* unknownLog) const;
    std::shared_ptr<HandleElementReference> entryOf(const foundation::tesseldata::HandleObjectRef& reference,
                                                    const char* wrongEngineLog, const char* unknownLog) const;

    std::int64_t m_lastObjectID = 0;
    kvm::KVMID m_ownerKvmID;
    // Swapped out whole when the maps are dropped, so that the entries go
    // after the lock is let go.
    std::unique_ptr<Tables> m_tables;
    std::shared_ptr<HandleLedger> m_ledger;
    // The epoch of the maps this manager holds now.
    std::uint64_t m_epoch = 0;
    // Last, so that it is closed first: no shutdown handler runs once the
    // maps start to go.
    msg_svc::eventmgr::ScopedConnection m_shutdownConnection;
};

// The current engine's manager, made on first use (not owning: valid while
// the engine keeps it); null once the engine has shut down, when none is
// made any more.
ServerStateManager* getServerStateManager();
// The current engine's manager, or null; makes none.
ServerStateManager* findServerStateManager();
// The same, shared: work that may run while eraseState or a shutdown drops
// the manager keeps it alive until the work is done.
std::shared_ptr<ServerStateManager> holdServerStateManager();
std::shared_ptr<ServerStateManager> holdExistingServerStateManager();
// Destroys the current engine's manager, if any.
void eraseState();

} // namespace foundation::extdata::matrix_data::handles
