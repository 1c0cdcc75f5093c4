#include "objects/PropertyList.hpp"

#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyReference.hpp"
#include "serialization/PropertyAccess.hpp"

#include <new>
#include <typeinfo>
#include <utility>

namespace foundation::extdata::matrix_data {

namespace {

// Blocks of one size, kept per thread. A block freed on another thread than
// the one that made it joins that thread's list; the list frees its blocks
// when its thread ends.
class FreeList {
public:
    ~FreeList() {
        while (m_head) ::operator delete(std::exchange(m_head, m_head->next));
    }
    void* take(std::size_t size) {
        if (!m_head) return ::operator new(size);
        --m_count;
        return std::exchange(m_head, m_head->next);
    }
    void give(void* p) noexcept {
        if (m_count == maxKept) return ::operator delete(p);
        ++m_count;
        m_head = new (p) Node{m_head};
    }

private:
    struct Node {
        Node* next;
    };
    static constexpr std::size_t maxKept = 1024;
    Node* m_head = nullptr;
    std::size_t m_count = 0;
};

FreeList& propertyBlocks() {
    thread_local FreeList list;
    return list;
}

} // namespace

void* PropertyQxImpl::operator new(std::size_t size) {
    return size == sizeof(PropertyQxImpl) ? propertyBlocks().take(size) : ::operator new(size);
}

void PropertyQxImpl::operator delete(void* p, std::size_t size) noexcept {
    if (size == sizeof(PropertyQxImpl))
        propertyBlocks().give(p);
    else
        ::operator delete(p);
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
