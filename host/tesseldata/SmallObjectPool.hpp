// Small blocks kept per thread for objects made and dropped many times in a
// row (shared-pointer control blocks, identifiers, property objects). A block
// freed on another thread joins that thread's lists; each thread's lists give
// their blocks back to the heap when the thread ends.
#pragma once

#include <cstddef>
#include <new>

namespace tessel::data::detail {

void* poolAllocate(std::size_t size);
void poolDeallocate(void* p, std::size_t size) noexcept;
// Whether this thread's lists are already gone (late in the thread's exit).
bool poolListsGone() noexcept;

// A standard allocator over the pool.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(poolAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { poolDeallocate(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
};

// A base whose objects come from the pool: for implementation objects made
// and dropped once per step of a walk (iterators, property objects).
struct PooledObject {
    static void* operator new(std::size_t size) { return poolAllocate(size); }
    static void operator delete(void* p, std::size_t size) noexcept { poolDeallocate(p, size); }
};

} // namespace tessel::data::detail
