// The host's start-up layer: one process framework, and the bundles built
// into the host, found by the folder they are installed from.
#pragma once

#include "host/cppmicroservices/Framework.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace foundation::startup {

// Installs and starts the bundles of a folder, starting the process framework
// first when none runs. Bundles already installed are returned (and started)
// again, not installed twice. The folder is matched by its exact text. A
// folder without bundles throws std::runtime_error and leaves everything as it was.
std::vector<cppmicroservices::Bundle> installAndStart(const std::filesystem::path& folder);

// The process framework, or an empty Framework when none has been started.
cppmicroservices::Framework getFramework();

// Adds a bundle to a folder. An empty folder or name, or a name the folder
// already has, throws std::invalid_argument.
void registerBuiltinBundle(const std::string& folder, std::string symbolicName,
                           std::function<void(cppmicroservices::BundleContext)> activator);

// Stops the process framework and forgets it; the next installAndStart
// starts a new one.
void stopFramework();

} // namespace foundation::startup
