// The host's own bundle that provides the object-functions service.
#pragma once

#include "host/cppmicroservices/BundleContext.hpp"

namespace foundation::startup {

inline constexpr const char* kdaObjectsFolder = "bin\\win64\\kda_objects";
inline constexpr const char* kdaObjectsBundleName = "kda_objects";

// Registers the ObjectFunctionsInterface service on the bundle's context.
void startKdaObjects(cppmicroservices::BundleContext context);

} // namespace foundation::startup
