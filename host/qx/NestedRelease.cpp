// The per-thread queue behind qx::release::destroy.
#include "host/qx/NestedRelease.hpp"

#include <cstddef>
#include <cstdlib>

namespace qx::release {

namespace {

struct Pending {
    void* object;
    void (*destroyer)(void*);
};

// Trivially destructible on purpose: releases can still happen while other
// thread-local objects are torn down at thread exit, after any object with a
// destructor of its own would be gone. Heap room is only held while a
// destruction runs, so nothing is left behind when the thread ends.
struct Queue {
    static constexpr std::size_t INLINE_BYTES = 32;
    Pending inlineRoom[INLINE_BYTES];
    Pending* items;
    std::size_t size;
    std::size_t capacity;
    bool draining;
};

thread_local Queue t_queue{{}, nullptr, 0, 0, false};

// Room for one more entry; false when memory runs out.
bool reserveOne(Queue& q) noexcept {
    if (q.items == nullptr) {
        q.items = q.inlineRoom;
        q.capacity = Queue::INLINE_BYTES;
    }
    if (q.size < q.capacity) return true;
    const std::size_t grown = q.capacity * 2;
    Pending* fresh = static_cast<Pending*>(std::malloc(grown * sizeof(Pending)));
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < q.size; ++i) fresh[i] = q.items[i];
    if (q.items != q.inlineRoom) std::free(q.items);
    q.items = fresh;
    q.capacity = grown;
    return true;
}

} // namespace

void destroy(void* object, void (*destroyer)(void*)) noexcept {
    Queue& q = t_queue;
    if (q.draining) {
        if (reserveOne(q)) {
            q.items[q.size++] = Pending{object, destroyer};
            return;
        }
        // Out of memory for the queue: fall back to destroying in place,
        // which only costs stack for this one object.
        destroyer(object);
        return;
    }
    q.draining = true;
    destroyer(object);
    // Last in, first out: a chain keeps at most one entry queued.
    while (q.size > 0) {
        const Pending next = q.items[--q.size];
        next.destroyer(next.object);
    }
    if (q.items != q.inlineRoom) std::free(q.items);
    q.items = nullptr;
    q.capacity = 0;
    q.draining = false;
}

} // namespace qx::release
