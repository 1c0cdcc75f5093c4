// Value objects over live class-system objects, and the service operations that make them.
#include "objects/ValueObjectQxImpl.hpp"

#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassInfoQxImpl.hpp"
#include "objects/ClassNames.hpp"
#include "objects/Instances.hpp"
#include "objects/PropertyAccess.hpp"
#include "objects/PropertyList.hpp"
#include "objects/PropertyReference.hpp"

#include <algorithm>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;

namespace {

// Gathers the entries a CreatePropListVisitor records while the class accepts it; the resulting
// vector, in the visitor's order, is the range that begin() and end() walk.
std::vector<kcos::COSInterface*> listedMembers(const kcos::COSClass& cls) {
    std::vector<kcos::COSInterface*> members;
    CreatePropListVisitor visitor(&members);
    cls.accept(visitor);
    return members;
}

// The class a new value object is made for. An empty class info names no
// class, so its lookup fails as an unknown class's does.
std::string hostClassNameOf(const td::ClassInfo& classInfo) {
    if (!classInfo) errors::throwValueObjectClassNotFound();
    // The host class-system name is kept as text: it is interned for class lookups and compared
    // with identifiers' class names in operator[].
    return toHostClassName(classInfo.getClassIdentifier());
}

} // namespace

// Looks the class up by interned name on every call, so m_internedClassName must be set first; the
// two constructors that call it set it just before.
kcos::COSClass* ValueObjectQxImpl::lookUpClass() const {
    kcos::COSClass* cls = kcos::COSClass::getClass(m_internedClassName);
    if (!cls) errors::throwValueObjectClassNotFound();
    return cls;
}

// Initializer order matters: hostClassNameOf runs in the member list, so an empty class info
// throws before any lookup is done or instance is made.
ValueObjectQxImpl::ValueObjectQxImpl(const td::ClassInfo& classInfo)
    : m_classInfo(classInfo), m_hostClassName(hostClassNameOf(classInfo)) {
    m_internedClassName = makeInterned(m_hostClassName);
    kcos::COSClass* cls = lookUpClass();
    // A fresh instance of the found class; its listed members are taken from that same class, so
    // iteration covers that class's members.
    m_object = createPreparedInstance(*cls);
    m_members = listedMembers(*cls);
}

// Wraps an existing enumeration member found by name; m_members stays empty, so begin() and end()
// both start from data() + 0 and iteration yields nothing.
ValueObjectQxImpl::ValueObjectQxImpl(const td::ClassInfo& classInfo, std::string member)
    : m_classInfo(classInfo), m_hostClassName(hostClassNameOf(classInfo)) {
    m_internedClassName = makeInterned(m_hostClassName);
    m_object = lookUpClass()->findEnumerationMember(makeInterned(member));
    // An unknown member name raises the no-enumeration-member error rather than class-not-found.
    if (!m_object) errors::throwNoEnumerationMember();
}

// No lookup by name: the class comes from the object itself, so the listed members are those of
// the object's class, not of a class resolved from classInfo.
ValueObjectQxImpl::ValueObjectQxImpl(const td::ClassInfo& classInfo, kcos::COSInterfacePtr object)
    : m_classInfo(classInfo),
      m_object(std::move(object)),
      m_hostClassName(toHostClassName(classInfo.getClassIdentifier())) {
    kcos::COSObject* obj = kcos::cosiToObject(m_object.get());
    // The interface must convert to an object that has a class; anything else raises
    // class-not-found.
    if (!obj || !obj->getClass()) errors::throwValueObjectClassNotFound();
    m_members = listedMembers(*obj->getClass());
}

// The wrapped object goes through omCopyInstance instead of sharing the pointer; the member list
// is copied as raw pointers, so original and clone point at the same member entries.
ValueObjectQxImpl::ValueObjectQxImpl(const ValueObjectQxImpl& other)
    : ::tessel::data::impl::ValueObjectImpl(other),
      m_classInfo(other.m_classInfo),
      m_object(omCopyInstance(other.m_object)),
      m_members(other.m_members),
      m_internedClassName(other.m_internedClassName),
      m_hostClassName(other.m_hostClassName) {}

::tessel::data::impl::ObjectImpl* ValueObjectQxImpl::clone() const { return new ValueObjectQxImpl(*this); }

::tessel::data::impl::ArrayImpl* ValueObjectQxImpl::createArray(td::ArrayDimensions) const { return nullptr; }

::tessel::data::impl::ArrayImpl* ValueObjectQxImpl::createScalar() const { return nullptr; }

// Null for anything that is not an object of an enumeration class; otherwise the name is read as
// the enumeration identifier of element 0 of a one-element array made around the object, which is
// released on return.
const char* ValueObjectQxImpl::getEnumerationMemberName() const {
    kcos::COSObject* obj = kcos::cosiToObject(m_object.get());
    if (!obj || !obj->getClass()->isEnumeration()) return nullptr;
    OwnedQxArray scalar(omCreateKCOSScalar(m_object));
    // Interned names live as long as the process.
    return omGetEnumerationID(scalar.get(), 0).c_str();
}

std::shared_ptr<::tessel::data::impl::ArrayImpl> ValueObjectQxImpl::operator[](std::string name) {
    // A name without a class, the usual read, names the object's own
    // property: it is looked up directly, without making the identifier the
    // general path would make of it.
    if (std::find(name.begin(), name.end(), '.') == name.end()) return readPropertyValue(m_object, name).sharedImpl();
    // A dotted name is parsed into an identifier and goes through the overload below, which may
    // drop a class part equal to this object's class.
    return (*this)[td::TesselPropertyIdentifier(std::move(name))];
}

// An identifier naming this object's own host class is rebuilt from its property name plus
// m_classInfo, so a qualified read of the own class goes the same way as a plain one; an
// identifier of another class, or of none, is passed on unchanged.
std::shared_ptr<::tessel::data::impl::ArrayImpl> ValueObjectQxImpl::operator[](td::TesselPropertyIdentifier id) {
    if (const std::string& className = id.getClassName(); !className.empty() && className == m_hostClassName) {
        td::TesselPropertyIdentifier plain(id.getPropertyName());
        plain.updateClassInfo(m_classInfo);
        id = std::move(plain);
    }
    // A property reference's writable read is exactly this read; the value
    // is the property as it is now and does not follow later changes.
    return readPropertyValue(m_object, m_hostClassName, id).sharedImpl();
}

::tessel::data::detail::ReferenceImpl* ValueObjectQxImpl::createPropertyReferenceImpl(std::string name, bool unshare) {
    // Unlike operator[], a plain name gets no shortcut here: every name is parsed into an
    // identifier and the flag is forwarded.
    return createPropertyReferenceImpl(td::TesselPropertyIdentifier(std::move(name)), unshare);
}

::tessel::data::detail::ReferenceImpl* ValueObjectQxImpl::createPropertyReferenceImpl(td::TesselPropertyIdentifier id,
                                                                                      bool) {
    // The reference is built on the same object pointer and host class name that this object reads
    // through.
    return new PropertyReferenceImpl(m_object, m_hostClassName, std::move(id));
}

::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::begin() {
    // Iterators walk the raw member array; m_members is filled only by constructors, so begin()
    // and end() of one object bound the same range.
    return new PropertyIterator(m_object, m_hostClassName, m_members.data());
}

::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::end() {
    return new PropertyIterator(m_object, m_hostClassName, m_members.data() + m_members.size());
}

namespace {
// Marked noreturn so the non-void operations below can end in this call without a return
// statement.
[[noreturn]] void unsupported(const char* operation) { throw td::UnSuppportedOperationException(operation); }
} // namespace

::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::cbegin() const { unsupported("cbegin()"); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::cend() const { unsupported("cend()"); }
void ValueObjectQxImpl::addProperty(td::TesselPropertyIdentifier, td::Array) { unsupported("addProperty"); }
void ValueObjectQxImpl::addDynamicProperty(td::TesselPropertyIdentifier, std::string, td::Array) {
    unsupported("addDynamicProperty");
}
void ValueObjectQxImpl::removeProperty(td::TesselPropertyIdentifier) { unsupported("removeProperty"); }
void ValueObjectQxImpl::removeAllPropertyNames() { unsupported("removeAllPropertyNames"); }
void ValueObjectQxImpl::renameProperty(td::TesselPropertyIdentifier, td::TesselPropertyIdentifier) {
    unsupported("renameProperty");
}
// Queries throw as well as edits: hasProperty, hasDynamicProperty and numOfProperties give no
// answer for this object.
bool ValueObjectQxImpl::hasProperty(td::TesselPropertyIdentifier) const { unsupported("hasProperty"); }
bool ValueObjectQxImpl::hasDynamicProperty(td::TesselPropertyIdentifier) const { unsupported("hasDynamicProperty"); }
std::size_t ValueObjectQxImpl::numOfProperties() const { unsupported("numOfProperties"); }
std::vector<std::string> ValueObjectQxImpl::getExternalRepresentationArrayPropertyNames() const {
    unsupported("getExternalRepresentationArrayPropertyNames");
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::beginDynamic() { unsupported("beginDynamic"); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::endDynamic() { unsupported("endDynamic"); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::cbeginDynamic() const { unsupported("cbeginDynamic"); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectQxImpl::cendDynamic() const { unsupported("cendDynamic"); }

// ---- service operations ----------------------------------------------------------
::tessel::data::impl::ValueObjectImpl* createValueObject(const td::ClassInfo& classInfo) {
    return new ValueObjectQxImpl(classInfo);
}

::tessel::data::impl::ValueObjectImpl* createEnumerationValueObject(const td::ClassInfo& classInfo,
                                                                    std::string&& member) {
    return new ValueObjectQxImpl(classInfo, std::move(member));
}

::tessel::data::impl::ValueObjectImpl* createValueObjectFromQxArrayElement(const qxArray* array, std::size_t index) {
    kcos::COSInterfacePtr element = requireArrayElement(array, index);
    // The class info is built from the element's own class name rather than supplied by the
    // caller, and the element goes to the constructor that reads members from the object's class.
    const std::string& className = kcos::cosiToObject(element.get())->getClass()->getName();
    td::ClassInfo classInfo(new ClassInfoQxImpl(td::TesselClassIdentifier(className)));
    return new ValueObjectQxImpl(classInfo, std::move(element));
}

} // namespace foundation::extdata::matrix_data
