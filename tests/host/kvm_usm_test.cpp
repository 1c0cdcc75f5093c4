// The per-engine state store.
#include "host/kvm/KVM.hpp"
#include "host/kvm/usm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using Store = usm::Detail<usm::scope::Kvm>;
using kvm::KVM;
using kvm::ScopedCurrentKVM;

// Counts live instances, so that a test sees exactly which objects the
// store destroyed.
struct Tracked {
    // Atomic because the racing tests construct and destroy Tracked objects from two threads.
    static inline std::atomic<int> alive{0};
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
    int value;
};

struct Other {};

class KvmUsm : public ::testing::Test {
protected:
    // The counter is static and shared by every test, so each test starts it from zero.
    void SetUp() override { Tracked::alive = 0; }
    void TearDown() override {
        // Destroying both engines must destroy everything they still store, including slots a test
        // never erased.
        a.reset();
        b.reset();
        EXPECT_EQ(Tracked::alive, 0) << "an engine left a stored object behind";
    }

    // The store hands back an untyped pointer to the held object.
    static Tracked* asTracked(void* p) { return static_cast<Tracked*>(p); }

    std::shared_ptr<KVM> a = KVM::create();
    std::shared_ptr<KVM> b = KVM::create();
    // Each test gets a slot ID that no earlier test has used.
    const std::size_t slot = Store::getNextID(typeid(Tracked));
};

TEST_F(KvmUsm, SlotIDsAreDistinct) {
    std::set<std::size_t> ids{slot};
    // Alternating Tracked and Other shows that IDs are unique across types: 51 distinct values,
    // none of them 0.
    for (int i = 0; i < 50; ++i) ids.insert(Store::getNextID(i % 2 ? typeid(Tracked) : typeid(Other)));
    EXPECT_EQ(ids.size(), 51u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(KvmUsm, WithoutACurrentEngineEveryOperationThrows) {
    ASSERT_EQ(kvm::Factory::getCurrentLocalKVM(), nullptr);
    try {
        Store::find(slot, typeid(Tracked));
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("no engine is current"), std::string::npos) << e.what();
    }
    // Even though the call is refused, the holder passed in must be destroyed, as the final alive
    // check confirms.
    EXPECT_THROW(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(1)), std::logic_error);
    EXPECT_THROW(Store::erase(slot, typeid(Tracked)), std::logic_error);
    EXPECT_EQ(Tracked::alive, 0) << "the refused holder must not leak";
}

TEST_F(KvmUsm, FindInsertEraseInTheCurrentEngine) {
    ScopedCurrentKVM current(a);
    EXPECT_EQ(Store::find(slot, typeid(Tracked)), nullptr);

    Tracked* stored = asTracked(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(1)));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value, 1);
    EXPECT_EQ(Store::find(slot, typeid(Tracked)), stored);

    // The slot is taken: the second holder loses and is destroyed at once.
    Tracked* again = asTracked(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(2)));
    EXPECT_EQ(again, stored);
    EXPECT_EQ(again->value, 1);
    EXPECT_EQ(Tracked::alive, 1);

    // The type is part of the key.
    EXPECT_EQ(Store::find(slot, typeid(Other)), nullptr);

    Store::erase(slot, typeid(Tracked));
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(Store::find(slot, typeid(Tracked)), nullptr);
    // Erasing an empty slot is a no-op.
    EXPECT_NO_THROW(Store::erase(slot, typeid(Tracked)));

    // Both a null holder and a holder of a null object are rejected with std::invalid_argument,
    // and the slot stays empty.
    EXPECT_THROW(Store::findOrInsert(slot, typeid(Tracked), nullptr), std::invalid_argument);
    EXPECT_THROW(Store::findOrInsert(slot, typeid(Tracked), std::make_unique<usm::Holder<Tracked>>(nullptr)),
                 std::invalid_argument);
    EXPECT_EQ(Store::find(slot, typeid(Tracked)), nullptr);
}

TEST_F(KvmUsm, EnginesKeepSeparateSlots) {
    Tracked* inA;
    {
        ScopedCurrentKVM current(a);
        inA = asTracked(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(1)));
    }
    {
        ScopedCurrentKVM current(b);
        EXPECT_EQ(Store::find(slot, typeid(Tracked)), nullptr);
        auto* inB = asTracked(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(2)));
        EXPECT_NE(inB, inA);
        // Only b's object is erased here; a's remains, and TearDown checks that it is destroyed
        // with the engine.
        Store::erase(slot, typeid(Tracked));
    }
    ScopedCurrentKVM current(a);
    EXPECT_EQ(Store::find(slot, typeid(Tracked)), inA);
    EXPECT_EQ(inA->value, 1);
}

TEST_F(KvmUsm, ShutdownAndDestructionDestroyTheSlots) {
    for (auto* engine : {&a, &b}) {
        ScopedCurrentKVM current(*engine);
        Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(1));
    }
    EXPECT_EQ(Tracked::alive, 2);
    // Shutdown destroys only a's object, so alive drops from 2 to 1.
    a->shutdown();
    EXPECT_EQ(Tracked::alive, 1);
    {
        // Work that raced the shutdown stores nothing more: an object kept
        // now would live, unreachable, until the engine object goes.
        ScopedCurrentKVM current(a);
        // After shutdown, inserts return null and destroy the holder at once; findOrMakeShared
        // does not call the factory at all.
        EXPECT_EQ(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(3)), nullptr);
        bool made = false;
        EXPECT_EQ(Store::findOrMakeShared<Tracked>(slot, [&] {
                      made = true;
                      return std::make_shared<Tracked>(4);
                  }),
                  nullptr);
        EXPECT_FALSE(made);
        EXPECT_EQ(Tracked::alive, 1);
    }
    // Destroying an engine that was never shut down also destroys its slots.
    b.reset();
    EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(KvmUsm, StoredObjectsMayUseTheStoreWhenDestroyed) {
    // Destructors run outside the store's lock: this one erases a sibling.
    struct Cascade {
        explicit Cascade(std::size_t s) : sibling(s) {}
        std::size_t sibling;
        // The destructor calls erase itself, so the store must destroy objects without holding its
        // lock, or this call would block.
        ~Cascade() { Store::erase(sibling, typeid(Tracked)); }
    };
    const auto cascadeSlot = Store::getNextID(typeid(Cascade));
    ScopedCurrentKVM current(a);
    Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(1));
    Store::findOrInsert(cascadeSlot, typeid(Cascade), usm::makeHolder<Cascade>(slot));
    // Erasing the Cascade destroys it, and its destructor erases the Tracked, bringing alive to 0.
    Store::erase(cascadeSlot, typeid(Cascade));
    EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(KvmUsm, RacingInsertsKeepExactlyOne) {
    constexpr int rounds = 200;
    std::barrier sync(2);
    Tracked* winners[2][rounds];
    auto racer = [&](int who) {
        ScopedCurrentKVM current(a);
        for (int r = 0; r < rounds; ++r) {
            // The first barrier lines up the two inserts. The second ensures both have finished
            // before thread 0 checks for a single survivor and erases it. The next round's first
            // barrier then waits for that erase.
            sync.arrive_and_wait();
            winners[who][r] = asTracked(Store::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(who)));
            sync.arrive_and_wait();
            if (who == 0) {
                EXPECT_EQ(Tracked::alive, 1) << "round " << r;
                Store::erase(slot, typeid(Tracked));
            }
        }
    };
    std::thread t0(racer, 0), t1(racer, 1);
    t0.join();
    t1.join();
    // In each round, both threads received the same winning object.
    for (int r = 0; r < rounds; ++r) EXPECT_EQ(winners[0][r], winners[1][r]) << "round " << r;
    EXPECT_EQ(Tracked::alive, 0);
}

// A shared slot's object outlives its slot while someone holds it, and two
// first users racing on an empty slot make the object once between them.
TEST_F(KvmUsm, SharedSlotsAreMadeOnceAndOutliveTheirSlot) {
    constexpr int rounds = 200;
    std::atomic<int> made{0};
    auto make = [&] {
        ++made;
        return std::make_shared<Tracked>(7);
    };
    std::barrier sync(2);
    std::shared_ptr<Tracked> got[2][rounds];
    auto racer = [&](int who) {
        ScopedCurrentKVM current(a);
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            got[who][r] = Store::findOrMakeShared<Tracked>(slot, make);
            sync.arrive_and_wait();
            // A third barrier is needed here because thread 0's erase must finish before either
            // thread starts the next round's findOrMakeShared.
            if (who == 0) Store::erase(slot, typeid(Tracked));
            sync.arrive_and_wait();
        }
    };
    std::thread t0(racer, 0), t1(racer, 1);
    t0.join();
    t1.join();
    // One object per round: the two racers never both called make.
    EXPECT_EQ(made.load(), rounds);
    for (int r = 0; r < rounds; ++r) EXPECT_EQ(got[0][r], got[1][r]) << "round " << r;
    // The got arrays still hold all 200 objects, so erasing their slots destroyed none of them.
    EXPECT_EQ(Tracked::alive, rounds) << "erased slots keep what is held";

    std::shared_ptr<Tracked> held;
    {
        ScopedCurrentKVM current(b);
        held = Store::findOrMakeShared<Tracked>(slot, make);
        EXPECT_EQ(Store::findShared<Tracked>(slot), held);
    }
    b->shutdown();
    // held is still usable after b's shutdown because the caller shares ownership.
    EXPECT_EQ(held->value, 7);
    for (auto& row : got)
        for (auto& object : row) object.reset();
    held.reset();
    EXPECT_EQ(Tracked::alive, 0);
}

} // namespace
