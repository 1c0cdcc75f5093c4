// Arrays of the data-array API and their implementations.
#include "host/tesseldata/Array.hpp"

#include "host/except/Exception.hpp"
#include "host/tesseldata/Reference.hpp"

#include <array>
#include <cstring>

namespace foundation::tesseldata {

namespace {

// The error native arrays give for a shape they cannot hold, so a client
// sees one answer whichever side refuses.
[[noreturn]] void refuseTooLarge() {
    throw foundation::core::except::UserException(
        foundation::core::except::MessageID("TESSEL:qx", "invalidArgument", {std::string("array dimensions are too large")}));
}

} // namespace

std::size_t numberOfElements(const ArrayDimensions& dims) {
    // An empty extent empties the array whatever the others are.
    for (std::size_t d : dims)
        if (d == 0) return 0;
    std::size_t n = 1;
    for (std::size_t d : dims)
        if (__builtin_mul_overflow(n, d, &n)) refuseTooLarge();
    return n;
}

void requireArrayBytes(std::size_t count, std::size_t elementBytes) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, elementBytes, &bytes) || bytes > MAX_ARRAY_BYTES) refuseTooLarge();
}

std::shared_ptr<ArrayImpl> Array::sharedImpl() const& {
    if (!m_impl) return {};
    m_impl->addRef();
    return ::tessel::data::detail::adoptShared(m_impl.get());
}

std::shared_ptr<ArrayImpl> Array::sharedImpl() && {
    if (!m_impl) return {};
    // adoptShared cannot throw past the pointer: a failed control block
    // still releases what it was handed.
    return ::tessel::data::detail::adoptShared(m_impl.detach());
}

void Array::unshare() {
    if (m_impl && m_impl->refCount() >= 2) m_impl = ::tessel::data::detail::Ref<ArrayImpl>(m_impl->copy());
}

const ArrayDimensions& Array::getDimensions() const noexcept {
    // An array without an implementation is empty, 0 by 0.
    static const ArrayDimensions none{0, 0};
    return m_impl ? m_impl->getDimensions() : none;
}

} // namespace foundation::tesseldata

namespace tessel::data::impl {

namespace {

ArrayDimensions atLeastTwo(ArrayDimensions dims) {
    while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
    return dims;
}

std::size_t elementSizeOf(ArrayType type) {
    switch (type) {
    case ArrayType::LOGICAL: return sizeof(bool);
    case ArrayType::CHAR: return sizeof(char16_t);
    case ArrayType::DOUBLE: return sizeof(double);
    case ArrayType::SINGLE: return sizeof(float);
    case ArrayType::INT8:
    case ArrayType::UINT8: return 1;
    case ArrayType::INT16:
    case ArrayType::UINT16: return 2;
    case ArrayType::INT32:
    case ArrayType::UINT32: return 4;
    case ArrayType::INT64:
    case ArrayType::UINT64: return 8;
    default: throw foundation::tesseldata::TypeMismatchException("not an array of numbers, logicals or characters");
    }
}

// Rows up to this length, and the 0-by-0 empty array, share one read-only
// extents list each, made once and never changed: a scalar, an empty array
// or a short row (a name, a few tags, a small vector) is the commonest
// shape, and its list would be an allocation per array. Arrays change their shape by pointing elsewhere, never by writing
// the list they point to.
constexpr std::size_t SHARED_ROW_SHAPES = 64;

const ArrayDimensions* sharedShape(const std::size_t* dims, std::size_t ndim) noexcept {
    if (ndim == 2 && dims[0] == 0 && dims[1] == 0) {
        static const ArrayDimensions empty{0, 0};
        return &empty;
    }
    if (ndim != 2 || dims[0] != 1 || dims[1] >= SHARED_ROW_SHAPES) return nullptr;
    static const auto rows = [] {
        std::array<ArrayDimensions, SHARED_ROW_SHAPES> made;
        for (std::size_t n = 0; n < SHARED_ROW_SHAPES; ++n) made[n] = ArrayDimensions{1, n};
        return made;
    }();
    return &rows[dims[1]];
}

} // namespace

ArrayImpl::ArrayImpl(ArrayType type, ArrayDimensions dims) : m_type(type) {
    setDimensions(atLeastTwo(std::move(dims)));
    m_numel = foundation::tesseldata::numberOfElements(*m_dims);
}

ArrayImpl::ArrayImpl(ArrayType type, const std::size_t* dims, std::size_t ndim) : m_type(type) {
    if (const ArrayDimensions* shared = sharedShape(dims, ndim))
        m_dims = shared;
    else
        setDimensions(atLeastTwo(ArrayDimensions(dims, dims + ndim)));
    m_numel = foundation::tesseldata::numberOfElements(*m_dims);
}

ArrayImpl::ArrayImpl(const ArrayImpl& other)
    : detail::RefCounted(other),
      m_type(other.m_type),
      m_ownDims(other.m_ownDims),
      m_dims(other.m_dims == &other.m_ownDims ? &m_ownDims : other.m_dims),
      m_numel(other.m_numel),
      m_subscriptOverload(other.m_subscriptOverload) {}

ArrayImpl::~ArrayImpl() = default;

void ArrayImpl::setDimensions(ArrayDimensions dims) {
    if (const ArrayDimensions* shared = sharedShape(dims.data(), dims.size())) {
        m_ownDims = ArrayDimensions();
        m_dims = shared;
    } else {
        m_ownDims = std::move(dims);
        m_dims = &m_ownDims;
    }
}

void ArrayImpl::reshape(ArrayDimensions dims) {
    dims = atLeastTwo(std::move(dims));
    if (foundation::tesseldata::numberOfElements(dims) != m_numel)
        throw foundation::tesseldata::TypeMismatchException("reshape must keep the number of elements");
    // In another shape the array no longer equals the native array it was
    // read from, which converting it back would otherwise hand over.
    detachFromNative();
    setDimensions(std::move(dims));
}

ArrayImpl* ArrayImpl::getElementImpl(std::size_t, const std::string&) const {
    throw foundation::tesseldata::TypeMismatchException("the array holds no arrays as elements");
}

void ArrayImpl::setElementImpl(std::size_t, const std::string&, ArrayImpl*) {
    throw foundation::tesseldata::TypeMismatchException("the array holds no arrays as elements");
}

void ArrayImpl::setElementString(std::size_t, const std::string&, std::u16string) {
    throw foundation::tesseldata::TypeMismatchException("the array holds no strings as elements");
}

std::size_t ArrayImpl::linearIndex(const ArrayDimensions& dims, const std::size_t* subscripts, std::size_t count) {
    if (count != dims.size()) throw foundation::tesseldata::EArrayIndexOutOfRange();
    std::size_t index = 0;
    std::size_t stride = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (subscripts[i] >= dims[i]) throw foundation::tesseldata::EArrayIndexOutOfRange();
        index += subscripts[i] * stride;
        stride *= dims[i];
    }
    return index;
}

PodArrayImpl::PodArrayImpl(ArrayType type, ArrayDimensions dims)
    : ArrayImpl(type, std::move(dims)), m_elementSize(elementSizeOf(type)) {
    zeroFill();
}

PodArrayImpl::PodArrayImpl(ArrayType type, const std::size_t* dims, std::size_t ndim)
    : ArrayImpl(type, dims, ndim), m_elementSize(elementSizeOf(type)) {
    zeroFill();
}

PodArrayImpl* PodArrayImpl::newEmptyDouble() {
    static constexpr std::size_t none[] = {0, 0};
    return new PodArrayImpl(ArrayType::DOUBLE, none, 2);
}

void PodArrayImpl::zeroFill() {
    foundation::tesseldata::requireArrayBytes(m_numel, m_elementSize);
    const std::size_t bytes = m_numel * m_elementSize;
    m_data = ownBuffer(bytes);
    std::memset(m_data, 0, bytes);
}

PodArrayImpl::PodArrayImpl(ArrayType type, const qxArray* native)
    : PodArrayImpl(type, native, qx::detail::numericView(native)) {}

PodArrayImpl::PodArrayImpl(ArrayType type, const qxArray* native, const qx::detail::NumericView& view)
    : ArrayImpl(type, view.dims, view.ndim), m_elementSize(elementSizeOf(type)) {
    const std::size_t bytes = m_numel * m_elementSize;
    if (bytes <= podInlineBytes) {
        if (bytes) std::memcpy(m_inline, view.data, bytes);
        m_data = m_inline;
        return;
    }
    m_data = static_cast<std::byte*>(const_cast<void*>(view.data));
    m_native = do_shared_copy(native);
}

PodArrayImpl::~PodArrayImpl() = default;

std::byte* PodArrayImpl::ownBuffer(std::size_t bytes) {
    if (bytes <= podInlineBytes) return m_inline;
    m_own.reset(new std::byte[bytes]);
    return m_own.get();
}

ArrayImpl* PodArrayImpl::copy() const {
    auto* c = new PodArrayImpl(m_type, getDimensions());
    if (m_numel) std::memcpy(c->m_data, m_data, m_numel * m_elementSize);
    c->m_subscriptOverload = m_subscriptOverload;
    return c;
}

void PodArrayImpl::detachFromNative() {
    if (!m_native) return;
    // Only arrays above the inline size keep their native array.
    const std::size_t bytes = m_numel * m_elementSize;
    std::unique_ptr<std::byte[]> own(new std::byte[bytes]);
    std::memcpy(own.get(), m_data, bytes);
    m_own = std::move(own);
    m_data = m_own.get();
    m_native.reset();
}

void* PodArrayImpl::writableData() {
    detachFromNative();
    return m_data;
}

ArrayImpl* PodArrayImpl::getElementImpl(std::size_t index, const std::string& field) const {
    if (!field.empty()) return ArrayImpl::getElementImpl(index, field);
    if (index >= m_numel) throw foundation::tesseldata::EArrayIndexOutOfRange();
    auto* element = new PodArrayImpl(m_type, {1, 1});
    std::memcpy(element->m_data, m_data + index * m_elementSize, m_elementSize);
    return element;
}

ArrayImpl* elementImplOf(const foundation::tesseldata::Array& element) {
    if (ArrayImpl* impl = element.impl()) {
        impl->addRef();
        return impl;
    }
    return PodArrayImpl::newEmptyDouble();
}

void assignElement(foundation::tesseldata::Array& slot, ArrayImpl* value) {
    slot = foundation::tesseldata::Array::share(value);
}

} // namespace tessel::data::impl
