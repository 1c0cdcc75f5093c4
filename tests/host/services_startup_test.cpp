// The start-up layer: the process framework and the built-in bundles.
#include "host/except/Exception.hpp"
#include "host/startup/LegacyObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/startup/LegacyClasses.hpp"

#include "host/tesseldata/InTesselInterface.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace cppmicroservices;
using foundation::startup::defineLegacyClass;
using foundation::startup::getFramework;
using foundation::startup::installAndStart;
using foundation::startup::registerBuiltinBundle;
using foundation::startup::stopFramework;
using foundation::startup::undefineLegacyClass;
using foundation::tesseldata::tessel::detail::ObjectFunctionsInterface;

// The exact spelling matters: the forward-slash form of this folder is rejected in a later test.
constexpr const char* kdaObjects = "bin\\win64\\kda_objects";

// The process framework is stopped before and after each test, so every test begins with no
// framework.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { stopFramework(); }
    void TearDown() override { stopFramework(); }
};

TEST_F(StartUpTest, NoFrameworkUntilBundlesAreStarted) {
    EXPECT_FALSE(getFramework());
    // Starting bundles is what creates the process framework.
    installAndStart(kdaObjects);
    auto framework = getFramework();
    ASSERT_TRUE(framework);
    EXPECT_EQ(framework.GetState(), Bundle::STATE_ACTIVE);
    stopFramework();
    EXPECT_FALSE(getFramework());
    // A handle kept from before stopFramework stays usable and reports INSTALLED.
    EXPECT_EQ(framework.GetState(), Bundle::STATE_INSTALLED);
}

TEST_F(StartUpTest, KdaObjectsProvidesTheObjectFunctionsService) {
    // A filesystem path is accepted as well, and the bundle's location reads back as the original
    // string.
    auto bundles = installAndStart(std::filesystem::path(kdaObjects));
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].GetLocation(), kdaObjects);
    EXPECT_EQ(bundles[0].GetState(), Bundle::STATE_ACTIVE);

    auto context = getFramework().GetBundleContext();
    // Exactly one object-functions service exists, and it is owned by the started bundle.
    auto references = context.GetServiceReferences<ObjectFunctionsInterface>("");
    ASSERT_EQ(references.size(), 1u);
    EXPECT_TRUE(references[0].GetBundle() == bundles[0]);
    auto service = context.GetServiceObjects(references[0]).GetService();
    ASSERT_NE(service, nullptr);

    // Legacy arrays without hooks serialize as they are; a class's hooks run.
    const std::size_t one[] = {1, 1};
    OwnedQxArray plain(qxCreateOpaqueArray(2, one, "kt.legacy.Plain", qxOBJECT_CLASS));
    // An opaque array of a class with no hooks is returned as the same pointer, and its load hook
    // call does nothing.
    EXPECT_EQ(service->prepareForSerialization(plain.get()), plain.get());
    service->runLoadHooks(plain.get());
    int loads = 0;
    // The first hook builds a replacement array for saving, here the scalar 5. The second hook
    // runs on load and is counted here.
    defineLegacyClass("kt.legacy.Hooked", {[](const qxArray*) { return OwnedQxArray(qxCreateDoubleScalar(5)); },
                                           [&loads](qxArray*) { ++loads; }});
    OwnedQxArray hooked(qxCreateOpaqueArray(2, one, "kt.legacy.Hooked", qxOBJECT_CLASS));
    OwnedQxArray prepared(service->prepareForSerialization(hooked.get()));
    EXPECT_EQ(qxGetScalar(prepared.get()), 5.0);
    service->runLoadHooks(hooked.get());
    EXPECT_EQ(loads, 1);
    undefineLegacyClass("kt.legacy.Hooked");
    // A null array is refused by both hook entry points.
    EXPECT_ANY_THROW(service->prepareForSerialization(nullptr));
    EXPECT_ANY_THROW(service->runLoadHooks(nullptr));

    // The legacy-object model behind the service.
    OwnedQxArray legacyArray(foundation::startup::legacy::createLegacyHandles("hg.figure", 2));
    EXPECT_EQ(service->prepareForSerialization(legacyArray.get()), legacyArray.get());
    EXPECT_NO_THROW(service->runLoadHooks(legacyArray.get()));
    auto first = service->getLegacyObject(legacyArray.get(), 0);
    auto again = service->getLegacyObject(legacyArray.get(), 0);
    auto second = service->getLegacyObject(legacyArray.get(), 1);
    // Reading the same index twice yields the same identity, and different indices yield different
    // identities.
    EXPECT_EQ(first->identity(), again->identity());
    EXPECT_NE(first->identity(), second->identity());
    EXPECT_EQ(first->className(), "hg.figure");
    const std::size_t dims[2] = {1, 2};
    OwnedQxArray copy(qxCreateOpaqueArray(2, dims, "handle.handle"));
    // Writes the second object's handle into slot 0 of a fresh 1x2 handle array. Reading slot 0
    // back gives the same identity.
    second->storeInto(qxGetData(copy.get()), 0);
    EXPECT_EQ(service->getLegacyObject(copy.get(), 0)->identity(), second->identity());
    EXPECT_THROW(service->getLegacyObject(copy.get(), 1), foundation::core::except::UserException); // holds none
    // Index 2 is past the array's two elements.
    EXPECT_THROW(service->getLegacyObject(legacyArray.get(), 2), foundation::core::except::UserException);
    EXPECT_THROW(service->getLegacyObject(nullptr, 0), foundation::core::except::UserException);
}

TEST_F(StartUpTest, StartingAFolderAgainReusesItsBundles) {
    auto first = installAndStart(kdaObjects);
    auto framework = getFramework();
    // A second start of the same folder reuses both the framework and its bundle, and registers no
    // duplicate service.
    auto second = installAndStart(kdaObjects);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0] == first[0]);
    EXPECT_TRUE(getFramework() == framework);
    EXPECT_EQ(framework.GetBundleContext().GetServiceReferences<ObjectFunctionsInterface>().size(), 1u);
}

TEST_F(StartUpTest, FolderWithoutBundlesThrowsAndStartsNothing) {
    // An unknown folder, the forward-slash spelling and an empty string are each refused.
    for (const char* folder : {"bin\\win64\\no_such_folder", "bin/win64/kda_objects", ""}) {
        try {
            installAndStart(folder);
            ADD_FAILURE() << "no error for " << folder;
        } catch (const std::runtime_error& e) {
            // The message quotes the folder exactly as it was given.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + folder + "\""), std::string::npos) << e.what();
        }
    }
    // A failed start leaves no process framework behind.
    EXPECT_FALSE(getFramework());
}

TEST_F(StartUpTest, BuiltinBundlesOfAFolderStartInOrderWithValidContexts) {
    // These are static so the activators can reach them without capturing, however long the bundle
    // table keeps those activators.
    static std::vector<std::string> started;
    static std::vector<BundleContext> contexts;
    started.clear();
    contexts.clear();
    const std::string folder = "test/startup/two";
    for (const char* name : {"first", "second"}) {
        registerBuiltinBundle(folder, name, [name](BundleContext context) {
            started.push_back(name);
            contexts.push_back(context);
        });
    }

    auto bundles = installAndStart(folder);
    ASSERT_EQ(bundles.size(), 2u);
    // Activators run in the order their bundles were registered.
    EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
    for (const auto& context : contexts) EXPECT_TRUE(context);
    EXPECT_TRUE(contexts[1].GetBundle() == bundles[1]);

    stopFramework();
    for (const auto& context : contexts) EXPECT_FALSE(context);

    installAndStart(folder);
    // Stopping the process framework drops the installed bundles, so the next start runs both
    // activators again: 2 + 2 = 4.
    EXPECT_EQ(started.size(), 4u) << "a new process framework installs and starts the bundles afresh";
}

TEST_F(StartUpTest, FrameworkStoppedBehindItsBackIsReplaced) {
    installAndStart(kdaObjects);
    auto stopped = getFramework();
    // Stopping the framework directly, without stopFramework, is detected on the next start, which
    // builds a new framework.
    stopped.Stop();
    installAndStart(kdaObjects);
    auto framework = getFramework();
    EXPECT_FALSE(framework == stopped);
    EXPECT_EQ(framework.GetState(), Bundle::STATE_ACTIVE);
    EXPECT_EQ(framework.GetBundleContext().GetServiceReferences<ObjectFunctionsInterface>().size(), 1u);
}

TEST_F(StartUpTest, FailingActivatorPassesOutAndIsRetried) {
    static int attempts = 0;
    // The activator throws only on its first run.
    registerBuiltinBundle("test/startup/flaky", "flaky", [](BundleContext) {
        if (++attempts == 1) throw std::runtime_error("not yet");
    });
    // The activator's exception reaches the caller of installAndStart.
    EXPECT_THROW(installAndStart("test/startup/flaky"), std::runtime_error);
    auto bundles = installAndStart("test/startup/flaky");
    // The second call runs the activator again instead of treating the bundle as already started.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(bundles[0].GetState(), Bundle::STATE_ACTIVE);
}

TEST(BuiltinBundleTable, RejectsBadRegistrations) {
    // An empty folder, an empty name and a repeated folder and name pair are all refused.
    EXPECT_THROW(registerBuiltinBundle("", "name", nullptr), std::invalid_argument);
    EXPECT_THROW(registerBuiltinBundle("test/startup/bad", "", nullptr), std::invalid_argument);
    registerBuiltinBundle("test/startup/bad", "once", nullptr);
    EXPECT_THROW(registerBuiltinBundle("test/startup/bad", "once", nullptr), std::invalid_argument);
    // The kdaObjects folder refuses this registration as well.
    EXPECT_THROW(registerBuiltinBundle(kdaObjects, "kda_objects", nullptr), std::invalid_argument);
}

} // namespace
