// The benchmark program's counting operator new and delete.
#include "HeapCounter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace benchheap {

namespace {
// Both counters are per thread, so a block made on one thread and freed on another adds to the
// first thread's live bytes and subtracts from the second's.
thread_local Counters heap{};
thread_local bool countingBytes = false;

// A zero-size request asks malloc for 1 byte so that a non-null block comes back, and a null
// result throws as operator new must. Bytes are counted as malloc_usable_size reports them, which
// can be more than the size asked for.
void* countedAllocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++heap.allocations;
    if (countingBytes) {
        heap.live += static_cast<std::int64_t>(malloc_usable_size(p));
        if (heap.live > heap.peak) heap.peak = heap.live;
    }
    return p;
}

// Subtracts the same usable size that countedAllocate added, so a block made and freed while
// counting is on nets to zero.
void countedFree(void* p) noexcept {
    if (p == nullptr) return;
    if (countingBytes) heap.live -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
} // namespace

Counters& counters() noexcept { return heap; }

// Keeps the flag it found, so a nested scope gives the outer one back its state on close.
CountingBytes::CountingBytes() noexcept : m_was(countingBytes) { countingBytes = true; }
CountingBytes::~CountingBytes() { countingBytes = m_was; }

} // namespace benchheap

void* operator new(std::size_t size) { return benchheap::countedAllocate(size); }
void* operator new[](std::size_t size) { return benchheap::countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return benchheap::countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return benchheap::countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { benchheap::countedFree(p); }
void operator delete[](void* p) noexcept { benchheap::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { benchheap::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { benchheap::countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { benchheap::countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { benchheap::countedFree(p); }
