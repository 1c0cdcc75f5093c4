// The host's legacy (UDD) objects.
#include "host/startup/LegacyObjects.hpp"

#include "host/except/Exception.hpp"

#include <map>
#include <mutex>
#include <string>

namespace foundation::startup::legacy {

namespace {

using core::except::MessageID;
using core::except::UserException;

// Marks an opaque array as a legacy handle array. Creation stamps it, and legacyObjectOf refuses
// arrays without it.
inline constexpr const char* legacyArrayClass = "handle.handle";

struct Record {
    std::string className;
};

// Legacy objects live as long as the process, like the host's own.
struct Registry {
    std::mutex mutex;
    // Keyed by the "udd:N" string stored in each array element. The Record's address serves as the
    // object's identity, so it must not move while the process lives.
    std::map<std::string, std::unique_ptr<Record>> records;
    // Pre-incremented before use, so the first key is "udd:1". Nothing here erases records, so no
    // key is handed out twice.
    std::size_t last = 0;
};
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

[[noreturn]] void invalid(std::string what) {
    throw UserException(MessageID("TESSEL:qx", "invalidArgument", {std::move(what)}));
}

class HostLegacyObject final : public tesseldata::tessel::detail::LegacyObject {
public:
    HostLegacyObject(const Record* record, std::string element) : m_record(record), m_element(std::move(element)) {}

    // The record's address: stable and unique while the process lives.
    std::uint64_t identity() const override { return reinterpret_cast<std::uintptr_t>(m_record); }
    // Always a fresh 1-by-1 opaque array of the legacy handle class; the argument is not read.
    OwnedQxArray classArray(const tesseldata::Array&) const override {
        const std::size_t one[2] = {1, 1};
        return OwnedQxArray(qxCreateOpaqueArray(2, one, legacyArrayClass));
    }
    // data must point to at least index + 1 std::string slots; the element's key string is written
    // there.
    void storeInto(void* data, std::size_t index) const override { static_cast<std::string*>(data)[index] = m_element; }
    std::string className() const override { return m_record->className; }

private:
    const Record* m_record;
    std::string m_element;
};

} // namespace

// For example, with last at 5 and n = 3, the elements become "udd:6", "udd:7" and "udd:8", each
// recorded under the given class name. An n of 0 gives a 1-by-0 array and no records.
qxArray* createLegacyHandles(const std::string& className, std::size_t n) {
    if (className.empty()) invalid("a legacy object needs a class name");
    const std::size_t dims[2] = {1, n};
    OwnedQxArray array(qxCreateOpaqueArray(2, dims, legacyArrayClass));
    auto& elements = qx::detail::opaqueElements(array.get());
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (std::size_t i = 0; i < n; ++i) {
        std::string key = "udd:" + std::to_string(++r.last);
        r.records.emplace(key, std::make_unique<Record>(Record{className}));
        elements[i] = std::move(key);
    }
    // The caller takes ownership; until this point OwnedQxArray frees the array if anything above
    // throws.
    return array.release();
}

std::unique_ptr<tesseldata::tessel::detail::LegacyObject> legacyObjectOf(const qxArray* array, std::size_t index) {
    // All three checks are needed: a null array, a non-opaque array, and an opaque array of any
    // other class are rejected alike.
    if (!array || qx::detail::storageOf(array) != qxStorage::Opaque || !qxIsA(array, legacyArrayClass))
        invalid("not a legacy handle array");
    const auto& elements = qx::detail::opaqueElements(array);
    if (index >= elements.size()) invalid("legacy handle index " + std::to_string(index) + " is out of range");
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.records.find(elements[index]);
    // An element string that createLegacyHandles did not produce reaches this error.
    if (it == r.records.end()) invalid("element " + std::to_string(index) + " holds no legacy object");
    // The object keeps a raw pointer to the record, which stays valid because records are never
    // removed.
    return std::make_unique<HostLegacyObject>(it->second.get(), elements[index]);
}

} // namespace foundation::startup::legacy
