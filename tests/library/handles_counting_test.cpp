// Cross-engine reference counting: the two functions engines run, their
// registration, the signal thread, and the order in which adds and
// releases reach an engine.
#include "HandleFixtures.hpp"

#include "errors/Exceptions.hpp"

#include <thread>

namespace mdtest {
namespace {

using CountingTest = LiveHandleTest;

// Queues a call of the named function with one argument and no outputs, run when the engine is
// idle; the future resolves only after the queue is drained.
boost::unique_future<kvm::KVM::Result> request(const std::shared_ptr<kvm::KVM>& e, const char* name,
                                               td::Array argument) {
    return e->feval(name, {std::move(argument)}, 0, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle), false,
                    e->createRequestID());
}

// The ID is a signed 64-bit scalar although the signature takes uint64; the engine accepts it
// through its call path, while a direct invoke further down refuses an INT64 array.
td::Array objectIdArgument(std::int64_t id) { return td::ArrayFactory().createScalar<std::int64_t>(id); }

TEST_F(CountingTest, RegisteringTwiceKeepsTheFirstFunctions) {
    const auto add = kcos::acquireFunction(addName);
    const auto release = kcos::acquireFunction(releaseName);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(release, nullptr);
    // Running the library initializer again must leave the functions first registered in place, so
    // the pointers still compare equal.
    KLInitialize_foundation_extdata_matrix_data();
    EXPECT_EQ(kcos::acquireFunction(addName), add);
    EXPECT_EQ(kcos::acquireFunction(releaseName), release);
    ASSERT_EQ(add->getSignature()->inputs().size(), 1u);
    EXPECT_EQ(add->getSignature()->inputs()[0].str(), "uint64 scalar");
    // Every engine asks for it with every count request it runs: one
    // signature for both, which nothing counts.
    EXPECT_EQ(add->getSignature().get(), release->getSignature().get());
    // A shared_ptr that is not null with a use count of 0 has no control block, so copying it into
    // each request never adjusts a count.
    EXPECT_EQ(add->getSignature().use_count(), 0);
    EXPECT_STREQ(add->getDescription(), "Addes a reference to the HandleObjectRef");
    EXPECT_TRUE(add->isHiddenFromListing() && add->isInternalFunction());
}

TEST_F(CountingTest, TheEngineRunsAddsAndReleasesByName) {
    OwnedQxArray objects = instances(handleClass, 1);
    // Converting the object registers it under ID 1 with a reference count of 1.
    td::HandleObjectRef reference = convert(engine, objects.get());
    auto added = request(engine, addName, objectIdArgument(1));
    drain(engine);
    EXPECT_NO_THROW(added.get());
    // 2 = one from the conversion plus the add that the drain ran.
    EXPECT_EQ(manager(engine).referenceCount(1), 2);
    request(engine, releaseName, objectIdArgument(1));
    // Two releases take the count from 2 to 0, after which referenceCount(1) reads as false.
    request(engine, releaseName, objectIdArgument(1));
    drain(engine);
    EXPECT_FALSE(manager(engine).referenceCount(1));
}

TEST_F(CountingTest, UnknownIdsAndEnginesWithoutAManagerAreIgnored) {
    // No conversion has run yet, so the engine has no manager; the release completes without
    // error, and running it creates no manager either.
    auto noManager = request(engine, releaseName, objectIdArgument(1));
    drain(engine);
    EXPECT_NO_THROW(noManager.get());
    EXPECT_EQ(in(engine, [] { return mh::findServerStateManager(); }), nullptr);

    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef reference = convert(engine, objects.get());
    // ID 99 was never registered, so the release is ignored and ID 1 keeps its count of 1.
    auto unknown = request(engine, releaseName, objectIdArgument(99));
    drain(engine);
    EXPECT_NO_THROW(unknown.get());
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
}

TEST_F(CountingTest, BadArgumentsChangeNoCount) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef reference = convert(engine, objects.get());
    td::ArrayFactory arrays;
    struct Case {
        const char* what;
        std::vector<td::Array> args;
    };
    // Each case has the wrong number or type of arguments, and the engine rejects each one as a
    // user exception before any count changes.
    const std::vector<Case> cases{
        {"no argument", {}},
        {"two arguments", {objectIdArgument(1), objectIdArgument(1)}},
        {"text", {arrays.createCharArray("1")}},
        {"two IDs", {arrays.createArray<std::int64_t>({1, 2}, {1, 1})}},
    };
    for (const Case& c : cases) {
        auto future = engine->feval(releaseName, c.args, 0, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle), false,
                                    engine->createRequestID());
        drain(engine);
        EXPECT_THROW(future.get(), foundation::core::except::IUserException) << c.what;
    }
    // Called directly, past the engine's conversion.
    auto release = kcos::acquireFunction(releaseName);
    // Called directly, the function refuses both a signed INT64 matrix and an empty argument list
    // with InvalidHandleObjectRefTypeException.
    OwnedQxArray signedId(qxCreateNumericMatrix(1, 1, qxINT64_CLASS));
    std::vector<OwnedQxArray> outputs;
    in(engine, [&] {
        EXPECT_THROW(release->invoke(kcos::getSystemClient(), {signedId.get()}, 0, outputs),
                     td::tessel::InvalidHandleObjectRefTypeException);
        EXPECT_THROW(release->invoke(kcos::getSystemClient(), {}, 0, outputs),
                     td::tessel::InvalidHandleObjectRefTypeException);
    });
    // None of the six rejected calls changed the count set by the conversion.
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
}

TEST_F(CountingTest, OnTheSignalThreadOnlyTheOwningEngineCountsDirectly) {
    makeSecondEngine();
    // Makes the test thread the signal thread, which the cloning steps below depend on.
    utSetSignalThread(std::this_thread::get_id());
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef reference = convert(engine, objects.get());
    manager(engine2); // engine 2 has maps of its own, and ID 1 is free there

    // A clone made in the owning engine counts at once (2) and queues no add request.
    td::HandleObjectRef inOwner = in(engine, [&] { return td::HandleObjectRef(reference.impl()->cloneHandle()); });
    EXPECT_EQ(manager(engine).referenceCount(1), 2);
    EXPECT_TRUE(requests(engine, addName).empty());

    // A clone made in engine 2 queues an add to the owning engine and registers nothing in engine
    // 2's manager; draining then raises the count to 3.
    td::HandleObjectRef inOther = in(engine2, [&] { return td::HandleObjectRef(reference.impl()->cloneHandle()); });
    EXPECT_EQ(requests(engine, addName).size(), 1u);
    EXPECT_EQ(manager(engine2).objectIDCount(), 0u);
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 3);
}

TEST_F(CountingTest, AConversionAfterADropKeepsTheObjectWhateverTheQueueHolds) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef first = convert(engine, objects.get());
    first = {}; // its release is queued, not run
    // The object is converted again before the queued release runs; it gets the same ID 1, and
    // after the drain the count ends at 1, not 0.
    td::HandleObjectRef again = convert(engine, objects.get());
    EXPECT_EQ(again.getObjectID(), 1);
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    // The surviving reference still converts back to the original object.
    OwnedQxArray back = in(engine, [&] { return conversions.toNative({again}); });
    EXPECT_EQ(omGetArrayElement(back.get(), 0), omGetArrayElement(objects.get(), 0));
}

TEST_F(CountingTest, ShutdownWhileReleasesAreQueuedIsClean) {
    makeSecondEngine();
    engine->start();
    engine2->start();
    OwnedQxArray objects = instances(handleClass, 16);
    std::vector<std::int64_t> baseline;
    // Use counts taken before any conversion; once every engine has shut down, each object must be
    // back at its own value.
    for (std::size_t i = 0; i < 16; ++i) baseline.push_back(omGetArrayElement(objects.get(), i)->useCount());
    using EngineShutDown = foundation::core::except::Exception<TESSEL::tessel_data_array::engineShutDown>;
    std::vector<std::thread> droppers;
    for (int t = 0; t < 4; ++t)
        droppers.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Threads alternate engines by round parity offset by thread, so both engines take
                // conversions and releases while one shuts down.
                const auto& e = (round + t) % 2 ? engine : engine2;
                try {
                    // (round * 4 + t) % 16 spreads each thread's conversions over all 16 objects.
                    td::HandleObjectRef reference = convert(e, objects.get(), (round * 4 + t) % 16);
                    td::HandleObjectRef clone(reference.impl()->cloneHandle());
                } catch (const EngineShutDown&) {
                    // converting in the engine that has shut down
                }
            }
        });
    // Shutdown runs alongside the droppers, so some conversions and releases race with it.
    std::thread stopper([&] { engine->shutdown(); });
    for (auto& d : droppers) d.join();
    stopper.join();
    // Engine 2 is stopped and drained so its queued releases run; afterwards its manager must hold
    // no IDs.
    engine2->stop();
    drain(engine2);
    EXPECT_EQ(manager(engine2).objectIDCount(), 0u);
    EXPECT_TRUE(engine->isShutDown());
    // Nothing of the engine that shut down holds an object any more.
    engine2->shutdown();
    // Every object is back at its baseline use count, so no reference from either engine still
    // holds one.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(omGetArrayElement(objects.get(), i)->useCount(), baseline[i]);
}

// A conversion that loses the race with its engine's shutdown (it made the
// engine current before, and converts after the maps are gone) is refused:
// a manager made then would never be emptied, and the reference's release
// would never be sent.
TEST_F(CountingTest, AConversionAfterShutdownIsRefusedAndHoldsNothing) {
    OwnedQxArray objects = instances(handleClass, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(objects.get(), 0);
    // The test's own share of the object, used to show that the refused conversion keeps nothing.
    const std::int64_t testShare = object->useCount();
    engine->shutdown();
    {
        // The engine is made current even though it has shut down, as a conversion that lost the
        // race would find it.
        kvm::ScopedCurrentKVM current(engine);
        const kcostest::Raised raised = kcostest::raisedBy([&] { conversions.toReference(objects.get(), 0); });
        EXPECT_EQ(raised.id, "TESSEL:tessel_data_array:engineShutDown");
        // The error text names the engine by its ID.
        EXPECT_NE(raised.text.find(engine->getKVMID().toString()), std::string::npos) << raised.text;
        // The refused conversion leaves no manager behind in the shut-down engine.
        EXPECT_EQ(mh::findServerStateManager(), nullptr);
    }
    // The use count is unchanged, so nothing was kept from the refused conversion.
    EXPECT_EQ(object->useCount(), testShare);
}

} // namespace
} // namespace mdtest
