// Cross-engine reference counting: the two functions engines run to change
// a count, their registration, and slot 3.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Handles.hpp"

namespace foundation::extdata::matrix_data::handles {

// A count request run by an engine: one "uint64 scalar" input, the object
// ID; changes one count in the engine that runs it. Hidden from listings
// and internal, so only the library's own requests reach it.
class CountRequestMI : public kcos::COSMethodInfo {
public:
    kcos::COSMethodSignaturePtr getSignature() const final { return m_signature; }
    void invoke(const kcos::COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                std::vector<OwnedQxArray>& outputs) final;
    bool isHiddenFromListing() const final { return true; }
    bool isInternalFunction() const final { return true; }

protected:
    // Whether the request adds a count (or releases one).
    enum class Change { Add, Release };
    explicit CountRequestMI(Change change);

private:
    kcos::COSMethodSignaturePtr m_signature;
    Change m_change;
};

// "tessel.data.internal.addHandleObjectRef": adds one count.
class AddHandleObjectRefMI final : public CountRequestMI {
public:
    AddHandleObjectRefMI() : CountRequestMI(Change::Add) {}
    const char* getName() const override { return "addHandleObjectRef"; }
    const char* getDescription() const override { return "Addes a reference to the HandleObjectRef"; }
};

// "tessel.data.internal.releaseHandleObjectRef": releases one count.
class ReleaseHandleObjectRefMI final : public CountRequestMI {
public:
    ReleaseHandleObjectRefMI() : CountRequestMI(Change::Release) {}
    const char* getName() const override { return "releaseHandleObjectRef"; }
    const char* getDescription() const override { return "Releases the HandleObjectRef"; }
};

// What KLInitialize_foundation_extdata_matrix_data does: adds both functions
// to the namespace "tessel.data.internal", once per process unless the class
// system keeps its state per engine.
void registerReferenceCountingFunctions();

// Slot 3: queues an add for the reference's object, always.
void addHandleObjectRef(const foundation::tesseldata::HandleObjectRef& reference);

} // namespace foundation::extdata::matrix_data::handles
