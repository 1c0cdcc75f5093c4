// Registration of the service: once per process, retried after a failure,
// safe from many threads; and the thread interface's lazy creation.
#include "support/TestSupport.hpp"

#include "host/startup/KdaObjects.hpp"

#include "host/cppmicroservices/Framework.hpp"

namespace foundation::extdata::matrix_data::detail {
void runUnitTests();
}

#include <thread>

using namespace mdtest;
using foundation::tesseldata::intessel_impl::RegisterInTesselInterface;

TEST(Registration, OnceOnlyRetriedAfterFailureAndThreadSafe) {
    md::InTesselImpl probe;
    // Before anything installs a thread interface the caller is not on the
    // signal thread, and asking creates none.
    EXPECT_FALSE(probe.isSignalThread());
    EXPECT_FALSE(md::installedThreadInterface());

    // A registration that throws leaves the once-flag clear.
    cppmicroservices::Framework stopped = cppmicroservices::FrameworkFactory().NewFramework();
    stopped.Start();
    cppmicroservices::BundleContext stale = stopped.GetBundleContext();
    stopped.Stop();
    EXPECT_THROW(RegisterInTesselInterface(stale), cppmicroservices::ServiceException);

    cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
    framework.Start();
    cppmicroservices::BundleContext context = framework.GetBundleContext();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([context]() mutable { RegisterInTesselInterface(context); });
    for (auto& t : threads) t.join();

    auto references = context.GetServiceReferences<td::tessel::detail::InTesselInterface>();
    ASSERT_EQ(references.size(), 1u);
    std::shared_ptr<td::tessel::detail::InTesselInterface> first = context.GetService(references.front());
    ASSERT_TRUE(first);
    EXPECT_TRUE(dynamic_cast<md::InTesselImpl*>(first.get()));

    // Another context, another call: nothing new is registered anywhere.
    cppmicroservices::Framework other = cppmicroservices::FrameworkFactory().NewFramework();
    other.Start();
    cppmicroservices::BundleContext otherContext = other.GetBundleContext();
    RegisterInTesselInterface(otherContext);
    EXPECT_TRUE(otherContext.GetServiceReferences<td::tessel::detail::InTesselInterface>().empty());
    EXPECT_EQ(context.GetServiceReferences<td::tessel::detail::InTesselInterface>().size(), 1u);

    // The first query of the thread interface creates the host's own.
    EXPECT_TRUE(md::getThreadInterface());
    EXPECT_TRUE(md::installedThreadInterface());
    EXPECT_EQ(md::getThreadInterface(), md::getThreadInterface());

    // The test hook runs the data-array API's own checks, installs the
    // unit-test interface (whatever was installed before) and registers
    // nothing more: registration already happened in this process.
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    md::detail::runUnitTests();
    EXPECT_TRUE(dynamic_cast<md::thread::UnitTestThreadInterface*>(md::installedThreadInterface().get()));
    std::thread signalCheck([&] { EXPECT_TRUE(probe.isSignalThread()); });
    signalCheck.join();
    EXPECT_TRUE(foundation::startup::getFramework()
                    .GetBundleContext()
                    .GetServiceReferences<td::tessel::detail::InTesselInterface>()
                    .empty());
}
