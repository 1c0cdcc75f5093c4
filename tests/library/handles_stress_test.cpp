// Many threads converting, cloning, dropping and converting again the same
// handles of two engines that drain their queues meanwhile: no reference
// ever loses its object, and nothing is left once all are dropped.
#include "HandleFixtures.hpp"

#include "../support/HandleStress.hpp"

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

} // namespace
} // namespace mdtest
