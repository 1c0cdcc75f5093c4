// Per-thread free lists for small objects of the data-array API.
#include "host/tesseldata/SmallObjectPool.hpp"

#include <array>
#include <utility>

namespace tessel::data::detail {

namespace {

constexpr std::size_t GRANULE = 16;
constexpr std::size_t SIZE_CLASSES = 32; // blocks up to 512 bytes
constexpr std::size_t KEPT_PER_CLASS = 256;

struct Node {
    Node* next;
};

// Set once this thread's lists are gone: objects freed later in the
// thread's exit (by static destructors, say) go straight to the heap.
thread_local bool listsGone = false;

// Free lists of one thread, one per size class.
class Lists {
public:
    ~Lists() {
        listsGone = true;
        for (Node*& head : m_heads)
            while (head) ::operator delete(std::exchange(head, head->next));
    }
    void* take(std::size_t cls) {
        Node*& head = m_heads[cls];
        if (!head) return ::operator new((cls + 1) * GRANULE);
        --m_counts[cls];
        return std::exchange(head, head->next);
    }
    void give(void* p, std::size_t cls) noexcept {
        if (m_counts[cls] == KEPT_PER_CLASS) return ::operator delete(p);
        ++m_counts[cls];
        m_heads[cls] = new (p) Node{m_heads[cls]};
    }

private:
    std::array<Node*, SIZE_CLASSES> m_heads{};
    std::array<std::size_t, SIZE_CLASSES> m_counts{};
};

Lists& lists() {
    thread_local Lists perThread;
    return perThread;
}

std::size_t sizeClass(std::size_t size) noexcept { return (size + GRANULE - 1) / GRANULE - 1; }

} // namespace

bool poolListsGone() noexcept { return listsGone; }

void* poolAllocate(std::size_t size) {
    if (size == 0 || size > SIZE_CLASSES * GRANULE || listsGone) return ::operator new(size);
    return lists().take(sizeClass(size));
}

void poolDeallocate(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size == 0 || size > SIZE_CLASSES * GRANULE || listsGone) return ::operator delete(p);
    lists().give(p, sizeClass(size));
}

} // namespace tessel::data::detail
