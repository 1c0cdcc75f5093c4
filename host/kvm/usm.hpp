// Per-engine state store: slots keyed by (slot ID, type), each owning one
// object through a holder. Every operation acts on the calling thread's
// current engine (kvm::Factory::getCurrentLocalKVM) and throws
// std::logic_error when there is none. An engine destroys its slots when it
// shuts down or is destroyed; after shutdown its store stores nothing more
// (work that raced the shutdown would otherwise leave objects that nothing
// ever destroys before the engine object goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace usm {

struct HolderBase {
    virtual ~HolderBase();
    virtual void* get() noexcept = 0;
    // Shared ownership of the object, for a holder that can give it; empty
    // otherwise.
    virtual std::shared_ptr<void> share() noexcept { return nullptr; }
};

template <class T>
struct Holder final : HolderBase {
    explicit Holder(std::unique_ptr<T> object) noexcept : object(std::move(object)) {}
    void* get() noexcept override { return object.get(); }

    std::unique_ptr<T> object;
};

template <class T, class... Args>
std::unique_ptr<HolderBase> makeHolder(Args&&... args) {
    return std::make_unique<Holder<T>>(std::make_unique<T>(std::forward<Args>(args)...));
}

// Shares its object: a user that may run while the slot is erased or the
// engine shuts down keeps the object alive with findShared.
template <class T>
struct SharedHolder final : HolderBase {
    explicit SharedHolder(std::shared_ptr<T> object) noexcept : object(std::move(object)) {}
    void* get() noexcept override { return object.get(); }
    std::shared_ptr<void> share() noexcept override { return object; }

    std::shared_ptr<T> object;
};

namespace scope {
struct Kvm;
} // namespace scope

template <class Scope>
class Detail;

template <>
class Detail<scope::Kvm> {
public:
    // A slot ID no one else has been given in this process.
    static std::size_t getNextID(const std::type_info& type);
    // The stored object, or null.
    static void* find(std::size_t id, const std::type_info& type);
    // Stores the object unless the slot is taken; returns the stored object
    // either way (a holder that loses is destroyed). A null holder is an error.
    // Null when the engine has shut down: nothing is stored, the holder is
    // destroyed.
    static void* findOrInsert(std::size_t id, const std::type_info& type, std::unique_ptr<HolderBase> object);
    // Destroys the stored object, if any.
    static void erase(std::size_t id, const std::type_info& type);
    // Changes whenever a slot of any engine's store is filled, erased or
    // closed: a caller that found an object in the current engine's store
    // may keep it (weakly) and look again only when this has changed.
    static std::uint64_t generation() noexcept;

    // The same for objects stored by a SharedHolder, shared under the store's
    // lock: the caller's share stays valid whatever erases the slot meanwhile.
    template <class T>
    static std::shared_ptr<T> findShared(std::size_t id) {
        return std::static_pointer_cast<T>(findSharedSlot(id, typeid(T)));
    }
    // Stores `make()` unless the slot is taken; `make` runs only when it is
    // free, under a lock of its own, so that no object is made and thrown
    // away (its destructor may have effects). Null, and nothing made, when
    // the engine has shut down; an object made while the shutdown overtakes
    // it is destroyed and null returned.
    template <class T, class Make>
    static std::shared_ptr<T> findOrMakeShared(std::size_t id, Make&& make) {
        if (std::shared_ptr<T> found = findShared<T>(id)) return found;
        std::lock_guard<std::recursive_mutex> lock(makeMutex());
        if (std::shared_ptr<T> found = findShared<T>(id)) return found;
        if (isClosed()) return nullptr;
        return std::static_pointer_cast<T>(
            findOrInsertSharedSlot(id, typeid(T), std::make_unique<SharedHolder<T>>(make())));
    }

private:
    static std::shared_ptr<void> findSharedSlot(std::size_t id, const std::type_info& type);
    static std::shared_ptr<void> findOrInsertSharedSlot(std::size_t id, const std::type_info& type,
                                                        std::unique_ptr<HolderBase> object);
    // Whether the current engine has shut down and stores nothing more.
    static bool isClosed();
    // Recursive: making one shared object may make another.
    static std::recursive_mutex& makeMutex();
};

} // namespace usm
