// The behaviour of the data-array API's reference base (ReferenceImpl) and of
// the reference over a held value (ReferenceImplArrayProvider<0>). The
// data-array API only declares them; this library ships their definitions,
// exported from the shared object, and every reference in the process (the
// API's own and this library's) runs them.
#include "host/tesseldata/Reference.hpp"

namespace tessel::data::detail {

using foundation::tesseldata::ArrayDimensions;
using foundation::tesseldata::ArrayType;
using impl::ArrayImpl;

namespace {
ArrayImpl* requireContainer(ReferenceImpl& ref) {
    ArrayImpl* container = ref.getContainerArrayImpl();
    if (!container) throw foundation::tesseldata::UnSuppportedOperationException("getContainerArrayImpl");
    return container;
}
} // namespace

ReferenceImpl::ReferenceImpl(ArrayDimensions dims, std::int32_t flag)
    : m_dims(std::move(dims)), m_numDims(m_dims.size()), m_flag(flag) {}

ReferenceImpl::~ReferenceImpl() = default;

void ReferenceImpl::addIndex(std::size_t subscript) {
    m_indices.push_back(subscript);
    ++m_indicesProvided;
    m_linearIndexComputed = false;
}

ArrayImpl* ReferenceImpl::getContainerArrayImpl() { return nullptr; }

ArrayImpl* ReferenceImpl::getWritableArrayImpl(bool unshare) {
    if (!m_writable)
        m_writable = getElementReference(unshare, false);
    else if (unshare)
        m_writable->prepareForWriting();
    return m_writable->getContainerArrayImpl();
}

std::shared_ptr<ReferenceImpl> ReferenceImpl::getElementReference(bool unshare, bool readOnly) {
    ArrayImpl* container = requireContainer(*this);
    Ref<ArrayImpl> element(container->getElementImpl(getLinearIndex(), m_field));
    auto reference = adoptShared<ReferenceImpl>(
        new impl::ReferenceImplArrayProvider<0>(foundation::tesseldata::Array(std::move(element))));
    if (unshare && !readOnly) reference->prepareForWriting();
    return reference;
}

void ReferenceImpl::prepareForWriting() {}

ArrayImpl* ReferenceImpl::getReadOnlyArrayImpl() {
    if (!m_readOnly) m_readOnly = getElementReference(false, true);
    return m_readOnly->getContainerArrayImpl();
}

std::size_t ReferenceImpl::getLinearIndex() {
    if (m_linearIndexComputed) return m_linearIndex;
    // A single subscript into a vector addresses its one non-singleton extent.
    if (m_indicesProvided == 1 && m_numDims == 2) {
        if (m_dims[0] == 1) {
            m_indices.insert(m_indices.begin(), 0);
            m_indicesProvided = 2;
        } else if (m_dims[1] == 1) {
            m_indices.push_back(0);
            m_indicesProvided = 2;
        }
    }
    if (m_indicesProvided < m_numDims) throw foundation::tesseldata::NotEnoughIndicesProvidedException();
    m_linearIndex = impl::ArrayImpl::linearIndex(m_dims, m_indices.data(), m_indicesProvided);
    m_linearIndexComputed = true;
    return m_linearIndex;
}

void ReferenceImpl::assign(ArrayImpl* value) {
    prepareForWriting();
    requireContainer(*this)->setElementImpl(getLinearIndex(), m_field, value);
}

void ReferenceImpl::assignThroughContainer(ArrayImpl* value, std::size_t linearIndex, const std::string& field) {
    requireContainer(*this)->setElementImpl(linearIndex, field, value);
}

void ReferenceImpl::assignElement(ArrayImpl* value) { assignThroughContainer(value, getLinearIndex(), m_field); }

void ReferenceImpl::assignString(std::u16string value) {
    prepareForWriting();
    requireContainer(*this)->setElementString(getLinearIndex(), m_field, std::move(value));
}

ArrayType ReferenceImpl::getArrayType() {
    // A reference may stand for no value at all (a property without
    // storage); that is a type of its own, not a null to follow.
    const ArrayImpl* value = getWritableArrayImpl(false);
    return value ? value->getType() : ArrayType::UNKNOWN;
}

} // namespace tessel::data::detail

namespace tessel::data::impl {

ReferenceImplArrayProvider<0>::ReferenceImplArrayProvider(foundation::tesseldata::Array value)
    : ReferenceImpl(value.getDimensions(), 0), m_array(std::move(value)) {}

ReferenceImplArrayProvider<0>::~ReferenceImplArrayProvider() = default;

ArrayImpl* ReferenceImplArrayProvider<0>::getContainerArrayImpl() { return m_array.impl(); }

void ReferenceImplArrayProvider<0>::prepareForWriting() { m_array.unshare(); }

} // namespace tessel::data::impl
