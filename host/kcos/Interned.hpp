// Interned names of the class system: one stored text per distinct name, so
// names compare and hash as pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kcos {

class COSInternedBase;

namespace internal {

// The name of a definition: interned for the life of the process.
void pin(const COSInternedBase& name);

// One stored text. Names that a definition brings (classes, their
// properties, enumeration members) are pinned and live as long as the
// process; any other text lives while a name refers to it, so looking up
// names that nothing defines does not make the process grow.
struct InternedEntry {
    explicit InternedEntry(std::string_view t) : text(t) {}
    std::string text;
    std::atomic<std::int64_t> refs{1};
    std::atomic<bool> pinned{false};
};

// Drops one reference of an unpinned entry; the last one removes it.
void releaseInterned(InternedEntry* entry) noexcept;

} // namespace internal

class COSInternedBase {
public:
    COSInternedBase() noexcept = default;
    COSInternedBase(const COSInternedBase& other) noexcept : m_entry(other.m_entry) { retain(); }
    COSInternedBase(COSInternedBase&& other) noexcept : m_entry(std::exchange(other.m_entry, nullptr)) {}
    COSInternedBase& operator=(COSInternedBase other) noexcept {
        std::swap(m_entry, other.m_entry);
        return *this;
    }
    ~COSInternedBase() {
        if (m_entry && !m_entry->pinned.load(std::memory_order_acquire)) internal::releaseInterned(m_entry);
    }

    explicit operator bool() const noexcept { return m_entry != nullptr; }
    bool empty() const noexcept { return m_entry == nullptr; }

    // "" for the empty name. The text lives while this name (or any equal
    // one) does, and for the whole process once the name is pinned.
    const char* c_str() const noexcept { return m_entry ? m_entry->text.c_str() : ""; }
    std::string_view view() const noexcept { return m_entry ? std::string_view(m_entry->text) : std::string_view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return m_entry ? m_entry->text.size() : 0; }

    bool operator==(const COSInternedBase& other) const noexcept { return m_entry == other.m_entry; }
    std::size_t hash() const noexcept { return std::hash<const void*>()(m_entry); }
    // The stored text's address: equal for equal names, and not reused by
    // another text while anything holds this name.
    const void* identity() const noexcept { return m_entry; }

private:
    friend class InternTable;
    friend void internal::pin(const COSInternedBase& name);
    // Takes over one reference the caller holds.
    explicit COSInternedBase(internal::InternedEntry* adopted) noexcept : m_entry(adopted) {}
    void retain() const noexcept {
        if (m_entry && !m_entry->pinned.load(std::memory_order_relaxed))
            m_entry->refs.fetch_add(1, std::memory_order_relaxed);
    }

    internal::InternedEntry* m_entry = nullptr;
};

namespace internal {
// Equal texts give the same name; an empty text gives the empty name.
COSInternedBase makeInterned(std::string_view text);
inline COSInternedBase makeInterned(const char* text) {
    return text ? makeInterned(std::string_view(text)) : COSInternedBase();
}
inline COSInternedBase makeInterned(const std::string& text) { return makeInterned(std::string_view(text)); }

// makeInterned, then pin.
COSInternedBase makePermanent(std::string_view text);

// How many distinct texts are interned now (pinned or in use).
std::size_t internedNameCount();
} // namespace internal

// The interned name of a text, as the class system's operations take class,
// property and member names: kcos::intern("pkg.Widget"), kcos::intern("x").
// Equal texts give equal names; a null or empty text gives the empty name.
// Interning a text that nothing defines keeps it only while a name holds it.
inline COSInternedBase intern(std::string_view text) { return internal::makeInterned(text); }
inline COSInternedBase intern(const char* text) { return internal::makeInterned(text); }
inline COSInternedBase intern(const std::string& text) { return internal::makeInterned(text); }

} // namespace kcos

template <>
struct std::hash<kcos::COSInternedBase> {
    std::size_t operator()(const kcos::COSInternedBase& n) const noexcept { return n.hash(); }
};
