// Interned names of the class system.
#include "host/kcos/Interned.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

namespace kcos {

COSInternedBase internedFromStored(const std::string* stored) noexcept {
    COSInternedBase name;
    name.m_text = stored;
    return name;
}

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Names are never freed: interned pointers stay valid for the process.
class InternTable {
public:
    COSInternedBase intern(std::string_view text) {
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_names.find(text); it != m_names.end()) return internedFromStored(&*it);
        }
        std::unique_lock lock(m_mutex);
        auto [it, inserted] = m_names.emplace(text);
        return internedFromStored(&*it);
    }

private:
    std::shared_mutex m_mutex;
    std::unordered_set<std::string, TextHash, std::equal_to<>> m_names;
};

InternTable& table() {
    static auto* t = new InternTable; // outlives every static that holds a name
    return *t;
}

} // namespace

namespace internal {
COSInternedBase makeInterned(std::string_view text) {
    if (text.empty()) return COSInternedBase();
    return table().intern(text);
}
} // namespace internal

} // namespace kcos
