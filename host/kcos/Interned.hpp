// Interned names of the class system: one stored text per distinct name, so
// names compare and hash as pointers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kcos {

class COSInternedBase {
public:
    COSInternedBase() noexcept = default;

    explicit operator bool() const noexcept { return m_text != nullptr; }
    bool empty() const noexcept { return m_text == nullptr; }

    // "" for the empty name; the text lives as long as the process.
    const char* c_str() const noexcept { return m_text ? m_text->c_str() : ""; }
    std::string_view view() const noexcept { return m_text ? std::string_view(*m_text) : std::string_view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return m_text ? m_text->size() : 0; }

    bool operator==(const COSInternedBase& other) const noexcept { return m_text == other.m_text; }
    std::size_t hash() const noexcept { return std::hash<const void*>()(m_text); }

private:
    friend COSInternedBase internedFromStored(const std::string* stored) noexcept;
    const std::string* m_text = nullptr;
};

namespace internal {
// Equal texts give the same name; an empty text gives the empty name.
COSInternedBase makeInterned(std::string_view text);
inline COSInternedBase makeInterned(const char* text) {
    return text ? makeInterned(std::string_view(text)) : COSInternedBase();
}
inline COSInternedBase makeInterned(const std::string& text) { return makeInterned(std::string_view(text)); }
} // namespace internal

} // namespace kcos

template <>
struct std::hash<kcos::COSInternedBase> {
    std::size_t operator()(const kcos::COSInternedBase& n) const noexcept { return n.hash(); }
};
