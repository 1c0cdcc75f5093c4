#include "objects/PropertyList.hpp"

#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyReference.hpp"
#include "host/tesseldata/SmallObjectPool.hpp"
#include "serialization/PropertyAccess.hpp"

#include <typeinfo>

namespace foundation::extdata::matrix_data {

void* PropertyQxImpl::operator new(std::size_t size) { return ::tessel::data::detail::poolAllocate(size); }

void PropertyQxImpl::operator delete(void* p, std::size_t size) noexcept {
    ::tessel::data::detail::poolDeallocate(p, size);
}

td::Array PropertyQxImpl::getValue() const { return readPropertyValue(m_element, m_className, m_identifier); }

::tessel::data::detail::ReferenceImpl* PropertyQxImpl::createReference() const {
    return new PropertyReferenceImpl(m_element, m_className, m_identifier);
}

td::Property PropertyIterator::dereference() const {
    kcos::COSInterface* member = *m_position;
    td::TesselClassIdentifier definingClass(kcos::cosiClassOfMember(member)->getName());
    return td::Property(new PropertyQxImpl(td::TesselPropertyIdentifier(std::move(definingClass),
                                                                        requirePropInfo(member).getName()),
                                           m_element, m_className));
}

bool PropertyIterator::equal(const PropertyIteratorImpl* other) const {
    // The class is final, so a type check is the dynamic cast without its
    // search through the hierarchy.
    return other != nullptr && typeid(*other) == typeid(PropertyIterator) &&
           static_cast<const PropertyIterator*>(other)->m_position == m_position;
}

void CreatePropListVisitor::visit(kcos::COSInterface* member) {
    if (isListedProperty(requirePropInfo(member))) m_members->push_back(member);
}

PropertyIterator* PropertyListQx::iteratorAt(const qxArray* array, std::size_t index, bool atEnd) {
    // An index past the end, or a list asked about another class than the
    // one it was filled from, would walk members that are not the element's.
    if (index >= qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    kcos::COSInterfacePtr element = omGetArrayElement(array, index);
    kcos::COSObject* object = kcos::cosiToObject(element.get());
    if (!object) throw std::runtime_error("ValueObject index is invalid");
    const kcos::COSClass* cls = object->getClass();
    if (!m_members.empty() && cls != m_class)
        throw td::TypeMismatchException("The property list holds the properties of class " + m_class->getName() +
                                        ", not of class " + cls->getName() + ".");
    if (m_members.empty()) {
        CreatePropListVisitor visitor(&m_members);
        cls->accept(visitor);
        m_class = cls;
    }
    kcos::COSInterface* const* position = m_members.data() + (atEnd ? m_members.size() : 0);
    return new PropertyIterator(std::move(element), cls->getName(), position);
}

::tessel::data::impl::PropertyIteratorImpl* PropertyListQx::begin(const qxArray* array, std::size_t index) {
    return iteratorAt(array, index, false);
}

::tessel::data::impl::PropertyIteratorImpl* PropertyListQx::end(const qxArray* array, std::size_t index) {
    return iteratorAt(array, index, true);
}

std::shared_ptr<td::tessel::detail::PropertyList> createPropertyList() { return std::make_shared<PropertyListQx>(); }

} // namespace foundation::extdata::matrix_data
