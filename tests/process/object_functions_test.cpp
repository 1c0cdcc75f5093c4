// The object-functions service starts its bundles on first use and tries
// again after a failed start.
#include "support/TestSupport.hpp"

#include "common/ObjectFunctions.hpp"

#include <atomic>

using namespace mdtest;

TEST(ObjectFunctions, StartedOnFirstUseAndRetriedAfterAFailure) {
    std::atomic<int> starts{0};
    foundation::startup::registerBuiltinBundle("bin\\win64\\kda_objects", "flaky_first_start",
                                               [&starts](cppmicroservices::BundleContext) {
                                                   if (starts++ == 0) throw std::runtime_error("first start fails");
                                               });
    EXPECT_FALSE(foundation::startup::getFramework());
    EXPECT_THROW(md::getObjectFunctions(), std::runtime_error);

    auto service = md::getObjectFunctions();
    ASSERT_TRUE(service);
    EXPECT_EQ(starts.load(), 2);
    // Later calls return the kept service without starting anything again.
    EXPECT_EQ(md::getObjectFunctions(), service);
    EXPECT_EQ(starts.load(), 2);
}
