// The host's string library: native string arrays wrap a counted
// string-array object whose elements are counted, immutable strings.
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/strings/CoreArray.hpp"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <variant>

namespace Orrery::String {

class StringElementBlock;

// One string of a string array. The text never changes after construction,
// which is what lets arrays on different threads share an element: a write
// to an array puts a new element in place instead of changing this one.
class StringElement {
public:
    explicit StringElement(std::u16string value) noexcept : m_value(std::move(value)) {}
    StringElement(const StringElement&) = delete;
    StringElement& operator=(const StringElement&) = delete;

    const std::u16string& value() const noexcept { return m_value; }
    std::int64_t referenceCount() const noexcept { return m_count.load(std::memory_order_acquire); }

    friend void intrusive_ptr_add_ref(const StringElement* e) noexcept {
        e->m_count.fetch_add(1, std::memory_order_relaxed);
    }
    friend void intrusive_ptr_release(const StringElement* e) noexcept {
        if (e->m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) e->destroy();
    }

private:
    friend class StringElementBlock;
    friend class StringElementBatch;
    // Copies the text straight into the element: a conversion's source
    // keeps its own.
    StringElement(const std::u16string& value, StringElementBlock* block) : m_value(value), m_block(block) {}
    void destroy() const noexcept;

    std::u16string m_value;
    mutable std::atomic<std::int64_t> m_count{1};
    StringElementBlock* m_block = nullptr; // set when made in a block
};

// Null is a missing string.
using StringElementPtr = boost::intrusive_ptr<StringElement>;

// A new element (count 1) holding the text.
inline StringElementPtr makeStringElement(std::u16string value) {
    return StringElementPtr(new StringElement(std::move(value)), /*add_ref=*/false);
}

// Makes many elements for a conversion of a whole array, a hundred or so per
// allocation. Each element keeps its own count; a block's memory goes when
// the last element made in it goes, so one long-lived element holds at most
// one small block, never the whole conversion.
class StringElementBatch {
public:
    // Elements per allocation: enough to make the allocation's cost vanish
    // per element, few enough that a survivor pins little (about 6 KiB). A
    // block is too big for the C library's per-size caches, so each one is
    // a search of its sorted bins, which among the freed texts of earlier
    // conversions costs as much as a few dozen texts: 128 a block made
    // slot 6 about 7 % faster than 32, and 20 (small enough for the
    // caches' neighbours) slower.
    static constexpr std::size_t ELEMENTS_PER_BLOCK = 128;

    // Room for up to `capacity` elements; no allocation for 0.
    explicit StringElementBatch(std::size_t capacity) noexcept : m_remaining(capacity) {}
    StringElementBatch(const StringElementBatch&) = delete;
    StringElementBatch& operator=(const StringElementBatch&) = delete;
    ~StringElementBatch();

    // A new element (count 1) holding a copy of the text; std::length_error
    // past the capacity. Inline: a conversion makes one per string, and a
    // call into the library for each cost more than placing the element.
    StringElementPtr make(const std::u16string& value) {
        if (m_free == 0) nextBlock();
        // The slot is taken only once the copy of the text is made: a copy
        // that runs out of memory leaves it to the block's unused slots.
        StringElementPtr element(new (m_next) StringElement(value, m_block), /*add_ref=*/false);
        ++m_next;
        --m_free;
        return element;
    }

    // Bytes of element blocks alive in the process (made by any batch, not
    // yet freed): what surviving elements keep of their conversions. Counted
    // here because a sanitizer's allocator does not answer the C library's
    // heap statistics.
    static std::size_t liveBlockBytes() noexcept;

private:
    // Lets go of the current block (if any) and takes a new one;
    // std::length_error when the capacity is used up.
    void nextBlock();

    StringElementBlock* m_block = nullptr;
    StringElement* m_next = nullptr; // the current block's first free slot
    std::size_t m_free = 0;          // free slots left in it
    std::size_t m_remaining;         // elements not yet given a block
};

namespace detail {

struct StringArrayPolicy {
    using element_type = StringElementPtr;
    // Scalars and short lists, the usual contents, keep their element
    // pointers inside the object.
    static constexpr std::size_t inline_elements = 4;
};

struct StringArrayVariant;
struct ConstStringArrayVariant;
using StringArrayTypes = coretypes::array::ArrayTypeList<StringArrayVariant>;
using StringArrayObject = coretypes::array::Array<StringArrayVariant, StringArrayPolicy, StringArrayTypes>;

struct ConstStringArrayVariant : std::variant<boost::intrusive_ptr<const StringArrayObject>> {
    using variant::variant;
};

struct StringArrayVariant : std::variant<boost::intrusive_ptr<StringArrayObject>> {
    using variant::variant;
    using const_variant = ConstStringArrayVariant;
};

} // namespace detail

using StringArray = detail::StringArrayObject;
using StringArrayPtr = boost::intrusive_ptr<StringArray>;

// A string-array object of the given shape (normalised as resize does; no
// extents at all give 1x1) whose elements are all missing. A null dims with
// ndims > 0 raises the user error "TESSEL:string:invalidArgument".
StringArrayPtr make_String(std::size_t ndims, const std::size_t* dims);

// A native string array that shares the object. Raises
// "TESSEL:string:invalidArgument" for a null object.
OwnedQxArray createStringArray(StringArrayPtr object);
// A native string array of that shape, every element missing.
OwnedQxArray createStringArray(std::size_t ndims, const std::size_t* dims);
// A share of the one 0x0 string array of the process: never freed, and held
// by others as far as any writer can tell, so getWritableString refuses it
// and a setter copies it. For values that are usually replaced soon, such as
// the default of a "string" property.
OwnedQxArray sharedEmptyStringArray();

// The object a native string array wraps, owned by the array. Raises
// "TESSEL:string:invalidArgument" for a null array and "TESSEL:string:notAString"
// for an array that is not a string array.
StringArray* getString(const qxArray* a);

// The object a native string array wraps, ready to be changed in place:
// when other arrays share the object (a duplicate, a conversion handed
// over), the array first takes a copy of its own, whose elements it shares
// (they never change). Only for an array its caller holds alone: a shared
// array raises "TESSEL:string:sharedArray", since every other owner would see
// the change. Errors as getString otherwise. Every writer of a native string
// array goes through here; getString is for reading.
StringArray* getWritableString(qxArray* a);

// Whether the native array is a string array.
bool isString(const qxArray* a) noexcept;

// The text of element index (linear). A missing element raises
// Exception<TESSEL::string::MissingNotSupported>; an index at or past the
// element count raises "TESSEL:string:indexOutOfRange".
const std::u16string& getElement(const qxArray* a, std::size_t index);

} // namespace Orrery::String
