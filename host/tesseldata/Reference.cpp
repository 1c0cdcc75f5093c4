// The data-array API's own references: container elements and cell elements.
// Their base's behaviour comes from the in-host bridge library.
#include "host/tesseldata/Reference.hpp"

namespace tessel::data::detail {

using impl::ArrayImpl;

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

using ::tessel::data::impl::ArrayImpl;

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
