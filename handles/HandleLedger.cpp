// The per-engine handle ledger and where it is kept.
#include "handles/HandleLedger.hpp"

#include "host/kvm/usm.hpp"

#include <limits>
#include <typeinfo>

namespace foundation::extdata::matrix_data::handles {

namespace {

std::size_t ledgerSlotID() {
    static const std::size_t id = usm::Detail<usm::scope::Kvm>::getNextID(typeid(HandleLedger));
    return id;
}

} // namespace

void HandleLedger::beginNewEpoch() noexcept {
    ++m_epoch;
    // Requests made from here on get larger IDs. Without the engine nothing
    // it queued will run again, so every request is stale.
    if (auto engine = m_engine.lock())
        m_boundary = engine->createRequestID();
    else
        m_boundary = std::numeric_limits<kvm::RequestID>::max();
    // The counts these transfers would take over went with the maps.
    for (auto& [objectId, transfers] : m_transfers) {
        transfers.ofEndedEpochs += transfers.ofThisEpoch;
        transfers.ofThisEpoch = 0;
    }
}

void HandleLedger::noteTransfer(std::int64_t objectId) { ++m_transfers[objectId].ofThisEpoch; }

void HandleLedger::withdrawTransfer(std::int64_t objectId, std::uint64_t epoch) {
    auto it = m_transfers.find(objectId);
    if (it == m_transfers.end()) return;
    std::uint64_t& tally = epoch == m_epoch ? it->second.ofThisEpoch : it->second.ofEndedEpochs;
    if (tally > 0) --tally;
    if (it->second.ofEndedEpochs == 0 && it->second.ofThisEpoch == 0) m_transfers.erase(it);
}

std::optional<std::uint64_t> HandleLedger::claimTransfer(std::int64_t objectId) {
    auto it = m_transfers.find(objectId);
    if (it == m_transfers.end()) return std::nullopt;
    Transfers& transfers = it->second;
    // Every transfer of an ended epoch was sent before any of this one.
    std::uint64_t epoch;
    if (transfers.ofEndedEpochs > 0) {
        --transfers.ofEndedEpochs;
        epoch = EndedEpoch;
    } else {
        --transfers.ofThisEpoch;
        epoch = m_epoch;
    }
    if (transfers.ofEndedEpochs == 0 && transfers.ofThisEpoch == 0) m_transfers.erase(it);
    return epoch;
}

bool HandleLedger::belongsTo(const std::shared_ptr<kvm::KVM>& engine) const noexcept {
    return engine && !m_engine.owner_before(engine) && !engine.owner_before(m_engine);
}

std::shared_ptr<HandleLedger> ledgerOf(const std::shared_ptr<kvm::KVM>& engine) {
    if (!engine) return nullptr;
    // The store answers for the current engine; the lookup may come from any
    // thread on behalf of the engine that owns a handle.
    kvm::ScopedCurrentKVM current(engine);
    return usm::Detail<usm::scope::Kvm>::findOrMakeShared<HandleLedger>(
        ledgerSlotID(), [&] { return std::make_shared<HandleLedger>(engine); });
}

std::shared_ptr<HandleLedger> ledgerOf(const kvm::KVMID& id) {
    const auto found = kvm::getKvmPtrFromGuidMap(id.uuid());
    return found ? ledgerOf(found->lock()) : nullptr;
}

} // namespace foundation::extdata::matrix_data::handles
