// Cross-engine reference counting.
#include "handles/ReferenceCounting.hpp"

#include "errors/Exceptions.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "handles/HandleRequestNames.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"

#include <boost/thread/once.hpp>

#include <limits>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;

namespace {

// One for both functions and the life of the process: every engine asks for
// it with every count request it runs.
const kcos::COSMethodSignaturePtr& objectIdSignature() {
    static const kcos::COSMethodSignaturePtr signature =
        kcos::COSMethodSignature::createLastingMethodSignature({kcos::internal::makeInterned("uint64 scalar")});
    return signature;
}

// Runs one count request. The engine has converted the argument to the
// declared type; anything else (a direct call with other arguments) is
// refused before it can touch a count.
void runCountRequest(const std::vector<const qxArray*>& inputs, bool add) {
    if (inputs.size() != 1 || !inputs[0] || qxGetClassID(inputs[0]) != qxUINT64_CLASS || qxIsComplex(inputs[0]) ||
        qxGetNumberOfElements(inputs[0]) != 1)
        throw td::tessel::InvalidHandleObjectRefTypeException();
    const std::uint64_t value = *static_cast<const std::uint64_t*>(qxGetData(inputs[0]));
    // Object IDs are signed; a larger value names no handle.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
    if (!kvm::Factory::peekCurrentLocalKVM()) return;
    const std::shared_ptr<ServerStateManager> manager = holdExistingServerStateManager();
    if (!manager) return;
    manager->applyCountRequest(static_cast<std::int64_t>(value), add, kvm::KVM::runningRequestID());
}

void registerFunctions() {
    kcos::COSNamespace* internal =
        omGetInnerNamespace(omGetInnerNamespace(omGetNamespace("tessel"), "data"), "internal");
    internal->addMethod(new ReleaseHandleObjectRefMI(), 0, 2);
    internal->addMethod(new AddHandleObjectRefMI(), 0, 2);
}

boost::once_flag registrationOnce = BOOST_ONCE_INIT;

} // namespace

CountRequestMI::CountRequestMI(Change change) : m_signature(objectIdSignature()), m_change(change) {}

void CountRequestMI::invoke(const kcos::COSClient&, const std::vector<const qxArray*>& inputs, int,
                            std::vector<OwnedQxArray>&) {
    runCountRequest(inputs, m_change == Change::Add);
}

void registerReferenceCountingFunctions() {
    if (omGetKcosUsingUSM()) {
        registerFunctions();
        return;
    }
    boost::call_once(registrationOnce, &registerFunctions);
}

void addHandleObjectRef(const td::HandleObjectRef& reference) {
    const auto* impl = dynamic_cast<const HandleObjectRefImpl*>(reference.impl().get());
    if (!impl) throw td::tessel::InvalidHandleObjectRefTypeException();
    impl->sendTransferAdd();
}

} // namespace foundation::extdata::matrix_data::handles
