// The table of interned names and the reference counting of its entries.
#include "host/kcos/Interned.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace kcos {

using internal::InternedEntry;

// Entries in use. A lookup raises an entry's count under the shared lock;
// the last release takes the exclusive lock before it removes the entry, so
// no lookup can revive an entry that is being removed.
class InternTable {
public:
    COSInternedBase intern(std::string_view text) {
        // The names definitions bring (classes, properties, types) are
        // pinned, never go, and are asked for again and again: each thread
        // keeps those it met last and finds them by their text, without
        // the lock and without counting.
        const std::size_t hash = std::hash<std::string_view>()(text);
        RecentPinned& recent = t_recentPinned[hash % t_recentPinned.size()];
        if (recent.entry && recent.hash == hash && std::string_view(recent.entry->text) == text)
            return COSInternedBase(recent.entry);
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_names.find(text); it != m_names.end()) {
                InternedEntry* entry = it->second;
                if (entry->pinned.load(std::memory_order_acquire)) recent = {hash, entry};
                return adoptExisting(entry);
            }
        }
        std::unique_lock lock(m_mutex);
        if (auto it = m_names.find(text); it != m_names.end()) return adoptExisting(it->second);
        auto* entry = new InternedEntry(text);
        try {
            m_names.emplace(std::string_view(entry->text), entry);
        } catch (...) {
            delete entry;
            throw;
        }
        return COSInternedBase(entry);
    }

    void pin(InternedEntry* entry) {
        std::unique_lock lock(m_mutex);
        entry->pinned.store(true, std::memory_order_release);
    }

    void release(InternedEntry* entry) noexcept {
        // Not the last reference: no lock needed.
        std::int64_t refs = entry->refs.load(std::memory_order_relaxed);
        while (refs > 1)
            if (entry->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
        std::unique_lock lock(m_mutex);
        // Pinned meanwhile: it stays, and its count no longer matters.
        if (entry->pinned.load(std::memory_order_acquire)) return;
        if (entry->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        m_names.erase(std::string_view(entry->text));
        delete entry;
    }

    std::size_t size() {
        std::shared_lock lock(m_mutex);
        return m_names.size();
    }

private:
    // Called under a lock, which keeps the entry from being removed.
    static COSInternedBase adoptExisting(InternedEntry* entry) noexcept {
        if (!entry->pinned.load(std::memory_order_relaxed)) entry->refs.fetch_add(1, std::memory_order_relaxed);
        return COSInternedBase(entry);
    }

    struct RecentPinned {
        std::size_t hash = 0;
        InternedEntry* entry = nullptr;
    };
    static thread_local std::array<RecentPinned, 64> t_recentPinned;

    std::shared_mutex m_mutex;
    std::unordered_map<std::string_view, InternedEntry*> m_names;
};

thread_local std::array<InternTable::RecentPinned, 64> InternTable::t_recentPinned;

namespace {

InternTable& table() {
    static auto* t = new InternTable; // outlives every static that holds a name
    return *t;
}

} // namespace

namespace internal {

void releaseInterned(InternedEntry* entry) noexcept { table().release(entry); }

COSInternedBase makeInterned(std::string_view text) {
    if (text.empty()) return COSInternedBase();
    return table().intern(text);
}

COSInternedBase makePermanent(std::string_view text) {
    COSInternedBase name = makeInterned(text);
    pin(name);
    return name;
}

void pin(const COSInternedBase& name) {
    if (name.m_entry) table().pin(name.m_entry);
}

std::size_t internedNameCount() { return table().size(); }

} // namespace internal

} // namespace kcos
