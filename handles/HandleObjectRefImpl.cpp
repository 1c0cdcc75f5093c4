// Handle references: construction, counting and giving the count back.
#include "handles/HandleObjectRefImpl.hpp"

#include "common/Diagnostics.hpp"
#include "common/ThreadInterface.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "errors/RuntimeErrors.hpp"
#include "handles/FunctionHandleSerializedInfo.hpp"
#include "handles/HandleRequestNames.hpp"
#include "handles/HandleSerializedInfo.hpp"
#include "handles/KCOSSerializedInfo.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Factories.hpp"

#include <stdexcept>
#include <utility>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

// The names every count request carries, made once and never destroyed: a
// reference may be dropped while statics are torn down. Lasting names, so
// that queuing and running a request write no shared count.
const kvm::FunctionName& addRequestName() {
    static const auto* name = new kvm::FunctionName(kvm::makeLastingFunctionName(addHandleObjectRefName));
    return *name;
}
const kvm::FunctionName& releaseRequestName() {
    static const auto* name = new kvm::FunctionName(kvm::makeLastingFunctionName(releaseHandleObjectRefName));
    return *name;
}

} // namespace

HandleObjectRefImpl::CountPlace currentCountPlace(const kvm::KVMID& kvmId) {
    HandleObjectRefImpl::CountPlace place;
    place.ledger = ledgerOf(kvmId);
    if (place.ledger) {
        std::lock_guard lock(place.ledger->mutex());
        place.epoch = place.ledger->epoch();
    }
    return place;
}

std::optional<HandleObjectRefImpl::CountPlace> claimTransferCountPlace(const kvm::KVMID& kvmId, std::int64_t objectId) {
    HandleObjectRefImpl::CountPlace place;
    place.ledger = ledgerOf(kvmId);
    if (!place.ledger) return std::nullopt;
    std::lock_guard lock(place.ledger->mutex());
    const std::optional<std::uint64_t> epoch = place.ledger->claimTransfer(objectId);
    if (!epoch) return std::nullopt;
    place.epoch = *epoch;
    return place;
}

std::shared_ptr<tdt::SerializedInfo> createSerializedInfoFromData(td::Array data, std::int32_t kind) {
    switch (kind) {
    case 1: return std::make_shared<HandleObjectRefHelpers::FunctionHandleSerializedInfo>(std::move(data));
    case 2: return std::make_shared<HandleObjectRefHelpers::HandleSerializedInfo>(std::move(data));
    case 3: return std::make_shared<HandleObjectRefHelpers::KCOSSerializedInfo>(std::move(data));
    default: throw td::tessel::InvalidHandleObjectRefTypeException();
    }
}

// ---- construction -------------------------------------------------------------------

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId, std::string className)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId), m_className(kcos::internal::makeInterned(className)) {
    logConstruction();
}

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                                         std::shared_ptr<tdt::SerializedInfo> info, std::string className)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId), m_className(kcos::internal::makeInterned(className)) {
    logConstruction();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::HandleObjectRefImpl - serializedInfo: "
                                                   << static_cast<const void*>(info.get()) << "; Count; "
                                                   << (info ? info.use_count() + 1 : 0));
    const bool serialized = static_cast<bool>(info);
    m_holder = makeSerializedInfoHolder<SerializedInfoHolderShared>(std::move(info));
    if (!serialized) addReferenceIfUnserialized(currentCountPlace(kvmId));
}

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                                         std::weak_ptr<tdt::SerializedInfo> info, std::string className)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId), m_className(kcos::internal::makeInterned(className)) {
    logConstruction();
    const std::shared_ptr<tdt::SerializedInfo> held = info.lock();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::HandleObjectRefImpl - WEAK serializedInfo: "
                                                   << static_cast<const void*>(held.get()) << "; Count; "
                                                   << (held ? held.use_count() + 1 : 0));
    m_holder = makeSerializedInfoHolder<SerializedInfoHolderWeak>(std::move(info));
    if (!held) addReferenceIfUnserialized(currentCountPlace(kvmId));
}

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                                         std::weak_ptr<tdt::SerializedInfo> info, kcos::COSInternedBase className,
                                         CloneOf source)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId), m_className(std::move(className)) {
    logConstruction();
    const std::shared_ptr<tdt::SerializedInfo> held = info.lock();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::HandleObjectRefImpl - WEAK serializedInfo: "
                                                   << static_cast<const void*>(held.get()) << "; Count; "
                                                   << (held ? held.use_count() + 1 : 0));
    m_holder = makeSerializedInfoHolder<SerializedInfoHolderWeak>(std::move(info));
    // A clone counts where its original counted, so that the clone of a
    // reference from dropped handle maps stays as stale as its original.
    if (!held) addReferenceIfUnserialized(source.place.ledger ? source.place : currentCountPlace(kvmId));
}

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                                         kcos::COSInternedBase className, CountPlace taken, Holder holder)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId),
      m_className(std::move(className)),
      m_place(std::move(taken)) {
    logConstruction();
    if (holder == Holder::EmptyShared) m_holder.reset(emptySharedHolder());
    m_ownsCount = static_cast<bool>(m_place.ledger);
}

HandleObjectRefImpl::HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                                         kcos::COSInternedBase className, OwnCount)
    : td::standalone::HandleObjectRefImpl(kvmId, objectId), m_className(std::move(className)) {
    logConstruction();
    addReferenceIfUnserialized(currentCountPlace(kvmId));
}

void HandleObjectRefImpl::logConstruction() const {
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::HandleObjectRefImpl; "
                                                   << static_cast<const void*>(this)
                                                   << " OBJECT ID: " << getObjectID());
}

HandleObjectRefImpl::~HandleObjectRefImpl() {
    try {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::~HandleObjectRefImpl; "
                                                       << static_cast<const void*>(this)
                                                       << " OBJECT ID: " << getObjectID());
        const std::shared_ptr<tdt::SerializedInfo> info = serializedInfo();
        MD_LOG_DEBUG(diagnostics::handlesLogger(), "HandleObjectRefImpl::~HandleObjectRefImpl - serializedInfo: "
                                                       << static_cast<const void*>(info.get()) << "; Count; "
                                                       << (info ? info.use_count() + 1 : 0));
        // Only a count this reference took is given back: a reference that
        // never counted (it carried a serialized form when it was made, even
        // one that has expired since) sends nothing.
        if (m_ownsCount) {
            MD_LOG_DEBUG(
                diagnostics::handlesLogger(),
                "HandleObjectRefImpl::~HandleObjectRefImpl - request releaseHandleObjectRef:" << getObjectID());
            sendHandleRequest(m_place, releaseRequestName());
        }
    } catch (...) {
        // Requests are fire-and-forget; a destructor reports nothing.
    }
}

// ---- counting --------------------------------------------------------------------------

void HandleObjectRefImpl::addReferenceIfUnserialized(CountPlace place) {
    m_place = std::move(place);
    if (!m_place.ledger) return; // the engine is gone: nothing to count in
    if (getThreadInterface()->isSignalThread() && m_place.ledger->belongsTo(kvm::Factory::getCurrentLocalKVM())) {
        // Directly only in the engine that owns the handle; a reference of
        // another engine would count in the wrong maps.
        if (const std::shared_ptr<ServerStateManager> manager = holdExistingServerStateManager())
            m_ownsCount = manager->addReferenceInEpoch(getObjectID(), m_place.epoch);
        return;
    }
    m_ownsCount = sendHandleRequest(m_place, addRequestName()) == Sent::Queued;
}

HandleObjectRefImpl::Sent HandleObjectRefImpl::sendHandleRequest(const CountPlace& place,
                                                                 const kvm::FunctionName& functionName,
                                                                 Purpose purpose) const {
    if (!place.ledger) return Sent::EngineGone;
    // The engine the count lives in, not merely one with the same identity.
    // An engine leaves the registry of identities only when it shuts down or
    // goes, so one that lives and has not shut down is still registered; the
    // reference must name that very engine.
    const std::shared_ptr<kvm::KVM> engine = place.ledger->engine();
    if (!engine || engine->isShutDown() || engine->getKVMID() != getKVMID()) return Sent::EngineGone;
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Call feval " << *functionName << " OBJECT ID: " << getObjectID());
    // The one argument stays inside the queued request: no list of its own.
    td::Array argument = td::standalone::ClientArrayFactory().createScalar<std::int64_t>(getObjectID());
    kvm::RequestID requestId;
    {
        std::lock_guard lock(place.ledger->mutex());
        if (place.ledger->epoch() != place.epoch) return Sent::Stale;
        // The request ID is taken under the ledger's mutex, so a change of
        // epoch comes wholly before or wholly after it: wherever the request
        // lands in the queue, the engine tells by its ID whether it belongs
        // to maps that have been dropped since.
        requestId = engine->createRequestID();
        if (purpose == Purpose::Transfer) place.ledger->noteTransfer(getObjectID());
    }
    // Queued with none of our locks held: the engine takes its own, and a
    // reference's destructor that ends up here must never wait on ours.
    const auto withdraw = [&] {
        if (purpose != Purpose::Transfer) return;
        std::lock_guard lock(place.ledger->mutex());
        place.ledger->withdrawTransfer(getObjectID(), place.epoch);
    };
    bool queued;
    try {
        queued = engine->post(functionName, kvm::Arguments{std::move(argument)}, 0,
                              kvm::RunOptions(kvm::WhenToDequeue::WhenIdle), false, requestId);
    } catch (...) {
        withdraw();
        throw;
    }
    // The engine shut down since it was asked above: nothing will count.
    if (!queued) {
        withdraw();
        return Sent::EngineGone;
    }
    return Sent::Queued;
}

void HandleObjectRefImpl::requestAddReference() {
    if (hasSerializedInfo()) return;
    sendHandleRequest(m_place.ledger ? m_place : currentCountPlace(getKVMID()), addRequestName());
}

void HandleObjectRefImpl::sendTransferAdd() const {
    const CountPlace place = m_place.ledger ? m_place : currentCountPlace(getKVMID());
    if (sendHandleRequest(place, addRequestName(), Purpose::Transfer) == Sent::Stale)
        errors::throwInvalidHandleObjectRef();
}

bool HandleObjectRefImpl::belongsToEpoch(const HandleLedger& ledger, std::uint64_t epoch) const noexcept {
    return !m_place.ledger || (m_place.ledger.get() == &ledger && m_place.epoch == epoch);
}

// ---- serialized form ------------------------------------------------------------------------

std::shared_ptr<tdt::SerializedInfo> HandleObjectRefImpl::serializedInfo() const {
    return m_holder ? m_holder->get() : nullptr;
}

bool HandleObjectRefImpl::hasSerializedInfo() const { return m_holder && m_holder->holds(); }

td::Array HandleObjectRefImpl::getSerializedData() const {
    const std::shared_ptr<tdt::SerializedInfo> info = serializedInfo();
    if (!info) errors::throwSerializedInfoNotAvailable();
    return info->getData();
}

std::int32_t HandleObjectRefImpl::getSerializedKind() const {
    const std::shared_ptr<tdt::SerializedInfo> info = serializedInfo();
    if (!info) errors::throwSerializedInfoNotAvailable();
    return info->getKind();
}

void HandleObjectRefImpl::setSerializedData(td::Array data, std::int32_t kind) {
    if (m_holder) {
        if (const std::shared_ptr<tdt::SerializedInfo> info = m_holder->get()) info->setData(std::move(data));
        return;
    }
    m_holder =
        makeSerializedInfoHolder<SerializedInfoHolderShared>(createSerializedInfoFromData(std::move(data), kind));
}

std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> HandleObjectRefImpl::cloneHandle() const {
    std::weak_ptr<tdt::SerializedInfo> info = serializedInfo();
    return create(getKVMID(), getObjectID(), std::move(info), m_className, CloneOf{m_place});
}

} // namespace foundation::extdata::matrix_data::handles
