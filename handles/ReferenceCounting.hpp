// Cross-engine reference counting: the two functions engines run to change
// a count, their registration, and slot 3.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Handles.hpp"

namespace foundation::extdata::matrix_data::handles {

// "tessel.data.internal.addHandleObjectRef": one "uint64 scalar" input, the
// object ID; adds one count in the engine that runs it.
class AddHandleObjectRefMI final : public kcos::COSMethodInfo {
public:
    AddHandleObjectRefMI();
    const char* getName() const override { return "addHandleObjectRef"; }
    const char* getDescription() const override { return "Addes a reference to the HandleObjectRef"; }
    kcos::COSMethodSignaturePtr getSignature() const override { return m_signature; }
    void invoke(const kcos::COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                std::vector<OwnedQxArray>& outputs) override;
    bool isHiddenFromListing() const override { return true; }
    bool isInternalFunction() const override { return true; }

private:
    kcos::COSMethodSignaturePtr m_signature;
};

// "tessel.data.internal.releaseHandleObjectRef": the same, releasing.
class ReleaseHandleObjectRefMI final : public kcos::COSMethodInfo {
public:
    ReleaseHandleObjectRefMI();
    const char* getName() const override { return "releaseHandleObjectRef"; }
    const char* getDescription() const override { return "Releases the HandleObjectRef"; }
    kcos::COSMethodSignaturePtr getSignature() const override { return m_signature; }
    void invoke(const kcos::COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                std::vector<OwnedQxArray>& outputs) override;
    bool isHiddenFromListing() const override { return true; }
    bool isInternalFunction() const override { return true; }

private:
    kcos::COSMethodSignaturePtr m_signature;
};

// What KLInitialize_foundation_extdata_matrix_data does: adds both functions
// to the namespace "tessel.data.internal", once per process unless the class
// system keeps its state per engine.
void registerReferenceCountingFunctions();

// Slot 3: queues an add for the reference's object, always.
void addHandleObjectRef(const foundation::tesseldata::HandleObjectRef& reference);

} // namespace foundation::extdata::matrix_data::handles
