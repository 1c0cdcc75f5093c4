#include "host/tesseldata/Reference.hpp"

namespace tessel::data::detail {

ReferenceImpl::ReferenceImpl(ArrayDimensions dims, std::int32_t flag)
    : m_dims(std::move(dims)), m_numDims(m_dims.size()), m_flag(flag) {}

ReferenceImpl::~ReferenceImpl() = default;

void ReferenceImpl::addIndex(std::size_t subscript) {
    m_indices.push_back(subscript);
    ++m_indicesProvided;
    m_linearIndexComputed = false;
}

ArrayImpl* ReferenceImpl::getContainerArrayImpl() { return nullptr; }

namespace {
ArrayImpl* requireContainer(ReferenceImpl& ref) {
    ArrayImpl* container = ref.getContainerArrayImpl();
    if (!container) throw foundation::tesseldata::UnSuppportedOperationException("getContainerArrayImpl");
    return container;
}
} // namespace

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

ArrayType ReferenceImpl::getArrayType() { return getWritableArrayImpl(false)->getType(); }

ContainerReferenceImpl::ContainerReferenceImpl(Ref<ArrayImpl> container, std::size_t linearIndex, std::string field)
    : ReferenceImpl(container->getDimensions(), 0), m_container(std::move(container)) {
    m_linearIndex = linearIndex;
    m_linearIndexComputed = true;
    m_indicesProvided = m_numDims;
    m_field = std::move(field);
}

} // namespace tessel::data::detail

namespace foundation::tesseldata {

namespace {

// A cell element reached through the cell array itself rather than through
// a count on its implementation: holding a count would make the cell look
// shared, so the cell's next write of its own would copy it away from the
// reference, and copies of the cell would see the reference's writes. Valid
// while the cell array lives, as the references to elements of other types.
class CellElementReferenceImpl final : public ::tessel::data::detail::ReferenceImpl {
public:
    CellElementReferenceImpl(TypedArray<Array>& owner, std::size_t index)
        : ReferenceImpl(owner.getDimensions(), 0), m_owner(&owner) {
        m_linearIndex = index;
        m_linearIndexComputed = true;
        m_indicesProvided = m_numDims;
    }

    ArrayImpl* getContainerArrayImpl() override { return m_owner->impl(); }
    // Every read sees the element as the cell holds it now.
    ArrayImpl* getWritableArrayImpl(bool unshare) override {
        m_writable.reset();
        return ReferenceImpl::getWritableArrayImpl(unshare);
    }
    // Copies of the cell keep their elements; a cell made from a native
    // array no longer equals it.
    void prepareForWriting() override {
        m_owner->unshare();
        if (ArrayImpl* cell = m_owner->impl()) cell->detachFromNative();
    }
    void assignThroughContainer(ArrayImpl* value, std::size_t linearIndex, const std::string& field) override {
        prepareForWriting();
        ReferenceImpl::assignThroughContainer(value, linearIndex, field);
    }

private:
    TypedArray<Array>* m_owner;
};

} // namespace

Reference<Array>::Reference(TypedArray<Array>& owner, std::size_t index) {
    if (index >= owner.getNumberOfElements()) throw EArrayIndexOutOfRange();
    m_impl = ::tessel::data::detail::adoptShared<::tessel::data::detail::ReferenceImpl>(
        new CellElementReferenceImpl(owner, index));
}

} // namespace foundation::tesseldata
