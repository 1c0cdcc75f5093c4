// The object behind every handle reference this library hands out: an
// engine and object ID, the handle's class name, an optional serialized
// form, and the count it holds in the owning engine.
#pragma once

#include "handles/HandleLedger.hpp"
#include "handles/SerializedInfoHolder.hpp"
#include "host/kcos/Interned.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Handles.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace foundation::extdata::matrix_data::handles {

class HandleObjectRefImpl final : public foundation::tesseldata::standalone::HandleObjectRefImpl {
public:
    // Where a reference's count lives: the owning engine's ledger and the
    // epoch of its handle maps that the count belongs to.
    struct CountPlace {
        std::shared_ptr<HandleLedger> ledger;
        std::uint64_t epoch = 0;
    };

    // Names a handle; holds neither a count nor a serialized form.
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId, std::string className);
    // Holds the info (possibly empty); without one, counts one reference in
    // the owning engine.
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                        std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info,
                        std::string className);
    // Points weakly at the info (possibly empty); without one, counts as above.
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                        std::weak_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info,
                        std::string className);
    // Takes over a count that was already taken for it: by a conversion
    // (under the engine's lock; it holds an empty serialized info, as a
    // reference made live does), or by the add that slot 3 sent for a
    // transfer that slot 4 completes (it holds none). Releases it when
    // destroyed.
    enum class Holder { None, EmptyShared };
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId, kcos::COSInternedBase className,
                        CountPlace taken, Holder holder);
    // Holds nothing and counts one reference of its own: a kind-0 rebuild
    // that found no outstanding transfer to take over (a second rebuild of
    // one slot-3 call, or one without slot 3). Giving back a count nobody
    // took would cost a live reference its object.
    struct OwnCount {};
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId, kcos::COSInternedBase className, OwnCount);
    // A clone of a reference that counted at `source.place` (cloneHandle).
    struct CloneOf;
    HandleObjectRefImpl(const kvm::KVMID& kvmId, std::int64_t objectId,
                        std::weak_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info,
                        kcos::COSInternedBase className, CloneOf source);
    ~HandleObjectRefImpl() override;

    // A reference made by one of the constructors, in one block with its
    // shared count: the shared pointer owns it, and nothing holds it by its
    // intrusive count.
    template <typename... Args>
    static std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> create(Args&&... args) {
        return std::make_shared<HandleObjectRefImpl>(std::forward<Args>(args)...);
    }

    std::string getClassName() const override { return m_className.str(); }
    void requestAddReference() override;
    foundation::tesseldata::Array getSerializedData() const override;
    std::int32_t getSerializedKind() const override;
    bool hasSerializedInfo() const override;
    void setSerializedData(foundation::tesseldata::Array data, std::int32_t kind) override;
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> cloneHandle() const override;

    // Slot 3: queues an add for this reference's object whatever it carries.
    // Raises invalidHandleObjectRef when the reference belongs to handle maps
    // that have since been dropped.
    void sendTransferAdd() const;

    // Whether this reference gives a count back when destroyed.
    bool ownsCount() const noexcept { return m_ownsCount; }
    // Whether the reference names an entry of the ledger's given epoch (true
    // when it carries no count place). Read under the ledger's mutex.
    bool belongsToEpoch(const HandleLedger& ledger, std::uint64_t epoch) const noexcept;
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> serializedInfo() const;

    // What sending a count request came to.
    enum class Sent { Queued, EngineGone, Stale };

    struct CloneOf {
        const CountPlace& place;
    };

private:
    void logConstruction() const;
    // Counts one reference at `place`: directly when the calling thread is
    // the signal thread and runs in the owning engine, by request otherwise.
    void addReferenceIfUnserialized(CountPlace place);
    // A transfer's add is also noted in the ledger, for the rebuild that
    // takes it over.
    enum class Purpose { Count, Transfer };
    Sent sendHandleRequest(const CountPlace& place, const kvm::FunctionName& functionName,
                           Purpose purpose = Purpose::Count) const;

    // Interned: the references to one class share its name.
    kcos::COSInternedBase m_className;
    SerializedInfoHolderPtr m_holder;
    CountPlace m_place;
    bool m_ownsCount = false;
};

// The place where a reference to a handle of that engine counts now: its
// ledger and current epoch; no ledger when the engine is gone.
HandleObjectRefImpl::CountPlace currentCountPlace(const kvm::KVMID& kvmId);
// Where the count of the oldest outstanding transfer of that object ID lives
// (slot 3 sent its add; the place is stale when the handle maps have been
// dropped since), which the caller takes over. Nothing when no transfer is
// outstanding or the engine is gone.
std::optional<HandleObjectRefImpl::CountPlace> claimTransferCountPlace(const kvm::KVMID& kvmId,
                                                                       std::int64_t objectId);

// A serialized info rebuilt from stored data of a kind (1, 2 or 3).
std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> createSerializedInfoFromData(
    foundation::tesseldata::Array data, std::int32_t kind);

} // namespace foundation::extdata::matrix_data::handles
