// Property references: one property of one class-system object through the
// data-array API's reference.
#include "objects/PropertyReference.hpp"

#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/Factories.hpp"
#include "objects/PropertyAccess.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using ::tessel::data::impl::ArrayImpl;

// Passes the base a 1-by-1 shape with flag 0, so the reference addresses a single value and the
// base's index arithmetic has one position to work with.
PropertyReferenceImpl::PropertyReferenceImpl(kcos::COSInterfacePtr object, std::string className,
                                             td::TesselPropertyIdentifier property)
    : ReferenceImpl({1, 1}, 0),
      m_object(std::move(object)),
      m_className(std::move(className)),
      m_property(std::move(property)) {}

// Replaces the held value with a fresh read, so every caller sees what the object holds now rather
// than what an earlier read found.
void PropertyReferenceImpl::read() { m_value = readPropertyValue(m_object, m_className, m_property); }

ArrayImpl* PropertyReferenceImpl::getContainerArrayImpl() {
    throw td::UnSuppportedOperationException("getContainerArrayImpl");
}

// Unlike the base, which keeps one element reference and honours unshare, this reads afresh on
// every call and ignores the flag; the array returned is the one m_value now holds.
ArrayImpl* PropertyReferenceImpl::getWritableArrayImpl(bool) {
    read();
    return m_value.impl();
}

// The new reference keeps its own Array handle over the value just read, so it stays usable after
// later reads of this reference replace m_value.
std::shared_ptr<::tessel::data::detail::ReferenceImpl> PropertyReferenceImpl::getElementReference(bool, bool) {
    read();
    return ::tessel::data::detail::adoptShared<ReferenceImpl>(
        new ::tessel::data::impl::ReferenceImplArrayProvider<0>(m_value));
}

void PropertyReferenceImpl::assign(ArrayImpl* value) {
    const td::Array array = td::Array::share(value);
    OwnedQxArray converted;
    // A value already backed by a native array is passed as it is; only other values are
    // converted, and converted keeps that copy alive until assignPropertyValue returns.
    const qxArray* native = td::tessel::ArrayFactory::getQxArray(array);
    if (!native) {
        td::tessel::ServerArrayFactory factory(true, false, true, true, true, true, true);
        converted = factory.createQxArray(array);
        native = converted.get();
    }
    // Unlike loading, which goes on past a property it could not set, the
    // caller of an assignment must learn that nothing was written.
    assignPropertyValue(m_object, m_className, m_property, native);
}

// These three raise, as getContainerArrayImpl does, since a property has no container to assign an
// element or string into.
void PropertyReferenceImpl::assignThroughContainer(ArrayImpl*, std::size_t, const std::string&) {
    throw td::UnSuppportedOperationException("assignThroughContainer");
}

void PropertyReferenceImpl::assignElement(ArrayImpl*) { throw td::UnSuppportedOperationException("assignElement"); }

void PropertyReferenceImpl::assignString(std::u16string) { throw td::UnSuppportedOperationException("assignString"); }

kcos::COSInterfacePtr requireArrayElement(const qxArray* array, std::size_t index) {
    // The bound is checked before omGetArrayElement, so no element past the end is ever fetched.
    if (index >= qxGetNumberOfElements(array)) errors::throwInvalidValueObjectIndex();
    kcos::COSInterfacePtr element = omGetArrayElement(array, index);
    if (!kcos::cosiToObject(element.get())) errors::throwInvalidValueObjectIndex();
    return element;
}

::tessel::data::detail::ReferenceImpl* createPropertyReference(const qxArray* array, std::size_t index,
                                                               td::TesselPropertyIdentifier&& property) {
    kcos::COSInterfacePtr element = requireArrayElement(array, index);
    // The name is copied into the reference when it is made, so the reference keeps the name of
    // the element's class at that moment.
    const std::string& className = kcos::cosiToObject(element.get())->getClass()->getName();
    return new PropertyReferenceImpl(std::move(element), className, std::move(property));
}

} // namespace foundation::extdata::matrix_data
