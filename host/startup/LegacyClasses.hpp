// Legacy classes (old-style objects, Java classes) as the object-functions
// service knows them: what runs when their arrays are serialized and loaded.
#pragma once

#include "host/qx/qxArray.hpp"

#include <functional>
#include <optional>
#include <string>

namespace foundation::startup {

struct LegacyClassHooks {
    // The array to serialize in place of the given one, or null to
    // serialize the array itself.
    std::function<OwnedQxArray(const qxArray*)> prepareForSerialization;
    // Runs on a deserialized array of the class (the class's load hooks).
    std::function<void(qxArray*)> load;
};

// Defines (or redefines) the hooks of a legacy class by its class name.
void defineLegacyClass(const std::string& className, LegacyClassHooks hooks);
void undefineLegacyClass(const std::string& className);
// The hooks of a class, if it has any.
std::optional<LegacyClassHooks> findLegacyClass(const std::string& className);

} // namespace foundation::startup
