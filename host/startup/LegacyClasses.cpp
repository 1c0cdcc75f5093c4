// The registry of legacy classes' serialization hooks.
#include "host/startup/LegacyClasses.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace foundation::startup {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, LegacyClassHooks> classes;
};

Registry& registry() {
    // Built once and never deleted, so calls made while other statics are being destroyed still
    // find it.
    static auto* r = new Registry;
    return *r;
}

} // namespace

void defineLegacyClass(const std::string& className, LegacyClassHooks hooks) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A second definition under the same name replaces the first rather than failing.
    r.classes.insert_or_assign(className, std::move(hooks));
}

void undefineLegacyClass(const std::string& className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.erase(className);
}

std::optional<LegacyClassHooks> findLegacyClass(const std::string& className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.classes.find(className);
    if (found == r.classes.end()) return std::nullopt;
    // Returned by copy so the caller can run the hooks after the lock is gone; an unknown name
    // gives nullopt.
    return found->second;
}

} // namespace foundation::startup
