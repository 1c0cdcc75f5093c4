// The per-engine lock and epoch under which handle counts change.
#pragma once

#include "host/kvm/KVM.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace foundation::extdata::matrix_data::handles {

// One per engine, kept in the engine's store beside its server state manager
// (not inside it) so that it outlives eraseState. The manager's maps and the
// counts in them change only under its mutex, and every count request sent
// to the engine takes its request ID under it. Nothing that may call into
// an engine, a class or a caller runs under it: the only engine member used
// under it is KVM::createRequestID, a counter that takes no lock; requests
// are queued, and element references destroyed, after it is let go.
//
// The epoch changes whenever the engine's handle maps are dropped (shutdown
// reset, eraseState, destruction of the manager). Object IDs start again at
// 1 after that, so a count that belongs to an older epoch must never reach
// the new maps: a reference counted in an older epoch sends nothing, and a
// request queued before the change is ignored when the engine runs it (its
// request ID is below the boundary taken at the change; request IDs grow
// across the process and are taken under this mutex).
class HandleLedger {
public:
    explicit HandleLedger(std::weak_ptr<kvm::KVM> engine) noexcept : m_engine(std::move(engine)) {}
    HandleLedger(const HandleLedger&) = delete;
    HandleLedger& operator=(const HandleLedger&) = delete;

    std::mutex& mutex() noexcept { return m_mutex; }

    // The rest is read and changed under mutex().
    std::uint64_t epoch() const noexcept { return m_epoch; }
    // Whether a request that the engine runs was queued before the last
    // epoch change. Work that is not a queued request (ID 0) is never stale.
    bool isStaleRequest(kvm::RequestID id) const noexcept { return id != 0 && id < m_boundary; }
    void beginNewEpoch() noexcept;

    // Transfers (slot 3 sends an add, the kind-0 rebuild of slot 4 takes it
    // over). The stored form names the object ID alone, and IDs start again
    // with each epoch, so the ledger keeps whether each transfer's add was
    // taken in this epoch or in one that is over: a rebuild then takes over
    // the count where it was taken, and is stale, like any reference of an
    // ended epoch, when the maps were dropped in between. Rebuilds arrive in
    // the order their transfers were sent, so they are matched oldest first.
    //
    // Per object ID the ledger keeps two tallies, not one record per call.
    // When the maps are dropped, the counts the transfers of this epoch would
    // take over go with them; only their tally stays (added to the ended
    // ones), so that their late rebuilds are still refused instead of naming
    // the object that holds their ID now.
    static constexpr std::uint64_t EndedEpoch = 0; // no epoch is ever 0

    // A transfer's add taken in the current epoch.
    void noteTransfer(std::int64_t objectId);
    // Takes back a transfer noted in `epoch` whose add could not be queued.
    void withdrawTransfer(std::int64_t objectId, std::uint64_t epoch);
    // The epoch of the oldest outstanding transfer of that ID, which the
    // caller takes over (EndedEpoch when its maps were dropped since);
    // nothing when none is outstanding.
    std::optional<std::uint64_t> claimTransfer(std::int64_t objectId);

    // How many records the outstanding transfers take (one per object ID).
    std::size_t transferRecordCount() const noexcept { return m_transfers.size(); }

    // The engine, while it lives.
    std::shared_ptr<kvm::KVM> engine() const noexcept { return m_engine.lock(); }
    bool belongsTo(const std::shared_ptr<kvm::KVM>& engine) const noexcept;

private:
    std::mutex m_mutex;
    const std::weak_ptr<kvm::KVM> m_engine;
    std::uint64_t m_epoch = 1;
    kvm::RequestID m_boundary = 0;
    // Outstanding transfers per object ID; an entry goes when both are 0.
    struct Transfers {
        std::uint64_t ofEndedEpochs = 0;
        std::uint64_t ofThisEpoch = 0;
    };
    std::unordered_map<std::int64_t, Transfers> m_transfers;
};

// The ledger of an engine, made on first use; null for no engine.
std::shared_ptr<HandleLedger> ledgerOf(const std::shared_ptr<kvm::KVM>& engine);
// The ledger of the live engine with that identity, or null.
std::shared_ptr<HandleLedger> ledgerOf(const kvm::KVMID& id);

} // namespace foundation::extdata::matrix_data::handles
