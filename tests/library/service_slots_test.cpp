// The operations the service answers from the host directly, and the thread
// interface behind its thread and engine queries.
#include "Fixtures.hpp"

#include "host/kvm/KVM.hpp"
#include "host/kvm/SignalThread.hpp"

#include <thread>

using namespace mdtest;

TEST(ServiceSlots, CreateObjectArrayOfANamedClass) {
    md::InTesselImpl service;
    const std::string name = uniqueName("Boxed");
    kcos::ClassBuilder(name).property("v").define();
    OwnedQxArray boxes = service.createObjectQxArray(name.c_str(), {2, 3});
    EXPECT_EQ(omGetCOSClassID(boxes.get()).str(), name);
    EXPECT_EQ(qxGetNumberOfElements(boxes.get()), 6u);
    EXPECT_FALSE(omGetArrayElement(boxes.get(), 5));

    for (const char* noName : {static_cast<const char*>(nullptr), ""}) {
        OwnedQxArray unnamed = service.createObjectQxArray(noName, {1, 2});
        EXPECT_TRUE(omIsKCOS(unnamed.get()));
        EXPECT_FALSE(omGetCOSClassID(unnamed.get()));
        EXPECT_EQ(qxGetNumberOfElements(unnamed.get()), 2u);
    }
    EXPECT_THROW(service.createObjectQxArray(uniqueName("Unknown").c_str(), {1, 1}),
                 foundation::core::except::IUserException);
    EXPECT_EQ(service.getUnderlyingArray(boxes.get()), omGetUnderlyingArray(boxes.get()));
}

TEST(ServiceSlots, ThreadQueriesFollowTheInstalledInterface) {
    md::InTesselImpl service;
    // The unit-test interface answers without an engine.
    md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
    std::thread other([&] { EXPECT_TRUE(service.isSignalThread()); });
    other.join();
    EXPECT_TRUE(service.getCurrentKvmId().isNil());
    OwnedQxArray numbers(qxCreateDoubleScalar(1));
    EXPECT_FALSE(service.isStringArray(numbers.get()));

    // The host's interface asks the engine and the signal-thread flag.
    md::installThreadInterface(std::make_shared<md::thread::ThreadInterface>());
    auto engine = kvm::KVM::create();
    {
        kvm::ScopedCurrentKVM current(engine);
        EXPECT_EQ(service.getCurrentKvmId(), engine->getKVMID());
    }
    utSetSignalThread(std::this_thread::get_id());
    EXPECT_TRUE(service.isSignalThread());
    std::thread elsewhere([&] { EXPECT_FALSE(service.isSignalThread()); });
    elsewhere.join();
    utSetSignalThread(std::thread::id());
    md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
    engine->shutdown();
}

