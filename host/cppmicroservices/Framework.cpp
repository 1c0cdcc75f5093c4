// The service registry: framework, bundles, contexts, references and filters.
#include "host/cppmicroservices/Framework.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace cppmicroservices {
namespace detail {

namespace {

// One message for every invalid-context failure, whether it comes from coreOf or from the check
// inside registerService, whatever exception type carries it.
constexpr const char* invalidContextText = "The bundle context is no longer valid";

// The process-wide bundle locator with its own mutex. install copies it under the lock and calls
// the copy unlocked, so SetBundleLocator can replace it while a lookup is still running.
struct LocatorSlot {
    std::mutex mutex;
    BundleLocator locator;
};

// A function-local static is built on first use, so the slot exists even when SetBundleLocator is
// called during another file's static initialisation.
LocatorSlot& locatorSlot() {
    static LocatorSlot slot;
    return slot;
}

// One counter shared by every framework in the process. The release increment pairs with the
// acquire load in serviceRegistryGeneration.
std::atomic<std::uint64_t> registryGeneration{0};

// Called after each change of a registry, while its lock is still held.
void registryChanged() noexcept { registryGeneration.fetch_add(1, std::memory_order_release); }

// A parsed service filter: match everything, or one string property.
struct Filter {
    bool matchAll = true;
    std::string key;
    std::string value;

    // Only std::string and const char* property values can match. For the filter (lang=en), a
    // property lang holding std::string "en" or const char* "en" matches. An int, a null const
    // char* or a missing key does not.
    bool matches(const ServiceProperties& properties) const {
        if (matchAll) return true;
        auto it = properties.find(key);
        if (it == properties.end()) return false;
        if (auto text = std::any_cast<std::string>(&it->second)) return *text == value;
        if (auto text = std::any_cast<const char*>(&it->second)) return *text && value == *text;
        return false;
    }
};

// Example: "(lang=en)" gives body "lang=en", equals 4, key "lang" and value "en". The first '='
// splits the two, so "(a=b=c)" has value "b=c". "(a<=1)" is refused because its key "a<" holds
// '<'.
Filter parseFilter(const std::string& text) {
    if (text.empty()) return {};
    // The lambda is declared to return Filter only so that "return fail();" compiles; it always
    // throws.
    auto fail = [&text]() -> Filter {
        throw std::invalid_argument("Unsupported service filter \"" + text +
                                    "\": only an empty filter or (key=value) is understood");
    };
    // The shortest accepted text is "(k=)", which has an empty value. "()" and "(k)" fail here or
    // at the '=' check.
    if (text.size() < 4 || text.front() != '(' || text.back() != ')') return fail();
    const std::string_view body(text.data() + 1, text.size() - 2);
    const auto equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) return fail();
    const auto key = body.substr(0, equals);
    const auto value = body.substr(equals + 1);
    // Anything that would make this a different filter operator, a compound
    // filter or a wildcard match is refused rather than half understood.
    if (key.find_first_of("()<>~=*&|!\\ \t") != std::string_view::npos ||
        value.find_first_of("()*\\") != std::string_view::npos)
        return fail();
    // matchAll is false, so matches() compares the single key and value.
    return Filter{false, std::string(key), std::string(value)};
}

// A missing ranking counts as 0. Any type other than int throws, a long 5 or a string "5"
// included. registerService calls this before it takes its lock.
int rankingOf(const ServiceProperties& properties) {
    auto it = properties.find("service.ranking");
    if (it == properties.end()) return 0;
    if (auto ranking = std::any_cast<int>(&it->second)) return *ranking;
    throw ServiceException("RegisterService: the property service.ranking must be an int");
}

} // namespace

std::uint64_t serviceRegistryGeneration() noexcept { return registryGeneration.load(std::memory_order_acquire); }

// One ContextData is shared by every copy of a BundleContext. Clearing valid at stop invalidates
// all copies at once. The weak core lets a context outlive its framework without keeping it alive.
struct ContextData {
    ContextData(std::weak_ptr<CoreFramework> core, BundleData* bundle) : core(std::move(core)), bundle(bundle) {}

    std::weak_ptr<CoreFramework> core;
    BundleData* bundle; // owned by the core; use only while the core is locked
    // Atomic because coreOf and BundleContext::operator bool read it without the bundle mutex.
    std::atomic<bool> valid{true};
};

// shared_from_this lets bundleOf and BundleContext::GetBundle make a handle from the raw
// BundleData pointer held by contexts and records.
struct BundleData : std::enable_shared_from_this<BundleData> {
    BundleData(long id, std::string symbolicName, std::string location, std::function<void(BundleContext)> activator)
        : id(id),
          symbolicName(std::move(symbolicName)),
          location(std::move(location)),
          activator(std::move(activator)) {}

    const long id;
    const std::string symbolicName;
    const std::string location;
    const std::function<void(BundleContext)> activator;
    // Guarded by the core's bundle mutex.
    Bundle::State state = Bundle::STATE_INSTALLED;
    // Null while the bundle is installed. Each start makes a new one, so a context from an earlier
    // start stays invalid after a restart.
    std::shared_ptr<ContextData> context;
};

// One record per registration. It is shared by the registry vector and by every reference and
// registration to it. All fields except service can be read without a lock.
struct ServiceRecord {
    ServiceRecord(long id, std::string interfaceId, ServiceProperties properties, int ranking,
                  std::weak_ptr<CoreFramework> core, BundleData* bundle, std::shared_ptr<void> service)
        : id(id),
          interfaceId(std::move(interfaceId)),
          properties(std::move(properties)),
          ranking(ranking),
          core(std::move(core)),
          bundle(bundle),
          service(std::move(service)) {}

    const long id;
    const std::string interfaceId;
    const ServiceProperties properties;
    const int ranking;
    const std::weak_ptr<CoreFramework> core;
    BundleData* const bundle;
    // Atomic because ServiceRegistrationBase::operator bool reads it without a lock.
    std::atomic<bool> registered{true};
    // Guarded by the core's registry mutex; dropped at unregistration so that
    // the registry stops keeping the service alive.
    std::shared_ptr<void> service;
};

class CoreFramework : public std::enable_shared_from_this<CoreFramework> {
public:
    // Service objects released by an operation; they are destroyed after the
    // locks are dropped, since a service's destructor may call back in here.
    using Released = std::vector<std::shared_ptr<void>>;

    // The system bundle takes id 0 and goes first in m_bundles; isSystem and start() depend on
    // both. No lock is needed because the core is not yet shared.
    static Bundle newFramework() {
        auto core = std::make_shared<CoreFramework>();
        auto system = std::make_shared<BundleData>(core->m_nextBundleId++, "system_bundle", "System Bundle", nullptr);
        core->m_bundles.push_back(system);
        return core->handle(system);
    }

    // Runs when the last Bundle handle drops. Outstanding registrations then report false, and
    // cached lookups see a new generation.
    ~CoreFramework() {
        for (auto& [interfaceId, records] : m_services) {
            for (auto& record : records) {
                record->registered = false;
                record->service.reset();
            }
        }
        registryChanged();
    }

    // Each Bundle holds a strong pointer to the core, so any bundle handle keeps the whole
    // framework alive.
    Bundle handle(std::shared_ptr<BundleData> bundle) { return Bundle(shared_from_this(), std::move(bundle)); }

    BundleContext contextOf(const BundleData& bundle) const {
        std::lock_guard lock(m_bundlesMutex);
        return BundleContext(bundle.context);
    }

    Bundle::State stateOf(const BundleData& bundle) const {
        std::lock_guard lock(m_bundlesMutex);
        return bundle.state;
    }

    // Only acts on an installed system bundle. Calling it again while starting or active keeps the
    // current context.
    void init() {
        std::lock_guard lock(m_bundlesMutex);
        auto& system = *m_bundles.front();
        if (system.state == Bundle::STATE_INSTALLED) {
            system.context = newContext(system);
            system.state = Bundle::STATE_STARTING;
        }
    }

    // The system path sets ACTIVE under a second lock because init() takes and releases the mutex
    // itself. Another bundle starts only from INSTALLED, so starting it twice is a no-op.
    void start(BundleData& bundle) {
        if (isSystem(bundle)) {
            init();
            std::lock_guard lock(m_bundlesMutex);
            bundle.state = Bundle::STATE_ACTIVE;
            return;
        }
        std::shared_ptr<ContextData> context;
        {
            std::lock_guard lock(m_bundlesMutex);
            if (bundle.state != Bundle::STATE_INSTALLED) return;
            // front() is the system bundle. Other bundles may start once Init or Start has moved
            // it past INSTALLED.
            if (m_bundles.front()->state == Bundle::STATE_INSTALLED)
                throw std::runtime_error("Cannot start bundle \"" + bundle.symbolicName +
                                         "\": its framework is not started");
            context = bundle.context = newContext(bundle);
            bundle.state = Bundle::STATE_STARTING;
        }
        // The activator runs unlocked: it may register services, install or
        // start other bundles.
        try {
            if (bundle.activator) bundle.activator(BundleContext(context));
        } catch (...) {
            // released is declared before the lock guard, so the guard is destroyed first. Service
            // destructors then run unlocked.
            Released released;
            std::lock_guard lock(m_bundlesMutex);
            // The activator, or another thread, may already have stopped and restarted the bundle.
            // Tear down only if the context is still the one made by this start.
            if (bundle.context == context) stopLocked(bundle, released);
            throw;
        }
        std::lock_guard lock(m_bundlesMutex);
        // If the bundle was stopped during its activator, it stays INSTALLED instead of becoming
        // ACTIVE.
        if (bundle.context == context) bundle.state = Bundle::STATE_ACTIVE;
    }

    void stop(BundleData& bundle) {
        Released released;
        std::lock_guard lock(m_bundlesMutex);
        if (isSystem(bundle)) {
            // Reverse order stops the most recently installed bundles first and the system bundle
            // last, which also invalidates the framework's own context.
            for (auto it = m_bundles.rbegin(); it != m_bundles.rend(); ++it) stopLocked(**it, released);
        } else {
            stopLocked(bundle, released);
        }
    }

    // A bundle with the same location and symbolic name is returned as its existing handle, not
    // installed again. Example: installing "x" twice, with descriptions A and B, returns the same
    // two handles with the same ids both times.
    std::vector<Bundle> install(const std::string& location) {
        BundleLocator locator;
        {
            std::lock_guard lock(locatorSlot().mutex);
            locator = locatorSlot().locator;
        }
        const auto descriptions = locator ? locator(location) : std::vector<BundleDescription>{};
        if (descriptions.empty())
            throw std::runtime_error("InstallBundles: no bundles found at location \"" + location + "\"");

        std::vector<Bundle> installed;
        std::lock_guard lock(m_bundlesMutex);
        for (const auto& description : descriptions) {
            auto existing = std::find_if(m_bundles.begin(), m_bundles.end(), [&](const auto& bundle) {
                return bundle->location == location && bundle->symbolicName == description.symbolicName;
            });
            if (existing != m_bundles.end()) {
                installed.push_back(handle(*existing));
                continue;
            }
            auto bundle = std::make_shared<BundleData>(m_nextBundleId++, description.symbolicName, location,
                                                       description.activator);
            m_bundles.push_back(bundle);
            installed.push_back(handle(std::move(bundle)));
        }
        return installed;
    }

    // The registry sets service.id, replacing any caller value, as a long. Example: with rankings
    // [10, 5, 5, 0], a new 5 goes after both existing 5s and before the 0. upper_bound stops at
    // the first ranking below 5, so earlier registrations win ties.
    std::shared_ptr<ServiceRecord> registerService(const ContextData& context, std::string interfaceId,
                                                   std::shared_ptr<void> service, ServiceProperties properties) {
        const int ranking = rankingOf(properties);
        std::unique_lock lock(m_registryMutex);
        // Checked under the registry lock: stopping a bundle invalidates its
        // context before it takes this lock to unregister the bundle's services.
        if (!context.valid) throw ServiceException(invalidContextText);
        const long id = m_nextServiceId++;
        properties["service.id"] = id;
        auto record = std::make_shared<ServiceRecord>(id, interfaceId, std::move(properties), ranking, weak_from_this(),
                                                      context.bundle, std::move(service));
        // operator[] creates the vector on an interface's first registration.
        auto& records = m_services[interfaceId];
        auto position = std::upper_bound(records.begin(), records.end(), ranking,
                                         [](int rank, const auto& other) { return rank > other->ranking; });
        records.insert(position, record);
        registryChanged();
        return record;
    }

    // Returns shared pointers in ranking order. The filter is evaluated under the shared lock, and
    // an unknown interface gives an empty list.
    std::vector<std::shared_ptr<ServiceRecord>> find(const std::string& interfaceId, const Filter& filter) const {
        std::vector<std::shared_ptr<ServiceRecord>> found;
        std::shared_lock lock(m_registryMutex);
        auto it = m_services.find(interfaceId);
        if (it == m_services.end()) return found;
        for (const auto& record : it->second)
            if (filter.matches(record->properties)) found.push_back(record);
        return found;
    }

    // Read under the lock because unregister and stopLocked move the pointer out. The result is
    // null once the service is unregistered.
    std::shared_ptr<void> serviceOf(const ServiceRecord& record) const {
        std::shared_lock lock(m_registryMutex);
        return record.service;
    }

    // The registered check runs under the exclusive lock, so of two concurrent Unregister calls
    // the second throws. released outlives the lock, so the service is destroyed unlocked.
    void unregister(ServiceRecord& record) {
        Released released;
        std::unique_lock lock(m_registryMutex);
        if (!record.registered) throw std::logic_error("Unregister: the service is already unregistered");
        auto& records = m_services[record.interfaceId];
        std::erase_if(records, [&](const auto& other) { return other.get() == &record; });
        record.registered = false;
        released.push_back(std::move(record.service));
        registryChanged();
    }

    // An unregistered record gives an empty Bundle, even though its bundle pointer stays set.
    Bundle bundleOf(const ServiceRecord& record) {
        std::shared_lock lock(m_registryMutex);
        if (!record.registered) return {};
        return handle(record.bundle->shared_from_this());
    }

private:
    // Only the bundle made in newFramework gets id 0.
    static bool isSystem(const BundleData& bundle) { return bundle.id == 0; }

    std::shared_ptr<ContextData> newContext(BundleData& bundle) {
        return std::make_shared<ContextData>(weak_from_this(), &bundle);
    }

    // Needs the bundle mutex.
    void stopLocked(BundleData& bundle, Released& released) {
        // A bundle without a context is not started, so stopping it again does nothing.
        if (!bundle.context) return;
        // The context is invalidated before the registry lock is taken. A registerService that
        // already passed its check has inserted its record, and the loop below erases it. Any
        // later call sees valid as false and throws.
        bundle.context->valid = false;
        bundle.context.reset();
        bundle.state = Bundle::STATE_INSTALLED;
        // Taken while the bundle mutex is held, which follows the declared lock order.
        std::unique_lock lock(m_registryMutex);
        for (auto& [interfaceId, records] : m_services) {
            std::erase_if(records, [&](const auto& record) {
                if (record->bundle != &bundle) return false;
                record->registered = false;
                released.push_back(std::move(record->service));
                return true;
            });
        }
        registryChanged();
    }

    // Lock order: bundle mutex before registry mutex.
    mutable std::mutex m_bundlesMutex;
    // Never shrinks, so the raw BundleData pointers in contexts and records stay valid as long as
    // the core lives.
    std::vector<std::shared_ptr<BundleData>> m_bundles; // the system bundle first
    long m_nextBundleId = 0;

    mutable std::shared_mutex m_registryMutex;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ServiceRecord>>> m_services; // best ranked first
    // Ids start at 1 and are never reused within a framework.
    long m_nextServiceId = 1;
};

} // namespace detail

namespace {

// The core behind a valid context, or the exception of an invalid one.
template <class Exception = std::runtime_error>
std::shared_ptr<detail::CoreFramework> coreOf(const std::shared_ptr<detail::ContextData>& context) {
    std::shared_ptr<detail::CoreFramework> core;
    // A context counts as valid only if its flag is set and its framework still exists. Locking
    // the core also keeps the framework alive for the caller.
    if (context && context->valid) core = context->core.lock();
    if (!core) throw Exception(detail::invalidContextText);
    return core;
}

} // namespace

// --- Bundle ------------------------------------------------------------------

detail::BundleData& Bundle::data() const {
    // Empty handles, such as a default-constructed Framework or the result of bundleOf for an
    // unregistered record, throw here.
    if (!m_data) throw std::invalid_argument("The bundle object is empty");
    return *m_data;
}

long Bundle::GetBundleId() const { return data().id; }
std::string Bundle::GetSymbolicName() const { return data().symbolicName; }
std::string Bundle::GetLocation() const { return data().location; }
// data() first: it throws for an empty handle, whose core is null.
Bundle::State Bundle::GetState() const {
    auto& bundle = data();
    return m_core->stateOf(bundle);
}

void Bundle::Start() {
    auto& bundle = data();
    m_core->start(bundle);
}

void Bundle::Stop() {
    auto& bundle = data();
    m_core->stop(bundle);
}

BundleContext Bundle::GetBundleContext() const {
    auto& bundle = data();
    return m_core->contextOf(bundle);
}

void Framework::Init() {
    // Called only for its throw on an empty framework, before m_core is used.
    data();
    m_core->init();
}

Framework FrameworkFactory::NewFramework() { return Framework(detail::CoreFramework::newFramework()); }

void SetBundleLocator(BundleLocator locator) {
    auto& slot = detail::locatorSlot();
    std::lock_guard lock(slot.mutex);
    slot.locator = std::move(locator);
}

// --- Services ------------------------------------------------------------------

std::any ServiceReferenceBase::GetProperty(const std::string& key) const {
    // Properties stay readable after unregistration because the record keeps them.
    if (!m_record) return {};
    auto it = m_record->properties.find(key);
    return it == m_record->properties.end() ? std::any() : it->second;
}

Bundle ServiceReferenceBase::GetBundle() const {
    // If the owning framework is gone, an empty Bundle is returned instead of a dereference of a
    // dead core.
    auto core = m_record ? m_record->core.lock() : nullptr;
    return core ? core->bundleOf(*m_record) : Bundle();
}

std::string ServiceReferenceBase::GetInterfaceId() const { return m_record ? m_record->interfaceId : std::string(); }

// False for an empty registration, after Unregister, after the bundle stops, and once the
// framework's destructor has run.
ServiceRegistrationBase::operator bool() const noexcept { return m_record && m_record->registered; }

void ServiceRegistrationBase::requireRegistered(const char* operation) const {
    if (!*this) throw std::logic_error(std::string(operation) + ": the service is not registered");
}

void ServiceRegistrationBase::Unregister() {
    // This is only a quick check. core->unregister repeats it under the lock for concurrent
    // callers.
    requireRegistered("Unregister");
    auto core = m_record->core.lock();
    // The record can still read as registered while its framework is being destroyed, so the
    // expired core is reported the same way.
    if (!core) throw std::logic_error("Unregister: the service is not registered");
    core->unregister(*m_record);
}

// --- BundleContext -------------------------------------------------------------

BundleContext::operator bool() const noexcept { return m_data && m_data->valid && !m_data->core.expired(); }

// Used only for its throw; the locked core is dropped at once.
void BundleContext::requireValid() const { coreOf(m_data); }

Bundle BundleContext::GetBundle() const {
    auto core = coreOf(m_data);
    // The locked core keeps m_bundles, and with it the BundleData, alive while the handle is made.
    return core->handle(m_data->bundle->shared_from_this());
}

std::vector<Bundle> BundleContext::InstallBundles(const std::string& location) {
    return coreOf(m_data)->install(location);
}

std::shared_ptr<detail::ServiceRecord> BundleContext::registerService(const std::string& interfaceId,
                                                                      std::shared_ptr<void> service,
                                                                      const ServiceProperties& properties) {
    // ServiceException is used so that every RegisterService failure, an invalid context included,
    // has one exception type.
    auto core = coreOf<ServiceException>(m_data);
    if (!service) throw ServiceException("RegisterService: the service object is null");
    return core->registerService(*m_data, interfaceId, std::move(service), properties);
}

std::vector<std::shared_ptr<detail::ServiceRecord>> BundleContext::findServices(const std::string& interfaceId,
                                                                                const std::string& filter) const {
    auto core = coreOf(m_data);
    // An unsupported filter throws std::invalid_argument from parseFilter, only after the context
    // has been checked.
    return core->find(interfaceId, detail::parseFilter(filter));
}

std::shared_ptr<void> BundleContext::getService(const ServiceReferenceBase& reference) const {
    coreOf(m_data);
    if (!reference) throw std::invalid_argument("GetService: the service reference is empty");
    // The service is read from the reference's own framework, which may differ from this
    // context's. The result is null if that framework is gone or the service is unregistered.
    auto owner = reference.m_record->core.lock();
    return owner ? owner->serviceOf(*reference.m_record) : nullptr;
}

} // namespace cppmicroservices
