// The per-thread pool of small blocks: blocks are reused within a thread,
// and blocks freed after the thread's lists are gone go back to the heap
// (a block kept on a list nobody owns any more would leak).
#include "host/tesseldata/SmallObjectPool.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tessel::data::detail;

TEST(SmallObjectPool, ReusesBlocksOfOneSizeClassWithinAThread) {
    std::thread([] {
        void* first = poolAllocate(40);
        poolDeallocate(first, 40);
        void* again = poolAllocate(48); // same class of 33 to 48 bytes
        EXPECT_EQ(again, first);
        poolDeallocate(again, 48);
        void* large = poolAllocate(4096); // past the pool: the heap's
        poolDeallocate(large, 4096);
    }).join();
}

TEST(SmallObjectPool, BlocksFreedDuringThreadExitAfterTheListsGoToTheHeap) {
    static bool listsGoneAtFree = false;
    struct FreedLate {
        void* block = nullptr;
        ~FreedLate() {
            listsGoneAtFree = poolListsGone();
            poolDeallocate(block, 64);
        }
    };
    std::thread([] {
        // Made before the thread's lists, so destroyed after them.
        thread_local FreedLate late;
        late.block = poolAllocate(64);
    }).join();
    // The block was freed after the lists; the sanitizer builds fail on a
    // leak or a write into the destroyed lists.
    EXPECT_TRUE(listsGoneAtFree);
}
