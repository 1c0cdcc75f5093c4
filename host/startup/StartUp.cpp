// The start-up layer: installAndStart and getFramework.
#include "host/startup/StartUp.hpp"

#include "host/startup/KdaObjects.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace foundation::startup {

namespace {

using cppmicroservices::BundleDescription;

// Maps the exact folder text to that folder's built-in bundles. The constructor seeds kda_objects,
// so that folder can be installed before anything registers. std::less<> allows lookup without
// building a key string.
struct BundleTable {
    BundleTable() { folders[kdaObjectsFolder].push_back({kdaObjectsBundleName, &startKdaObjects}); }

    std::mutex mutex;
    std::map<std::string, std::vector<BundleDescription>, std::less<>> folders;
};

BundleTable& bundleTable() {
    // A function-local static, constructed on first use with thread-safe initialisation.
    static BundleTable table;
    return table;
}

// Returns a copy taken under the lock, so later registrations cannot change a list already handed
// to the installer. An unknown folder gives an empty list.
std::vector<BundleDescription> bundlesIn(const std::string& folder) {
    auto& table = bundleTable();
    std::lock_guard lock(table.mutex);
    auto it = table.folders.find(folder);
    return it == table.folders.end() ? std::vector<BundleDescription>{} : it->second;
}

// Recursive so that a bundle's activator may itself use the start-up layer.
struct ProcessFramework {
    std::recursive_mutex mutex;
    cppmicroservices::Framework framework;
};

ProcessFramework& processFramework() {
    static ProcessFramework process;
    return process;
}

// Every framework of the process installs bundles from the table, not only
// the one started here.
[[maybe_unused]] const bool locatorInstalled = (cppmicroservices::SetBundleLocator(&bundlesIn), true);

} // namespace

std::vector<cppmicroservices::Bundle> installAndStart(const std::filesystem::path& folder) {
    const std::string location = folder.string();
    // Checked before the framework is touched, so a folder without bundles leaves no framework
    // started.
    if (bundlesIn(location).empty())
        throw std::runtime_error("installAndStart: no bundles to install in folder \"" + location + "\"");

    auto& process = processFramework();
    std::lock_guard lock(process.mutex);
    // Covers both cases: none has been created yet, or an existing one is no longer active. Either
    // way a fresh framework is created and started.
    if (!process.framework || process.framework.GetState() != cppmicroservices::Bundle::STATE_ACTIVE) {
        auto framework = cppmicroservices::FrameworkFactory().NewFramework();
        framework.Start();
        process.framework = framework;
    }
    // Installation reaches the table through the locator installed above, which calls bundlesIn
    // with this same folder text.
    auto bundles = process.framework.GetBundleContext().InstallBundles(location);
    for (auto& bundle : bundles) bundle.Start();
    return bundles;
}

cppmicroservices::Framework getFramework() {
    auto& process = processFramework();
    std::lock_guard lock(process.mutex);
    // A copy of the handle; it stays empty until installAndStart has run, and again after
    // stopFramework.
    return process.framework;
}

void registerBuiltinBundle(const std::string& folder, std::string symbolicName,
                           std::function<void(cppmicroservices::BundleContext)> activator) {
    if (folder.empty() || symbolicName.empty())
        throw std::invalid_argument("registerBuiltinBundle: the folder and the bundle name must not be empty");
    auto& table = bundleTable();
    std::lock_guard lock(table.mutex);
    // operator[] creates an empty list for a folder seen for the first time.
    auto& bundles = table.folders[folder];
    // Duplicates are checked only within this folder; the same name may appear under another
    // folder.
    for (const auto& bundle : bundles)
        if (bundle.symbolicName == symbolicName)
            throw std::invalid_argument("registerBuiltinBundle: folder \"" + folder + "\" already has a bundle \"" +
                                        symbolicName + "\"");
    // Later installAndStart calls see this bundle, because the locator reads the table each time.
    bundles.push_back({std::move(symbolicName), std::move(activator)});
}

void stopFramework() {
    auto& process = processFramework();
    std::lock_guard lock(process.mutex);
    // Stop only runs on a framework that exists. Resetting to an empty Framework makes
    // installAndStart's emptiness test build a new one.
    if (process.framework) process.framework.Stop();
    process.framework = cppmicroservices::Framework();
}

} // namespace foundation::startup
