// The thread interface: engine identity, signal thread, string-array test.
#include "common/ThreadInterface.hpp"

#include "errors/RuntimeErrors.hpp"
#include "host/kvm/KVM.hpp"
#include "host/kvm/SignalThread.hpp"
#include "host/strings/StringLibrary.hpp"

#include <boost/thread/once.hpp>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace foundation::extdata::matrix_data {

namespace thread {

bool ThreadInterface::isSignalThread() { return utIsSignalThread(); }

kvm::KVMID ThreadInterface::getCurrentKvmId() {
    // Raises noEngine when the thread has no current local engine, rather than returning an
    // identity.
    std::shared_ptr<kvm::KVM> engine = kvm::Factory::getCurrentLocalKVM();
    if (!engine) errors::throwNoEngine();
    return engine->getKVMID();
}

bool ThreadInterface::isStringArray(const qxArray* a) { return Orrery::String::isString(a); }

// Compares the class name with "string", so the string library is never consulted.
bool UnitTestThreadInterface::isStringArray(const qxArray* a) { return std::strcmp(qxGetClassName(a), "string") == 0; }

} // namespace thread

namespace {
// Shared by all three functions below. The atomic shared pointer lets a reader keep a replaced
// interface alive.
std::atomic<std::shared_ptr<thread::ThreadInterface>> currentInterface;
boost::once_flag interfaceOnce = BOOST_ONCE_INIT;
} // namespace

std::shared_ptr<thread::ThreadInterface> getThreadInterface() {
    boost::call_once(interfaceOnce, [] {
        // Creates the default only when nothing is installed yet, so an interface installed before
        // the first call is kept.
        if (!currentInterface.load()) currentInterface.store(std::make_shared<thread::ThreadInterface>());
    });
    // Loaded after the once-flag, so a later install changes what callers get.
    return currentInterface.load();
}

std::shared_ptr<thread::ThreadInterface> installedThreadInterface() noexcept { return currentInterface.load(); }

void installThreadInterface(std::shared_ptr<thread::ThreadInterface> threadInterface) noexcept {
    // Callers that still hold the previous interface keep it alive through their own shared
    // pointers.
    currentInterface.store(std::move(threadInterface));
}

} // namespace foundation::extdata::matrix_data
