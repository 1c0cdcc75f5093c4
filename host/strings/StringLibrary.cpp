// The string library: string elements, string-array objects and native string arrays.
#include "host/strings/StringLibrary.hpp"

#include "host/except/Exception.hpp"
#include "host/except/MessageCatalogue.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

namespace Orrery::String {

namespace {

using foundation::core::except::MessageID;
using foundation::core::except::UserException;

[[maybe_unused]] const bool textsRegistered = [] {
    using foundation::core::except::registerMessageText;
    registerMessageText("TESSEL:string", "invalidArgument", "Invalid string array argument: {0}.");
    registerMessageText("TESSEL:string", "notAString", "Expected a string array, got an array of class '{0}'.");
    registerMessageText("TESSEL:string", "indexOutOfRange",
                        "Index {0} is out of range for a string array of {1} elements.");
    registerMessageText("TESSEL:string", "sharedArray",
                        "A string array held by {0} owners cannot be changed in place; change a copy of your own.");
    return true;
}();

[[noreturn]] void invalidArgument(std::string what) {
    throw UserException(MessageID("TESSEL:string", "invalidArgument", {std::move(what)}));
}

const StringArray* asStringArray(const Orrery::lxe::LxeObject* object) noexcept {
    return dynamic_cast<const StringArray*>(object);
}

qx::detail::StringShape shapeOf(const Orrery::lxe::LxeObject* object) {
    // Objects of other libraries wrapped as strings read as a scalar, as the
    // native array would report them without this query.
    static constexpr std::size_t SCALAR[2] = {1, 1};
    const StringArray* strings = asStringArray(object);
    if (strings == nullptr) return {2, SCALAR, 1};
    const auto dims = strings->getDimensionsSpan();
    return {dims.size(), dims.data(), strings->getNumberOfElements()};
}

} // namespace

bool isString(const qxArray* a) noexcept { return a && qx::detail::storageOf(a) == qxStorage::Strings; }

StringArrayPtr make_String(std::size_t ndims, const std::size_t* dims) {
    if (dims == nullptr && ndims > 0) invalidArgument("null dimensions");
    // A shape whose element count does not fit is a bad argument, said in
    // the catalogue's words, before anything is allocated for it.
    std::size_t count = 1;
    for (std::size_t d = 0; d < ndims; ++d) {
        if (dims[d] != 0 && count > std::numeric_limits<std::size_t>::max() / dims[d])
            invalidArgument("array dimensions are too large");
        count *= dims[d];
    }
    if (count > StringArray::elements_type().max_size()) invalidArgument("array dimensions are too large");
    StringArrayPtr object(new StringArray());
    object->resize({dims, ndims});
    return object;
}

OwnedQxArray createStringArray(StringArrayPtr object) {
    if (!object) invalidArgument("null string array object");
    // Installed on every wrap rather than once at load, so that whoever
    // replaced the query meanwhile (a test of the native arrays) cannot leave
    // our arrays reporting the native 1x1 shape.
    qx::detail::setStringShapeQuery(&shapeOf);
    return OwnedQxArray(qx::detail::wrapStringObject(std::move(object)));
}

OwnedQxArray createStringArray(std::size_t ndims, const std::size_t* dims) {
    return createStringArray(make_String(ndims, dims));
}

OwnedQxArray sharedEmptyStringArray() {
    static constexpr std::size_t none[] = {0, 0};
    static qxArray* const empty = qx::detail::pinForever(createStringArray(2, none).release());
    return do_shared_copy(empty);
}

StringArray* getString(const qxArray* a) {
    if (a == nullptr) invalidArgument("null array");
    if (!isString(a)) throw UserException(MessageID("TESSEL:string", "notAString", {std::string(qxGetClassName(a))}));
    // Only this library's objects are usable; another library's object in a
    // string array is as foreign as a numeric array.
    auto* strings = const_cast<StringArray*>(asStringArray(qx::detail::stringObject(a)));
    if (strings == nullptr) throw UserException(MessageID("TESSEL:string", "notAString", {std::string("string")}));
    return strings;
}

StringArray* getWritableString(qxArray* a) {
    StringArray* strings = getString(a);
    if (const std::int64_t shares = qxGetShareCount(a); shares > 1)
        throw UserException(MessageID("TESSEL:string", "sharedArray", {std::to_string(shares)}));
    // One count is the array's own; any other is another array's.
    if (strings->referenceCount() == 1) return strings;
    // The same shape, extents as they are (an object never shaped keeps none).
    StringArrayPtr own(new StringArray());
    if (const auto dims = strings->getDimensionsSpan(); !dims.empty()) own->resize(dims);
    std::copy(strings->data(), strings->data() + strings->getNumberOfElements(), own->data());
    StringArray* result = own.get();
    qx::detail::replaceStringObject(a, std::move(own));
    return result;
}

const std::u16string& getElement(const qxArray* a, std::size_t index) {
    const StringArray* strings = getString(a);
    if (index >= strings->getNumberOfElements())
        throw UserException(MessageID("TESSEL:string", "indexOutOfRange",
                                      {std::to_string(index), std::to_string(strings->getNumberOfElements())}));
    const StringElementPtr& element = (*strings)[index];
    if (!element)
        throw foundation::core::except::Exception<TESSEL::string::MissingNotSupported>(
            MessageID("TESSEL:string", "MissingNotSupported"));
    return element->value();
}

// ---- elements made together ----------------------------------------------------
namespace {
std::atomic<std::size_t> g_liveBlockBytes{0}; // see StringElementBatch::liveBlockBytes
} // namespace

// A header followed by room for the elements. The block counts every slot
// it has room for plus one for the batch that fills it; slots the batch
// leaves unused are given back in one step when it moves on, so making an
// element costs no atomic operation. The batch hands the slots out in order.
class StringElementBlock {
public:
    static StringElementBlock* create(std::size_t capacity) {
        const std::size_t bytes = headerSize() + capacity * sizeof(StringElement);
        void* memory = ::operator new(bytes);
        g_liveBlockBytes.fetch_add(bytes, std::memory_order_relaxed);
        return new (memory) StringElementBlock(capacity);
    }

    StringElement* firstSlot() noexcept {
        return reinterpret_cast<StringElement*>(reinterpret_cast<std::byte*>(this) + headerSize());
    }

    void elementGone(const StringElement* element) noexcept {
        element->~StringElement();
        release(1);
    }

    // The batch is done with the block: its own count and the slots it left
    // unused.
    void batchDone(std::size_t unused) noexcept { release(unused + 1); }

private:
    explicit StringElementBlock(std::size_t capacity) noexcept : m_live(capacity + 1), m_capacity(capacity) {}
    static constexpr std::size_t headerSize() noexcept {
        return (sizeof(StringElementBlock) + alignof(StringElement) - 1) / alignof(StringElement) *
               alignof(StringElement);
    }

    void release(std::size_t count) noexcept {
        if (m_live.fetch_sub(count, std::memory_order_acq_rel) == count) {
            g_liveBlockBytes.fetch_sub(headerSize() + m_capacity * sizeof(StringElement), std::memory_order_relaxed);
            this->~StringElementBlock();
            ::operator delete(static_cast<void*>(this));
        }
    }

    std::atomic<std::size_t> m_live;
    const std::size_t m_capacity;
};

void StringElement::destroy() const noexcept {
    if (m_block)
        m_block->elementGone(this);
    else
        delete this;
}

std::size_t StringElementBatch::liveBlockBytes() noexcept { return g_liveBlockBytes.load(std::memory_order_relaxed); }

StringElementBatch::~StringElementBatch() {
    if (m_block) m_block->batchDone(m_free);
}

void StringElementBatch::nextBlock() {
    if (m_remaining == 0) throw std::length_error("the element block is full");
    const std::size_t capacity = std::min(m_remaining, ELEMENTS_PER_BLOCK);
    StringElementBlock* next = StringElementBlock::create(capacity);
    m_remaining -= capacity;
    if (m_block) m_block->batchDone(m_free);
    m_block = next;
    m_next = next->firstSlot();
    m_free = capacity;
}

} // namespace Orrery::String
