// Property lists, their iterators and the property objects they hand out.
#include "objects/PropertyList.hpp"

#include "errors/Exceptions.hpp"
#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/SmallObjectPool.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyAccess.hpp"
#include "objects/PropertyReference.hpp"

#include <typeinfo>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using ::tessel::data::impl::PropertyIteratorImpl;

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
    return td::Property(new PropertyQxImpl(
        identifierOfMember(member, requirePropInfo(member), MemberClassNaming::HostName), m_element, m_className));
}

bool PropertyIterator::equal(const PropertyIteratorImpl* other) const {
    // The class is final, so a type check is the dynamic cast without its
    // search through the hierarchy.
    return other != nullptr && typeid(*other) == typeid(PropertyIterator) &&
           static_cast<const PropertyIterator*>(other)->m_position == m_position;
}

PropertyIterator* PropertyListQx::iteratorAt(const qxArray* array, std::size_t index, bool atEnd) {
    // An index past the end, or a list asked about another class than the
    // one it was filled from, would walk members that are not the element's.
    if (index >= qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    kcos::COSInterfacePtr element = omGetArrayElement(array, index);
    kcos::COSObject* object = kcos::cosiToObject(element.get());
    if (!object) errors::throwInvalidValueObjectIndex();
    kcos::COSClass* cls = object->getClass();
    if (m_members.empty()) {
        // Filled into a list of its own first: a visit that fails part-way
        // leaves this list empty, as it was.
        std::vector<kcos::COSInterface*> members;
        CreatePropListVisitor visitor(&members);
        cls->accept(visitor);
        m_class = cls;
        m_members = std::move(members);
    } else if (cls != m_class.get()) {
        auto* listClass = static_cast<kcos::COSClass*>(m_class.get());
        // The class the list was filled from is no longer the one of its
        // name: it was undefined (and maybe defined anew).
        if (kcos::COSClass::getClass(listClass->getInternedName()) != listClass)
            throw td::tessel::EInvalidKCOSClassName(listClass->getName());
        errors::throwPropertyListOfAnotherClass(listClass->getName(), cls->getName());
    }
    kcos::COSInterface* const* position = m_members.data() + (atEnd ? m_members.size() : 0);
    return new PropertyIterator(std::move(element), cls->getName(), position);
}

PropertyIteratorImpl* PropertyListQx::begin(const qxArray* array, std::size_t index) {
    return iteratorAt(array, index, false);
}

PropertyIteratorImpl* PropertyListQx::end(const qxArray* array, std::size_t index) {
    return iteratorAt(array, index, true);
}

std::shared_ptr<td::tessel::detail::PropertyList> createPropertyList() { return std::make_shared<PropertyListQx>(); }

} // namespace foundation::extdata::matrix_data
