// The framework: the system bundle that owns the service registry and every
// bundle installed through its contexts.
#pragma once

#include "host/cppmicroservices/Bundle.hpp"
#include "host/cppmicroservices/BundleContext.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace cppmicroservices {

// The framework is bundle 0. Start() initialises it when needed; Stop() stops
// every installed bundle, unregisters all services and invalidates every
// context, synchronously. A stopped framework may be started again.
class Framework : public Bundle {
public:
    Framework() = default;

    // Gives the framework a valid context (state STARTING) without starting it.
    void Init();

private:
    explicit Framework(Bundle systemBundle) : Bundle(std::move(systemBundle)) {}
    friend class FrameworkFactory;
};

class FrameworkFactory {
public:
    // A new, independent framework with its own registry, not yet started.
    Framework NewFramework();
};

// What a location holds: the bundles InstallBundles creates from it.
struct BundleDescription {
    std::string symbolicName;
    std::function<void(BundleContext)> activator; // may be empty
};

// Resolves a location to its bundles (none: an empty list). The host's
// start-up layer sets the process's locator; with none set, every location is empty.
using BundleLocator = std::function<std::vector<BundleDescription>(const std::string& location)>;
void SetBundleLocator(BundleLocator locator);

namespace detail {
// Changes whenever any framework of the process registers or unregisters a
// service, or stops or goes away: a service found while it holds a value is
// still the one a new lookup would find.
std::uint64_t serviceRegistryGeneration() noexcept;
} // namespace detail

} // namespace cppmicroservices
