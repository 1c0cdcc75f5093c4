// Arrays of the data-array API. An Array shares its implementation; copies
// are cheap and a write through a typed array first makes the
// implementation private (copy on write). Element order is column-major.
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Exceptions.hpp"
#include "host/tesseldata/RefCounted.hpp"

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace foundation::tesseldata {

enum class ArrayType : int {
    LOGICAL = 0,
    CHAR = 1,
    DOUBLE = 2,
    SINGLE = 3,
    INT8 = 4,
    UINT8 = 5,
    INT16 = 6,
    UINT16 = 7,
    INT32 = 8,
    UINT32 = 9,
    INT64 = 10,
    UINT64 = 11,
    CELL = 12,
    STRUCT = 13,
    VALUE_OBJECT = 14,
    HANDLE_OBJECT_REF = 15,
    ENUM = 16,
    TESSEL_STRING = 17,
    UNKNOWN = 18,
};

using ArrayDimensions = std::vector<std::size_t>;

// The most bytes the elements of one array may take, the largest size any
// allocation can have. A shape whose elements would take more, or whose
// element count does not fit in a size_t, is refused with the error native
// arrays give for it: the user error "TESSEL:qx:invalidArgument" ("array
// dimensions are too large"). The caller should ask for a smaller array.
inline constexpr std::size_t MAX_ARRAY_BYTES = static_cast<std::size_t>(PTRDIFF_MAX);

// The element count of a shape; refuses one whose count does not fit.
std::size_t numberOfElements(const ArrayDimensions& dims);
// Refuses `count` elements of `elementBytes` bytes each when they would
// take more than MAX_ARRAY_BYTES.
void requireArrayBytes(std::size_t count, std::size_t elementBytes);

// An optional value whose missing state is an error to read.
template <typename T>
class optional {
public:
    optional() noexcept = default;
    optional(std::nullopt_t) noexcept {}
    optional(T value) : m_value(std::move(value)) {}

    bool has_value() const noexcept { return m_value.has_value(); }
    explicit operator bool() const noexcept { return m_value.has_value(); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const T& value() const {
        if (!m_value) throw std::runtime_error("Missing string value");
        return *m_value;
    }
    T& value() {
        if (!m_value) throw std::runtime_error("Missing string value");
        return *m_value;
    }
    void reset() noexcept { m_value.reset(); }
    // Makes the value in place (dropping any held before).
    template <typename... Args>
    T& emplace(Args&&... args) {
        return m_value.emplace(std::forward<Args>(args)...);
    }
    bool operator==(const optional&) const = default;

private:
    std::optional<T> m_value;
};

using String = std::u16string;
using TesselString = optional<String>;

class Array;
class ValueObject;
class HandleObjectRef;

} // namespace foundation::tesseldata

namespace tessel::data::impl {

using foundation::tesseldata::ArrayDimensions;
using foundation::tesseldata::ArrayType;

// Base of every array implementation.
class ArrayImpl : public detail::RefCounted {
public:
    ArrayImpl(ArrayType type, ArrayDimensions dims);
    // The extents as a native array keeps them.
    ArrayImpl(ArrayType type, const std::size_t* dims, std::size_t ndim);
    ~ArrayImpl() override;

    ArrayType getType() const noexcept { return m_type; }
    const ArrayDimensions& getDimensions() const noexcept { return *m_dims; }
    std::size_t getNumberOfElements() const noexcept { return m_numel; }
    // Same number of elements in another shape.
    void reshape(ArrayDimensions dims);

    // A private copy of the implementation (the copy-on-write step). Copies
    // never keep the native source.
    virtual ArrayImpl* copy() const = 0;
    // The native array this implementation was made from and still equals,
    // or null.
    const qxArray* nativeArray() const noexcept { return m_native.get(); }
    void setNativeSource(OwnedQxArray native) noexcept { m_native = std::move(native); }
    // Called before any change: the native source no longer equals the array.
    virtual void detachFromNative() { m_native.reset(); }

    // Element access for references into containers (cells and structs):
    // element i, or field of element i, as an implementation with one
    // reference for the caller; and the matching assignments.
    virtual ArrayImpl* getElementImpl(std::size_t index, const std::string& field) const;
    virtual void setElementImpl(std::size_t index, const std::string& field, ArrayImpl* value);
    virtual void setElementString(std::size_t index, const std::string& field, std::u16string value);

    // Whether the class of an object array overloads subscripted reference
    // or assignment.
    bool hasSubscriptOverload() const noexcept { return m_subscriptOverload; }
    void setSubscriptOverload(bool overloaded) noexcept { m_subscriptOverload = overloaded; }

    // Linear index of subscripts in this layout; EArrayIndexOutOfRange when a
    // subscript is not below its extent or the counts differ.
    static std::size_t linearIndex(const ArrayDimensions& dims, const std::size_t* subscripts, std::size_t count);

protected:
    ArrayImpl(const ArrayImpl& other);

    ArrayType m_type;

private:
    void setDimensions(ArrayDimensions dims);
    // Most values of a saved object are scalars, empty or short rows: their
    // arrays share one read-only extent list per shape; any other shape is
    // the array's own.
    ArrayDimensions m_ownDims;
    const ArrayDimensions* m_dims = nullptr; // m_ownDims, or the shared list

protected:
    std::size_t m_numel;
    bool m_subscriptOverload = false;
    OwnedQxArray m_native;
};

// Numeric, logical (bool) and char (char16_t) elements in one buffer. The
// buffer is its own, or that of a wrapped native array; a write detaches
// from the native array first. Elements of at most podInlineBytes bytes
// (any scalar) live inside the implementation, and a native array that
// small is copied rather than wrapped: sharing it would write its share
// count at every hand-over and again at every release, each a cache miss
// once the native array has gone cold, where copying a scalar costs one read.
class PodArrayImpl final : public ArrayImpl {
public:
    static constexpr std::size_t podInlineBytes = 16;

    PodArrayImpl(ArrayType type, ArrayDimensions dims); // zero-filled
    PodArrayImpl(ArrayType type, const std::size_t* dims, std::size_t ndim); // zero-filled, extents as listed
    PodArrayImpl(ArrayType type, const qxArray* native); // shares, or copies when small
    ~PodArrayImpl() override;

    // A new empty 0-by-0 double array: what an unset property or field
    // reads as. Its extents are the process's shared empty shape, so it
    // takes one allocation.
    static PodArrayImpl* newEmptyDouble();

    ArrayImpl* copy() const override;
    void detachFromNative() override;
    ArrayImpl* getElementImpl(std::size_t index, const std::string& field) const override;

    std::size_t elementSize() const noexcept { return m_elementSize; }
    const void* data() const noexcept { return m_data; }
    void* writableData();

private:
    PodArrayImpl(ArrayType type, const qxArray* native, const qx::detail::NumericView& view);
    // Room of its own for that many bytes: m_inline, or a new m_own.
    std::byte* ownBuffer(std::size_t bytes);
    // Own zeroed storage for the elements the extents count.
    void zeroFill();

    std::unique_ptr<std::byte[]> m_own;
    std::byte* m_data = nullptr; // m_inline, m_own's buffer or the native array's data
    std::size_t m_elementSize;
    alignas(16) std::byte m_inline[podInlineBytes];
};

// A cell element's implementation with one reference for the caller (an
// empty element reads as an empty double array), and a cell element's
// assignment.
ArrayImpl* elementImplOf(const foundation::tesseldata::Array& element);
void assignElement(foundation::tesseldata::Array& slot, ArrayImpl* value);

// Elements that are objects of the data-array API.
template <typename T>
class VectorArrayImpl : public ArrayImpl {
public:
    VectorArrayImpl(ArrayType type, ArrayDimensions dims)
        : ArrayImpl(type, std::move(dims)), m_elements(checkedCount(m_numel)) {}
    // Shaped like a native array, from its extents.
    VectorArrayImpl(ArrayType type, const std::size_t* dims, std::size_t ndim)
        : ArrayImpl(type, dims, ndim), m_elements(checkedCount(m_numel)) {}
    VectorArrayImpl(ArrayType type, ArrayDimensions dims, std::vector<T> elements)
        : ArrayImpl(type, std::move(dims)),
          m_elements(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end())) {
        if (m_elements.size() != m_numel) throw std::invalid_argument("element count does not match dimensions");
    }
    ArrayImpl* getElementImpl(std::size_t index, const std::string& field) const override {
        if constexpr (std::is_same_v<T, foundation::tesseldata::Array>) {
            if (index >= m_numel) throw foundation::tesseldata::EArrayIndexOutOfRange();
            if (!field.empty()) return ArrayImpl::getElementImpl(index, field);
            return elementImplOf(m_elements[index]);
        } else {
            return ArrayImpl::getElementImpl(index, field);
        }
    }
    void setElementImpl(std::size_t index, const std::string& field, ArrayImpl* value) override {
        if constexpr (std::is_same_v<T, foundation::tesseldata::Array>) {
            if (index >= m_numel) throw foundation::tesseldata::EArrayIndexOutOfRange();
            if (!field.empty()) return ArrayImpl::setElementImpl(index, field, value);
            detachFromNative();
            assignElement(m_elements[index], value);
        } else {
            ArrayImpl::setElementImpl(index, field, value);
        }
    }
    ArrayImpl* copy() const override { return new VectorArrayImpl(*this); }

    // A single element (a 1-by-1 string, a property's one value object)
    // lives inside the array: no list to allocate.
    using Elements = boost::container::small_vector<T, 1>;
    Elements& elements() noexcept { return m_elements; }
    const Elements& elements() const noexcept { return m_elements; }

protected:
    VectorArrayImpl(const VectorArrayImpl&) = default;
    Elements m_elements;

private:
    static std::size_t checkedCount(std::size_t count) {
        foundation::tesseldata::requireArrayBytes(count, sizeof(T));
        return count;
    }
};

} // namespace tessel::data::impl

namespace foundation::tesseldata {

using ::tessel::data::impl::ArrayImpl;

class Array {
public:
    Array() = default;
    // Takes over the reference the caller holds.
    explicit Array(ArrayImpl* adopted) noexcept : m_impl(adopted) {}
    explicit Array(::tessel::data::detail::Ref<ArrayImpl> impl) noexcept : m_impl(std::move(impl)) {}
    // One more reference on an implementation.
    static Array share(ArrayImpl* impl) noexcept { return Array(::tessel::data::detail::Ref<ArrayImpl>::share(impl)); }

    ArrayType getType() const noexcept { return m_impl ? m_impl->getType() : ArrayType::UNKNOWN; }
    // The extents as the array holds them, valid while this array keeps its
    // implementation (no copy: conversions ask for them once per value).
    const ArrayDimensions& getDimensions() const noexcept;
    std::size_t getNumberOfElements() const noexcept { return m_impl ? m_impl->getNumberOfElements() : 0; }
    bool isEmpty() const noexcept { return getNumberOfElements() == 0; }
    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }

    ArrayImpl* impl() const noexcept { return m_impl.get(); }
    // The implementation in a shared pointer that holds one reference.
    std::shared_ptr<ArrayImpl> sharedImpl() const&;
    // The same from an array about to go: its reference moves into the
    // shared pointer, and the array is left without a value.
    std::shared_ptr<ArrayImpl> sharedImpl() &&;
    // Whether another owner shares the implementation.
    bool isShared() const noexcept { return m_impl && m_impl->refCount() >= 2; }
    // Makes the implementation private to this array.
    void unshare();

protected:
    ::tessel::data::detail::Ref<ArrayImpl> m_impl;
};

// The array type that holds elements of type T.
template <typename T>
struct ArrayTypeOf;
template <>
struct ArrayTypeOf<bool> {
    static constexpr ArrayType value = ArrayType::LOGICAL;
};
template <>
struct ArrayTypeOf<char16_t> {
    static constexpr ArrayType value = ArrayType::CHAR;
};
template <>
struct ArrayTypeOf<double> {
    static constexpr ArrayType value = ArrayType::DOUBLE;
};
template <>
struct ArrayTypeOf<float> {
    static constexpr ArrayType value = ArrayType::SINGLE;
};
template <>
struct ArrayTypeOf<std::int8_t> {
    static constexpr ArrayType value = ArrayType::INT8;
};
template <>
struct ArrayTypeOf<std::uint8_t> {
    static constexpr ArrayType value = ArrayType::UINT8;
};
template <>
struct ArrayTypeOf<std::int16_t> {
    static constexpr ArrayType value = ArrayType::INT16;
};
template <>
struct ArrayTypeOf<std::uint16_t> {
    static constexpr ArrayType value = ArrayType::UINT16;
};
template <>
struct ArrayTypeOf<std::int32_t> {
    static constexpr ArrayType value = ArrayType::INT32;
};
template <>
struct ArrayTypeOf<std::uint32_t> {
    static constexpr ArrayType value = ArrayType::UINT32;
};
template <>
struct ArrayTypeOf<std::int64_t> {
    static constexpr ArrayType value = ArrayType::INT64;
};
template <>
struct ArrayTypeOf<std::uint64_t> {
    static constexpr ArrayType value = ArrayType::UINT64;
};
template <>
struct ArrayTypeOf<TesselString> {
    static constexpr ArrayType value = ArrayType::TESSEL_STRING;
};
template <>
struct ArrayTypeOf<Array> {
    static constexpr ArrayType value = ArrayType::CELL;
};
template <>
struct ArrayTypeOf<ValueObject> {
    static constexpr ArrayType value = ArrayType::VALUE_OBJECT;
};
template <>
struct ArrayTypeOf<HandleObjectRef> {
    static constexpr ArrayType value = ArrayType::HANDLE_OBJECT_REF;
};
// Enumeration arrays hold member names.
template <>
struct ArrayTypeOf<std::string> {
    static constexpr ArrayType value = ArrayType::ENUM;
};

template <typename T>
inline constexpr bool isPodElement = std::is_arithmetic_v<T> || std::is_same_v<T, char16_t>;

template <typename T>
using ElementImpl =
    std::conditional_t<isPodElement<T>, ::tessel::data::impl::PodArrayImpl, ::tessel::data::impl::VectorArrayImpl<T>>;

template <typename T>
class TypedArray;

// One element of a typed array. Reading gives a copy; assigning makes the
// owner's implementation private first.
template <typename T>
class Reference {
public:
    Reference(TypedArray<T>& owner, std::size_t index) noexcept : m_owner(&owner), m_index(index) {}
    operator T() const { return std::as_const(*m_owner)[m_index]; }
    Reference& operator=(T value) {
        m_owner->mutableElement(m_index) = std::move(value);
        return *this;
    }

private:
    TypedArray<T>* m_owner;
    std::size_t m_index;
};

// Elements of one type. Mutable access makes the implementation private.
template <typename T>
class TypedArray : public Array {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    TypedArray() = default;
    // Views an Array; a TypeMismatchException when its elements are not T.
    explicit TypedArray(Array array) : Array(std::move(array)) {
        if (m_impl && m_impl->getType() != ArrayTypeOf<T>::value)
            throw TypeMismatchException("Array does not hold elements of the requested type.");
    }

    const T* begin() const noexcept { return elementData(); }
    const T* end() const noexcept { return elementData() + getNumberOfElements(); }
    const T* cbegin() const noexcept { return begin(); }
    const T* cend() const noexcept { return end(); }
    T* begin() { return mutableData(); }
    T* end() { return mutableData() + getNumberOfElements(); }

    const T& operator[](std::size_t index) const {
        checkIndex(index);
        return elementData()[index];
    }
    Reference<T> operator[](std::size_t index) {
        checkIndex(index);
        return Reference<T>(*this, index);
    }
    T& mutableElement(std::size_t index) {
        checkIndex(index);
        return mutableData()[index];
    }

private:
    void checkIndex(std::size_t index) const {
        if (index >= getNumberOfElements()) throw EArrayIndexOutOfRange();
    }
    const T* elementData() const noexcept {
        if (!m_impl) return nullptr;
        auto* impl = static_cast<ElementImpl<T>*>(m_impl.get());
        if constexpr (isPodElement<T>)
            return static_cast<const T*>(impl->data());
        else
            return impl->elements().data();
    }
    T* mutableData() {
        if (!m_impl) return nullptr;
        unshare();
        auto* impl = static_cast<ElementImpl<T>*>(m_impl.get());
        impl->detachFromNative();
        if constexpr (isPodElement<T>)
            return static_cast<T*>(impl->writableData());
        else
            return impl->elements().data();
    }
};

using CharArray = TypedArray<char16_t>;
using StringArray = TypedArray<TesselString>;
using CellArray = TypedArray<Array>;

} // namespace foundation::tesseldata
