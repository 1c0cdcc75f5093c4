// Many threads converting, cloning, dropping and converting again the same
// handles of two engines that drain their queues meanwhile: no reference
// ever loses its object, and nothing is left once all are dropped.
#include "HandleFixtures.hpp"

#include "../support/HandleStress.hpp"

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
// one manager, and no manager made and thrown away on the way begins a new
// epoch: that would leave every reference counted so far unresolvable and
// its count unreleasable.
TEST_F(HandleStressTest, FirstUseFromManyThreadsMakesOneManagerAndKeepsTheEpoch) {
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
        const std::uint64_t epochAfter = [&] {
            std::lock_guard lock(seen[0]->ledger()->mutex());
            return seen[0]->ledger()->epoch();
        }();
        fresh->shutdown();
        ASSERT_EQ(epochAfter, epochBefore) << "round " << round;
    }
}

} // namespace
} // namespace mdtest
