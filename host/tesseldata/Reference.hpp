// References: read and write one value inside a container (an element of a
// cell or struct array, a property of an object) through the data-array API.
#pragma once

#include "host/tesseldata/Array.hpp"
#include "host/tesseldata/SmallObjectPool.hpp"

#include <boost/container/small_vector.hpp>

#include <memory>
#include <string>

// The behaviour of the reference base and of the reference over a held
// value is not the data-array API's: the in-host bridge library defines it
// and exports it, and everything here that derives from them (container
// and cell references, standalone property references) runs the bridge's
// definitions. Hence the explicit default visibility: the declarations
// must name the exported definitions from every binary.
#define TESSEL_REFERENCE_API __attribute__((visibility("default")))

namespace tessel::data::detail {

class TESSEL_REFERENCE_API ReferenceImpl : public RefCounted {
public:
    ReferenceImpl(foundation::tesseldata::ArrayDimensions dims, std::int32_t flag);
    ~ReferenceImpl() override;

    // Slot order is part of the contract with derived references.
    virtual impl::ArrayImpl* getContainerArrayImpl();
    virtual impl::ArrayImpl* getWritableArrayImpl(bool unshare);
    virtual std::shared_ptr<ReferenceImpl> getElementReference(bool unshare, bool readOnly);
    virtual void prepareForWriting();
    virtual impl::ArrayImpl* getReadOnlyArrayImpl();
    virtual std::size_t getLinearIndex();
    virtual void assign(impl::ArrayImpl* value);
    virtual void assignThroughContainer(impl::ArrayImpl* value, std::size_t linearIndex, const std::string& field);
    virtual void assignElement(impl::ArrayImpl* value);
    virtual void assignString(std::u16string value);
    // The type of the referenced value; ArrayType::UNKNOWN when it holds
    // no value at all.
    virtual foundation::tesseldata::ArrayType getArrayType();

    // Subscripts given so far, and the field of a struct element.
    void addIndex(std::size_t subscript);
    void setFieldName(std::string field) { m_field = std::move(field); }
    std::size_t numberOfIndicesProvided() const noexcept { return m_indicesProvided; }

protected:
    std::size_t m_indicesProvided = 0;
    foundation::tesseldata::ArrayDimensions m_dims;
    boost::container::small_vector<std::size_t, 3> m_indices;
    std::size_t m_numDims;
    std::int32_t m_flag;
    std::string m_field;
    std::size_t m_linearIndex = 0;
    bool m_linearIndexComputed = false;
    std::shared_ptr<ReferenceImpl> m_writable;
    std::shared_ptr<ReferenceImpl> m_readOnly;
};

// A shared pointer that holds the one reference an implementation starts with.
template <typename T>
std::shared_ptr<T> adoptShared(T* adopted) {
    return std::shared_ptr<T>(
        adopted,
        [](T* p) {
            if (p) p->release();
        },
        PoolAllocator<T>());
}

// A reference to an element of a container array (cell elements, struct
// fields); writes go into the container.
class ContainerReferenceImpl : public ReferenceImpl {
public:
    ContainerReferenceImpl(Ref<impl::ArrayImpl> container, std::size_t linearIndex, std::string field = {});
    impl::ArrayImpl* getContainerArrayImpl() override { return m_container.get(); }

private:
    Ref<impl::ArrayImpl> m_container;
};

} // namespace tessel::data::detail

namespace tessel::data::impl {

template <int N>
class ReferenceImplArrayProvider;

// A reference over a value it holds itself.
template <>
class TESSEL_REFERENCE_API ReferenceImplArrayProvider<0> : public detail::ReferenceImpl {
public:
    explicit ReferenceImplArrayProvider(foundation::tesseldata::Array value);
    ~ReferenceImplArrayProvider() override;

    ArrayImpl* getContainerArrayImpl() override;
    // Copy on write: a value shared with anyone else is replaced by a
    // private copy before it can change.
    void prepareForWriting() override;
    const foundation::tesseldata::Array& array() const noexcept { return m_array; }

private:
    foundation::tesseldata::Array m_array;
};

} // namespace tessel::data::impl

namespace foundation::tesseldata {

// A reference to an Array inside something else.
template <>
class Reference<Array> {
public:
    explicit Reference(std::shared_ptr<::tessel::data::detail::ReferenceImpl> impl) noexcept
        : m_impl(std::move(impl)) {}
    // An element of a cell array; valid while the cell array lives. Writes
    // make the cell array private first, as writes to its elements do.
    Reference(TypedArray<Array>& owner, std::size_t index);

    // The current value, read afresh.
    operator Array() const { return Array::share(m_impl->getWritableArrayImpl(false)); }
    Array get() const { return *this; }
    // The value as first read through this reference.
    Array getReadOnly() const { return Array::share(m_impl->getReadOnlyArrayImpl()); }
    Reference& operator=(const Array& value) {
        m_impl->assign(value.impl());
        return *this;
    }
    ArrayType getType() const { return m_impl->getArrayType(); }
    const std::shared_ptr<::tessel::data::detail::ReferenceImpl>& impl() const noexcept { return m_impl; }

private:
    std::shared_ptr<::tessel::data::detail::ReferenceImpl> m_impl;
};

} // namespace foundation::tesseldata
