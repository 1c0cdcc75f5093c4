// The service registry and bundle lifecycle of the framework subset.
#include "host/cppmicroservices/Framework.hpp"
#include "host/startup/StartUp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace svc_test {
// This type is used only to check the form of interface IDs, which include its namespace.
struct Named {};
} // namespace svc_test

namespace {

using namespace cppmicroservices;

// This is the interface that services are registered and looked up under.
struct Greeter {
    virtual ~Greeter() = default;
    virtual std::string greet() const = 0;
};

// This type is never registered, so every lookup under it comes back empty.
struct Unused {
    virtual ~Unused() = default;
};

struct FixedGreeter : Greeter {
    // The default text "hello" is what the registration-dropping test expects to read back.
    explicit FixedGreeter(std::string text = "hello") : text(std::move(text)) {}
    std::string greet() const override { return text; }
    std::string text;
};

// The result follows the registry's reference order, which the ranking and filter tests compare
// against. An empty filter lists every Greeter.
std::vector<std::string> greetings(const BundleContext& context, const std::string& filter = "") {
    std::vector<std::string> result;
    for (const auto& reference : context.GetServiceReferences<Greeter>(filter))
        result.push_back(context.GetService(reference)->greet());
    return result;
}

// Each test gets its own started framework. TearDown stops it, and stopping unregisters whatever
// the test left behind.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        framework = FrameworkFactory().NewFramework();
        framework.Start();
        context = framework.GetBundleContext();
        // An ASSERT in SetUp ends the test before its body runs on an invalid context.
        ASSERT_TRUE(context);
    }
    void TearDown() override { framework.Stop(); }

    Framework framework;
    BundleContext context;
};

TEST_F(RegistryTest, ServiceIsFoundUnderItsInterfaceOnly) {
    auto service = std::make_shared<FixedGreeter>();
    auto registration = context.RegisterService<Greeter>(service);
    EXPECT_TRUE(registration);

    auto references = context.GetServiceReferences<Greeter>();
    ASSERT_EQ(references.size(), 1u);
    // Direct lookup and lookup through service objects both yield the registered instance itself,
    // not a copy.
    EXPECT_EQ(context.GetService(references[0]).get(), service.get());
    EXPECT_EQ(context.GetServiceObjects(references[0]).GetService().get(), service.get());
    EXPECT_EQ(references[0], registration.GetReference());
    // The reference reports the same interface ID that the template computes for Greeter.
    EXPECT_EQ(references[0].GetInterfaceId(), us_service_interface_iid<Greeter>());
    // A service registered through the framework's own context belongs to the framework bundle.
    EXPECT_TRUE(references[0].GetBundle() == framework);
    // The registry adds a service.id property of type long, which is nonzero here.
    EXPECT_NE(std::any_cast<long>(references[0].GetProperty("service.id")), 0);
    EXPECT_FALSE(references[0].GetProperty("missing").has_value());

    EXPECT_TRUE(context.GetServiceReferences<Unused>().empty());
    EXPECT_FALSE(context.GetServiceReference<Unused>());
    // A default-constructed reference is rejected with invalid_argument rather than answered with
    // null.
    EXPECT_THROW(context.GetService(ServiceReference<Unused>()), std::invalid_argument);
}

TEST(ServiceInterfaceId, IsTheReadableTypeName) {
    // The interface ID is the namespace-qualified type name, with no mangling.
    EXPECT_EQ(us_service_interface_iid<svc_test::Named>(), "svc_test::Named");
}

// Five services cover a string value, a literal value, an integer value, an empty string and a
// missing property.
TEST_F(RegistryTest, FilterMatchesStringPropertiesOnly) {
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("a"), {{"name", std::string("a")}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("b"), {{"name", "b"}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("seven"), {{"name", 7}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("empty"), {{"name", std::string()}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("none"));

    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    };
    // Expected lists are in registration order, because no service sets a ranking. They show that
    // matching is case-sensitive, that the integer 7 never matches "7", that "(name=)" matches
    // only the empty string, and that an absent key matches nothing.
    const Case cases[] = {
        {"", {"a", "b", "seven", "empty", "none"}},
        {"(name=a)", {"a"}},
        {"(name=b)", {"b"}},
        {"(name=7)", {}},
        {"(name=)", {"empty"}},
        {"(name=A)", {}},
        {"(other=a)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(greetings(context, c.filter), c.expected) << c.filter;
}

TEST_F(RegistryTest, UnsupportedFiltersAreRejected) {
    // Only a single parenthesized key=value equality is accepted. Missing parentheses, an empty
    // key or value part, other operators, wildcards, composite filters and a key containing a
    // space all throw.
    for (const char* filter : {"name=a", "(name=a", "name=a)", "()", "(name)", "(=a)", "(name~=a)", "(name>=a)",
                               "(name<=a)", "(name=a*)", "(&(name=a)(x=y))", "(!(name=a))", "(na me=a)"}) {
        EXPECT_THROW(context.GetServiceReferences<Greeter>(filter), std::invalid_argument) << filter;
    }
}

// Registration order interleaves rankings, so the expected order can only come from sorting by
// ranking.
TEST_F(RegistryTest, RankingOrdersServicesThenRegistrationOrder) {
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("plain1"));
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("high1"), {{"service.ranking", 5}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("plain2"));
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("low"), {{"service.ranking", -1}});
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("high2"), {{"service.ranking", 5}});

    // Highest ranking comes first and ties keep registration order. Services without a ranking
    // fall between 5 and -1, ranking as 0 would.
    EXPECT_EQ(greetings(context), (std::vector<std::string>{"high1", "high2", "plain1", "plain2", "low"}));
    // A single-reference lookup returns the first entry of that order.
    EXPECT_EQ(context.GetService(context.GetServiceReference<Greeter>())->greet(), "high1");

    // A ranking given as a string is rejected, and the failed registration adds nothing, so the
    // count stays at 5.
    EXPECT_THROW(context.RegisterService<Greeter>(std::make_shared<FixedGreeter>("bad"),
                                                  {{"service.ranking", std::string("9")}}),
                 ServiceException);
    EXPECT_EQ(greetings(context).size(), 5u);
}

TEST_F(RegistryTest, UnregisterRemovesTheServiceAndReleasesIt) {
    auto service = std::make_shared<FixedGreeter>();
    std::weak_ptr<FixedGreeter> watch = service;
    auto registration = context.RegisterService<Greeter>(service);
    auto reference = context.GetServiceReference<Greeter>();
    // Dropping the local owner leaves the registry as the only holder, so the expired weak pointer
    // below shows that Unregister released it.
    service.reset();

    registration.Unregister();
    EXPECT_FALSE(registration);
    EXPECT_TRUE(context.GetServiceReferences<Greeter>().empty());
    // An unregistered reference is still a non-empty handle, but it resolves to no service and no
    // bundle.
    EXPECT_TRUE(reference) << "a reference stays a handle after unregistration";
    EXPECT_EQ(context.GetService(reference), nullptr);
    EXPECT_FALSE(reference.GetBundle());
    EXPECT_TRUE(watch.expired()) << "the registry must not keep an unregistered service alive";
    // A second Unregister, reading the reference afterwards, and unregistering a default
    // registration all throw logic_error.
    EXPECT_THROW(registration.Unregister(), std::logic_error);
    EXPECT_THROW(registration.GetReference(), std::logic_error);
    EXPECT_THROW(ServiceRegistration<Greeter>().Unregister(), std::logic_error);
}

TEST_F(RegistryTest, DroppingTheRegistrationKeepsTheService) {
    // The returned registration is a discarded temporary, yet the service stays listed, so
    // destroying a registration does not unregister it.
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>());
    EXPECT_EQ(greetings(context), std::vector<std::string>{"hello"});
}

// A service whose destructor uses the registry: released services must be
// destroyed after the registry's locks are dropped.
struct ReentrantGreeter : FixedGreeter {
    explicit ReentrantGreeter(BundleContext context) : context(std::move(context)) {}
    // Records how many Greeter references are visible while the object is being destroyed, or 99
    // if the context is invalid.
    ~ReentrantGreeter() override { seen = context ? context.GetServiceReferences<Greeter>().size() : 99; }
    BundleContext context;
    // The value is static so it can be read after the instance is gone.
    static inline std::size_t seen = 0;
};

TEST_F(RegistryTest, ServiceDestructorMayUseTheRegistry) {
    // Starting at 42 shows whether the destructor ran at all.
    ReentrantGreeter::seen = 42;
    // No local owner is kept, so Unregister drops the last reference and runs the destructor.
    auto registration = context.RegisterService<Greeter>(std::make_shared<ReentrantGreeter>(context));
    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>());
    registration.Unregister();
    // A value of 1 means the destructor ran, reached the registry, and saw only the second
    // greeter, so the first was already removed from lookup.
    EXPECT_EQ(ReentrantGreeter::seen, 1u);
}

TEST_F(RegistryTest, RegistrationErrors) {
    // A null service pointer is refused with a ServiceException.
    EXPECT_THROW(context.RegisterService<Greeter>(std::shared_ptr<Greeter>()), ServiceException);
    // A default-constructed context refuses registration with ServiceException and lookup with
    // runtime_error.
    EXPECT_THROW(BundleContext().RegisterService<Greeter>(std::make_shared<FixedGreeter>()), ServiceException);
    EXPECT_THROW(BundleContext().GetServiceReferences<Greeter>(), std::runtime_error);
    // None of the failed registrations left an entry behind.
    EXPECT_TRUE(context.GetServiceReferences<Greeter>().empty());
}

// Walks the framework through its states: INSTALLED with no context, STARTING after Init, ACTIVE
// after Start, and INSTALLED again after Stop.
TEST(FrameworkLifecycle, StopInvalidatesContextsAndRestartGivesANewOne) {
    auto framework = FrameworkFactory().NewFramework();
    EXPECT_EQ(framework.GetBundleId(), 0);
    EXPECT_EQ(framework.GetState(), Bundle::STATE_INSTALLED);
    EXPECT_FALSE(framework.GetBundleContext());
    framework.Init();
    EXPECT_EQ(framework.GetState(), Bundle::STATE_STARTING);
    framework.Start();
    EXPECT_EQ(framework.GetState(), Bundle::STATE_ACTIVE);

    auto context = framework.GetBundleContext();
    // The copy shares the original's validity, so both turn false together when the framework
    // stops.
    auto copy = context;
    auto service = std::make_shared<FixedGreeter>();
    context.RegisterService<Greeter>(service);
    framework.Stop();

    EXPECT_EQ(framework.GetState(), Bundle::STATE_INSTALLED);
    EXPECT_FALSE(context);
    EXPECT_FALSE(copy);
    // A use count of 1 means the registry released its shared pointer when the framework stopped.
    EXPECT_EQ(service.use_count(), 1) << "stopping the framework unregisters its services";
    try {
        copy.RegisterService<Greeter>(service);
        FAIL() << "registered on a stopped framework";
    } catch (const ServiceException& e) {
        // The exact message text is part of what is checked.
        EXPECT_STREQ(e.what(), "The bundle context is no longer valid");
    }
    EXPECT_THROW(context.GetServiceReferences<Greeter>(), std::runtime_error);
    EXPECT_THROW(context.GetBundle(), std::runtime_error);

    // A restart hands out a new context with an empty registry, while the old context stays
    // invalid.
    framework.Start();
    auto fresh = framework.GetBundleContext();
    EXPECT_TRUE(fresh);
    EXPECT_FALSE(context) << "an invalidated context stays invalid";
    EXPECT_TRUE(fresh.GetServiceReferences<Greeter>().empty());
    framework.Stop();
}

TEST(FrameworkLifecycle, ContextOutlivingItsFrameworkIsInvalid) {
    // This context outlives the framework that created it.
    BundleContext context;
    {
        auto framework = FrameworkFactory().NewFramework();
        framework.Start();
        context = framework.GetBundleContext();
    }
    EXPECT_FALSE(context);
    EXPECT_THROW(context.RegisterService<Greeter>(std::make_shared<FixedGreeter>()), ServiceException);
}

// Any call on an empty Bundle or Framework handle throws invalid_argument.
TEST(FrameworkLifecycle, EmptyBundleHandleThrows) {
    Bundle empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty.GetBundleId(), std::invalid_argument);
    EXPECT_THROW(empty.Start(), std::invalid_argument);
    EXPECT_THROW(Framework().Init(), std::invalid_argument);
}

// Bundles come from the start-up layer's table of built-in bundles.
class BundleTest : public RegistryTest {
protected:
    // The key under which the built-in bundle table finds this suite's two bundles.
    static constexpr const char* folder = "test/registry/bundles";

    // Runs once per suite. The built-in bundle table refuses a duplicate folder and name pair, so
    // registering per test would throw.
    static void SetUpTestSuite() {
        // The activator counts starts, keeps its context, and registers a greeter before it may
        // throw, so the failure test can check that the registration is undone.
        foundation::startup::registerBuiltinBundle(folder, "provider", [](BundleContext bundleContext) {
            ++starts;
            providerContext = bundleContext;
            bundleContext.RegisterService<Greeter>(std::make_shared<FixedGreeter>("from provider"));
            // exchange(false) makes the injected failure happen exactly once.
            if (failNextStart.exchange(false)) throw std::runtime_error("provider failed");
        });
        // A bundle with no activator can still be installed.
        foundation::startup::registerBuiltinBundle(folder, "plain", nullptr);
    }

    // These statics are shared by every test in the suite, which is why the first test resets
    // starts.
    static inline int starts = 0;
    static inline std::atomic<bool> failNextStart{false};
    static inline BundleContext providerContext;
};

TEST_F(BundleTest, InstallStartAndStopABundle) {
    starts = 0;
    // Bundles come back in registration order, installed but not started, with different positive
    // IDs and the folder as their location.
    auto bundles = context.InstallBundles(folder);
    ASSERT_EQ(bundles.size(), 2u);
    auto provider = bundles[0];
    EXPECT_EQ(provider.GetSymbolicName(), "provider");
    EXPECT_EQ(bundles[1].GetSymbolicName(), "plain");
    EXPECT_EQ(provider.GetLocation(), folder);
    EXPECT_GT(provider.GetBundleId(), 0);
    EXPECT_NE(provider.GetBundleId(), bundles[1].GetBundleId());
    EXPECT_EQ(provider.GetState(), Bundle::STATE_INSTALLED);
    EXPECT_FALSE(provider.GetBundleContext());
    EXPECT_TRUE(greetings(context).empty());

    // Installing the same folder again returns the bundles already installed.
    auto again = context.InstallBundles(folder);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[0] == provider) << "a location is installed once";

    provider.Start();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(provider.GetState(), Bundle::STATE_ACTIVE);
    EXPECT_TRUE(providerContext);
    EXPECT_TRUE(providerContext.GetBundle() == provider);
    EXPECT_EQ(greetings(context), std::vector<std::string>{"from provider"});
    EXPECT_TRUE(context.GetServiceReference<Greeter>().GetBundle() == provider);
    // Starting a bundle that is already active does not run its activator again.
    provider.Start();
    EXPECT_EQ(starts, 1) << "starting an active bundle does nothing";

    // A copy of the context is taken before Stop, to show that every copy becomes invalid.
    auto stoppedContext = providerContext;
    provider.Stop();
    EXPECT_EQ(provider.GetState(), Bundle::STATE_INSTALLED);
    EXPECT_FALSE(stoppedContext);
    EXPECT_TRUE(greetings(context).empty()) << "a stopping bundle's services are unregistered";
    EXPECT_THROW(stoppedContext.RegisterService<Greeter>(std::make_shared<FixedGreeter>()), ServiceException);
    EXPECT_TRUE(context) << "stopping a bundle leaves the others' contexts valid";

    provider.Start();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(providerContext);
    // Stopping the framework stops the active provider bundle too, which invalidates its context.
    framework.Stop();
    EXPECT_FALSE(providerContext);
    EXPECT_EQ(provider.GetState(), Bundle::STATE_INSTALLED);
}

TEST_F(BundleTest, FailingActivatorLeavesTheBundleInstalled) {
    auto provider = context.InstallBundles(folder)[0];
    // The next activator run registers a service and then throws.
    failNextStart = true;
    EXPECT_THROW(provider.Start(), std::runtime_error);
    EXPECT_EQ(provider.GetState(), Bundle::STATE_INSTALLED);
    // After the failed start, the context the activator stored is already invalid.
    EXPECT_FALSE(providerContext);
    EXPECT_TRUE(greetings(context).empty()) << "what the failed activator registered is gone";

    // The flag was cleared by the failed run, so this start succeeds.
    provider.Start();
    EXPECT_EQ(provider.GetState(), Bundle::STATE_ACTIVE);
    EXPECT_EQ(greetings(context).size(), 1u);
}

TEST_F(BundleTest, InstallErrors) {
    // A folder with no registered bundles throws runtime_error.
    EXPECT_THROW(context.InstallBundles("test/registry/nothing-here"), std::runtime_error);
    auto idle = FrameworkFactory().NewFramework();
    // A framework that has not been initialized hands out an empty context, and installing through
    // it throws.
    EXPECT_THROW(idle.GetBundleContext().InstallBundles(folder), std::runtime_error);
    idle.Init();
    auto provider = idle.GetBundleContext().InstallBundles(folder)[0];
    // After Stop, the installed bundle has no running framework to start in.
    idle.Stop();
    EXPECT_THROW(provider.Start(), std::runtime_error) << "its framework is not started";
}

// Four threads each register 50 greeters tagged with their own owner property and look them up
// while the other threads are registering.
TEST_F(RegistryTest, ConcurrentRegistrationAndLookup) {
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::vector<std::thread> workers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string owner = "owner" + std::to_string(t);
            std::vector<ServiceRegistration<Greeter>> registrations;
            for (int i = 0; i < perThread; ++i) {
                registrations.push_back(
                    context.RegisterService<Greeter>(std::make_shared<FixedGreeter>(owner), {{"owner", owner}}));
                // The filter returns only this thread's services, and each one must greet with its
                // owner's text.
                for (const auto& reference : context.GetServiceReferences<Greeter>("(owner=" + owner + ")")) {
                    auto service = context.GetService(reference);
                    if (!service || service->greet() != owner) ++mismatches;
                }
            }
            // Unregisters indices 0, 2, ..., 48, which is 25 per thread, leaving 4*50/2 = 100
            // registered services.
            for (int i = 0; i < perThread; i += 2) registrations[i].Unregister();
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(context.GetServiceReferences<Greeter>().size(), std::size_t(threads * perThread / 2));
}

} // namespace
