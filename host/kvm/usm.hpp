// Per-engine state store: slots keyed by (slot ID, type), each owning one
// object through a holder. Every operation acts on the calling thread's
// current engine (kvm::Factory::getCurrentLocalKVM) and throws
// std::logic_error when there is none. An engine destroys its slots when it
// shuts down or is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <typeinfo>
#include <utility>

namespace usm {

struct HolderBase {
    virtual ~HolderBase();
    virtual void* get() noexcept = 0;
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
    static void* findOrInsert(std::size_t id, const std::type_info& type, std::unique_ptr<HolderBase> object);
    // Destroys the stored object, if any.
    static void erase(std::size_t id, const std::type_info& type);
};

} // namespace usm
