// Many threads converting, cloning, dropping and converting again the same
// handles of two engines that drain their queues meanwhile: no reference
// ever loses its object, and nothing is left once all are dropped.
#include "HandleFixtures.hpp"

#include "../support/HandleStress.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace mdtest {
namespace {

// Kept small enough for seconds under ThreadSanitizer on two cores; the
// benchmark runs the same code at full size.
constexpr unsigned StressThreads = 8;
constexpr std::size_t StressRounds = 400;
constexpr std::size_t ObjectsPerEngine = 6;

using HandleStressTest = LiveHandleTest;

TEST_F(HandleStressTest, NoLiveReferenceEverLosesItsObject) {
    handlestress::Rig rig(handleClass, ObjectsPerEngine);
    EXPECT_EQ(rig.run(StressThreads, StressRounds), 0u);
    rig.settle();
    EXPECT_EQ(rig.entriesLeft(), 0u);
    EXPECT_TRUE(rig.onlyTheArraysHoldTheObjects());
}

// Threads that reach a fresh engine's manager at the same moment all get the
// one manager, and no manager is made and thrown away on the way: its end
// would end the epoch of the kept one, leaving every reference counted so
// far unresolvable and its count unreleasable.
TEST_F(HandleStressTest, FirstUseFromManyThreadsMakesOneManager) {
    constexpr unsigned Racers = 8;
    constexpr int FreshEngines = 40;
    for (int round = 0; round < FreshEngines; ++round) {
        std::shared_ptr<kvm::KVM> fresh = kvm::KVM::create();
        const std::uint64_t epochBefore = in(fresh, [&] {
            auto ledger = mh::ledgerOf(fresh);
            std::lock_guard lock(ledger->mutex());
            return ledger->epoch();
        });
        std::latch start(Racers);
        std::vector<mh::ServerStateManager*> seen(Racers, nullptr);
        std::vector<std::thread> racers;
        for (unsigned t = 0; t < Racers; ++t)
            racers.emplace_back([&, t] {
                start.arrive_and_wait();
                seen[t] = in(fresh, [] { return mh::getServerStateManager(); });
            });
        for (auto& racer : racers) racer.join();

        for (unsigned t = 1; t < Racers; ++t) ASSERT_EQ(seen[t], seen[0]) << "round " << round;
        // The one manager made began one epoch; a second one made and thrown
        // away would have ended it.
        const std::uint64_t epochAfter = [&] {
            std::lock_guard lock(seen[0]->ledger()->mutex());
            return seen[0]->ledger()->epoch();
        }();
        fresh->shutdown();
        ASSERT_EQ(epochAfter, epochBefore + 1) << "round " << round;
    }
}

// eraseState while other threads convert, clone and drop handles of the
// same engine: a conversion keeps the manager it started with alive, and a
// reference counted in dropped maps is refused afterwards, never resolved
// to whatever object holds its ID now. Once all is dropped and drained
// nothing keeps an object alive.
TEST_F(HandleStressTest, EraseStateWhileConvertingNeverMixesObjectsUp) {
    constexpr unsigned Converters = 4;
    constexpr int Rounds = 300;
    constexpr int Erasures = 150;
    constexpr std::size_t Objects = 6;
    engine->start();
    OwnedQxArray objects = instances(handleClass, Objects);
    std::atomic<int> mixedUp{0};
    std::atomic<bool> converting{true};
    std::vector<std::thread> converters;
    for (unsigned t = 0; t < Converters; ++t)
        converters.emplace_back([&, t] {
            HandleConversions own;
            for (int round = 0; round < Rounds; ++round) {
                const std::size_t index = (round * Converters + t) % Objects;
                td::HandleObjectRef reference = in(engine, [&] { return own.toReference(objects.get(), index); });
                td::HandleObjectRef clone(reference.impl()->cloneHandle());
                for (const td::HandleObjectRef* r : {&reference, &clone}) {
                    try {
                        OwnedQxArray back = in(engine, [&] { return own.toNative({*r}); });
                        if (omGetArrayElement(back.get(), 0) != omGetArrayElement(objects.get(), index)) ++mixedUp;
                    } catch (
                        const foundation::core::except::Exception<TESSEL::tessel_data_array::invalidHandleObjectRef>&) {
                        // counted in maps that eraseState has dropped since
                    }
                }
            }
        });
    std::thread eraser([&] {
        for (int i = 0; i < Erasures && converting; ++i) {
            in(engine, [] { md::detail::eraseState(); });
            std::this_thread::yield();
        }
    });
    for (auto& converter : converters) converter.join();
    converting = false;
    eraser.join();
    engine->stop();
    drain(engine);

    EXPECT_EQ(mixedUp.load(), 0);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
    in(engine, [] { md::detail::eraseState(); });
    for (std::size_t i = 0; i < Objects; ++i)
        EXPECT_EQ(omGetArrayElement(objects.get(), i)->useCount(), 2) << i; // the array's and this copy
}

} // namespace
} // namespace mdtest
