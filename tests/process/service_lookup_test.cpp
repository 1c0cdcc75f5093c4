// The data-array API's lookup of the in-host service follows the process
// framework's registry: an answer it keeps is never used after the registry
// changed.
#include "support/TestSupport.hpp"

#include "host/cppmicroservices/Framework.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <thread>

using namespace mdtest;
using td::tessel::inTesselService;
using td::tessel::detail::InTesselInterface;

TEST(ServiceLookup, FollowsRegistrationsRankingsAndStops) {
    EXPECT_THROW(inTesselService(), std::runtime_error);

    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    EXPECT_THROW(inTesselService(), std::runtime_error);

    auto first = std::make_shared<md::InTesselImpl>();
    auto firstRegistration = context.RegisterService<InTesselInterface>(first);
    EXPECT_EQ(&inTesselService(), first.get());
    EXPECT_EQ(&inTesselService(), first.get());

    // A better ranked service takes over, on every thread, and hands back
    // when it goes.
    auto second = std::make_shared<md::InTesselImpl>();
    auto secondRegistration = context.RegisterService<InTesselInterface>(second, {{"service.ranking", 10}});
    EXPECT_EQ(&inTesselService(), second.get());
    InTesselInterface* seenElsewhere = nullptr;
    std::thread([&] { seenElsewhere = &inTesselService(); }).join();
    EXPECT_EQ(seenElsewhere, second.get());
    secondRegistration.Unregister();
    EXPECT_EQ(&inTesselService(), first.get());

    firstRegistration.Unregister();
    EXPECT_THROW(inTesselService(), std::runtime_error);

    // Stopping the framework takes its services with it.
    auto third = std::make_shared<md::InTesselImpl>();
    context.RegisterService<InTesselInterface>(third);
    EXPECT_EQ(&inTesselService(), third.get());
    foundation::startup::getFramework().Stop();
    EXPECT_THROW(inTesselService(), std::runtime_error);

    // A framework started afresh is looked up afresh.
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    auto fourth = std::make_shared<md::InTesselImpl>();
    foundation::startup::getFramework().GetBundleContext().RegisterService<InTesselInterface>(fourth);
    EXPECT_EQ(&inTesselService(), fourth.get());
}
