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

namespace {

// No service is a catalogue error: a message ID a caller can catch by type
// and tell apart by identifier, with the text callers already compare.
void expectNotRegistered() {
    try {
        inTesselService();
        ADD_FAILURE() << "a service was found";
    } catch (const foundation::core::except::IUserException& e) {
        EXPECT_EQ(e.getErrorID(), "TESSEL:tessel_data_array:serviceNotRegistered");
        EXPECT_STREQ(e.what(), "The in-host service InTesselInterface is not registered");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an error of the catalogue: " << e.what();
    }
}

} // namespace

TEST(ServiceLookup, FollowsRegistrationsRankingsAndStops) {
    expectNotRegistered();

    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    expectNotRegistered();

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
    expectNotRegistered();

    // Stopping the framework takes its services with it.
    auto third = std::make_shared<md::InTesselImpl>();
    context.RegisterService<InTesselInterface>(third);
    EXPECT_EQ(&inTesselService(), third.get());
    foundation::startup::getFramework().Stop();
    expectNotRegistered();

    // A framework started afresh is looked up afresh.
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    auto fourth = std::make_shared<md::InTesselImpl>();
    foundation::startup::getFramework().GetBundleContext().RegisterService<InTesselInterface>(fourth);
    EXPECT_EQ(&inTesselService(), fourth.get());
}
