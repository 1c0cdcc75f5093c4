// The per-engine state store of the calling thread's current engine.
#include "host/kvm/usm.hpp"

#include "host/kvm/KVM.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace usm {

HolderBase::~HolderBase() = default;

namespace {

// Not counted: the store is used within the call, while the scope that
// made the engine current keeps it.
kvm::KVM* currentEngine(const char* operation) {
    kvm::KVM* engine = kvm::Factory::peekCurrentLocalKVM();
    if (!engine)
        throw std::logic_error(std::string("usm::Detail<scope::Kvm>::") + operation +
                               ": no engine is current on the calling thread");
    return engine;
}

} // namespace

// IDs start at 1 and count up across every type, because the type argument is ignored. Relaxed
// order is enough here because only uniqueness of the returned value matters.
std::size_t Detail<scope::Kvm>::getNextID(const std::type_info&) {
    static std::atomic<std::size_t> lastID{0};
    return lastID.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The current engine is looked up anew on each call, so a thread that changes its current engine
// between calls reaches a different store.
void* Detail<scope::Kvm>::find(std::size_t id, const std::type_info& type) {
    return currentEngine("find")->storeFind(id, type);
}

void* Detail<scope::Kvm>::findOrInsert(std::size_t id, const std::type_info& type, std::unique_ptr<HolderBase> object) {
    return currentEngine("findOrInsert")->storeFindOrInsert(id, type, std::move(object));
}

std::shared_ptr<void> Detail<scope::Kvm>::findSharedSlot(std::size_t id, const std::type_info& type) {
    return currentEngine("findShared")->storeFindShared(id, type);
}

std::shared_ptr<void> Detail<scope::Kvm>::findOrInsertSharedSlot(std::size_t id, const std::type_info& type,
                                                                 std::unique_ptr<HolderBase> object) {
    return currentEngine("findOrMakeShared")->storeFindOrInsertShared(id, type, std::move(object));
}

// The error names findOrMakeShared because that template is this private function's only caller.
bool Detail<scope::Kvm>::isClosed() { return currentEngine("findOrMakeShared")->storeIsClosed(); }

// A single process-wide mutex covers every engine and slot, so all findOrMakeShared construction
// is serialized, not just construction within one engine.
std::recursive_mutex& Detail<scope::Kvm>::makeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void Detail<scope::Kvm>::erase(std::size_t id, const std::type_info& type) {
    currentEngine("erase")->storeErase(id, type);
}

} // namespace usm
