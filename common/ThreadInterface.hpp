// The thread interface: what the service asks about the calling thread and
// its engine. Tests install one that needs no engine.
#pragma once

#include "host/kvm/KVMID.hpp"
#include "host/qx/qxArray.hpp"

#include <memory>

namespace foundation::extdata::matrix_data::thread {

class ThreadInterface {
public:
    virtual ~ThreadInterface() = default;
    virtual bool isSignalThread();
    virtual kvm::KVMID getCurrentKvmId();
    virtual bool isStringArray(const qxArray* a);
};

class UnitTestThreadInterface : public ThreadInterface {
public:
    bool isSignalThread() override { return true; }
    kvm::KVMID getCurrentKvmId() override { return kvm::KVMID(); }
    bool isStringArray(const qxArray* a) override;
};

} // namespace foundation::extdata::matrix_data::thread

namespace foundation::extdata::matrix_data {

// The installed thread interface, created on first use.
std::shared_ptr<thread::ThreadInterface> getThreadInterface();
// The installed thread interface, or none; never creates one.
std::shared_ptr<thread::ThreadInterface> installedThreadInterface() noexcept;
// Replaces the installed interface without the once-flag (single-threaded
// test set-up only).
void installThreadInterface(std::shared_ptr<thread::ThreadInterface> threadInterface) noexcept;

} // namespace foundation::extdata::matrix_data
