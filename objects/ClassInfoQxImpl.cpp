// Class infos of class-system classes and the service operations that make them.
#include "objects/ClassInfoQxImpl.hpp"

#include "errors/Exceptions.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ListedPropertyVisitor.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

using IdIterator = std::vector<TesselPropertyIdentifier>::const_iterator;
using IdIteratorWrapper = ::tessel::data::detail::ForwardIteratorWrapper<IdIterator, TesselPropertyIdentifier>;

// Interns the class-system name of the identifier: the bare class name, or
// "[<uuid>/<version>]Name" for a packaged class. The constructors store this so that later lookups
// with COSClass::getClass do not rebuild the name.
kcos::COSInternedBase internedHostName(const TesselClassIdentifier& id) {
    return kcos::internal::makeInterned(toHostClassName(id));
}

// Lists the listed properties, each named with the plain name of the class
// that declares it.
class CreatePropIDListVisitor : public ListedPropertyVisitor {
public:
    // The visitor appends to the caller's vector through the pointer, so the vector must outlive
    // the accept call that drives visitListed.
    explicit CreatePropIDListVisitor(std::vector<TesselPropertyIdentifier>* list) : m_list(list) {}

private:
    void visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) override {
        // The class part comes from the declaring class's getName alone and is not passed through
        // fromHostClassName. That differs from CreateClassInfoVisitor, which keeps the package.
        m_list->emplace_back(TesselClassIdentifier(kcos::cosiClassOfMember(member)->getName()), info.getName());
    }

    std::vector<TesselPropertyIdentifier>* m_list;
};

// Counts exactly the members CreatePropIDListVisitor would list, because both get their members
// through ListedPropertyVisitor's shared filter.
class CountPropertiesVisitor : public ListedPropertyVisitor {
public:
    std::uint64_t count() const noexcept { return m_count; }

private:
    void visitListed(kcos::COSInterface*, const kcos::COSPropInfo&) override { ++m_count; }

    std::uint64_t m_count = 0;
};

} // namespace

// m_internedName is initialised from m_classId. This works only because m_classId is declared
// before m_internedName, and members initialise in declaration order. An unknown class throws
// before any property is listed.
ClassInfoQxImpl::ClassInfoQxImpl(TesselClassIdentifier classId)
    : m_classId(std::move(classId)), m_internedName(internedHostName(m_classId)) {
    kcos::COSClass* cls = kcos::COSClass::getClass(m_internedName);
    if (!cls) throw td::tessel::EInvalidKCOSClassName();
    CreatePropIDListVisitor visitor(&m_properties);
    cls->accept(visitor);
}

// The class system is not consulted here, so an unknown class surfaces only later, from
// getNumberOfProperties.
ClassInfoQxImpl::ClassInfoQxImpl(TesselClassIdentifier classId, std::vector<TesselPropertyIdentifier> properties)
    : m_classId(std::move(classId)), m_properties(std::move(properties)), m_internedName(internedHostName(m_classId)) {}

// Copies the base part and all three members; clone relies on this to produce an independent class
// info.
ClassInfoQxImpl::ClassInfoQxImpl(const ClassInfoQxImpl& other)
    : ClassInfoImpl(other),
      m_classId(other.m_classId),
      m_properties(other.m_properties),
      m_internedName(other.m_internedName) {}

::tessel::data::impl::ClassInfoImpl* ClassInfoQxImpl::clone() const { return new ClassInfoQxImpl(*this); }

::tessel::data::impl::PropertyIdentifierIteratorImpl* ClassInfoQxImpl::begin() const {
    // Each call hands the caller a newly allocated wrapper to own. It iterates m_properties, so it
    // must not outlive this class info.
    return new IdIteratorWrapper(m_properties.cbegin());
}

::tessel::data::impl::PropertyIdentifierIteratorImpl* ClassInfoQxImpl::end() const {
    return new IdIteratorWrapper(m_properties.cend());
}

::tessel::data::impl::PropertyIdentifierIteratorImpl* ClassInfoQxImpl::beginArrayProp() const {
    // Array properties are not supported for class-system classes; each array-property operation
    // throws.
    throw td::tessel::UnSuppportedOperationException("beginArrayProp()");
}

::tessel::data::impl::PropertyIdentifierIteratorImpl* ClassInfoQxImpl::endArrayProp() const {
    throw td::tessel::UnSuppportedOperationException("endArrayProp()");
}

// The count is taken live from the class system rather than from m_properties. A class info built
// from a given list may therefore report a different number than its iterators walk.
std::uint64_t ClassInfoQxImpl::getNumberOfProperties() const {
    // A class info made from a given list, or one whose class the class
    // system has forgotten, has no live class to count.
    kcos::COSClass* cls = kcos::COSClass::getClass(m_internedName);
    if (!cls) {
        // The error names the class when an interned name exists; otherwise it carries no name.
        if (m_internedName) throw td::tessel::EInvalidKCOSClassName(m_internedName.str());
        throw td::tessel::EInvalidKCOSClassName();
    }
    CountPropertiesVisitor visitor;
    cls->accept(visitor);
    return visitor.count();
}

std::uint64_t ClassInfoQxImpl::getNumberOfArrayProperties() const {
    throw td::tessel::UnSuppportedOperationException("getNumberOfArrayProperties()");
}

std::vector<TesselPropertyIdentifier> ClassInfoQxImpl::getArrayProperties() const {
    throw td::tessel::UnSuppportedOperationException("getArrayProperties()");
}

void ClassInfoQxImpl::updatePropertyIdentifiers(td::ClassInfo& classInfo) {
    // Rebinds each stored identifier to the given class info, leaving the list's order and length
    // unchanged.
    for (TesselPropertyIdentifier& id : m_properties) id.updateClassInfo(classInfo);
}

void ClassInfoQxImpl::addPropertyIdentifierToClassInfo(const TesselPropertyIdentifier&) {
    // The property list is fixed once constructed, so every add and remove operation throws.
    throw td::UnSuppportedOperationException("addPropertyIdentifierToClassInfo");
}

void ClassInfoQxImpl::removePropertyIdentifierFromClassInfo(const TesselPropertyIdentifier&) {
    throw td::UnSuppportedOperationException("removePropertyIdentifierFromClassInfo");
}

void ClassInfoQxImpl::addArrayPropertyIdentifierToClassInfo(const TesselPropertyIdentifier&) {
    throw td::UnSuppportedOperationException("addArrayPropertyIdentifierToClassInfo");
}

void ClassInfoQxImpl::removeArrayPropertyIdentifierFromClassInfo(const TesselPropertyIdentifier&) {
    throw td::UnSuppportedOperationException("removeArrayPropertyIdentifierFromClassInfo");
}

// ---- service operations -------------------------------------------------------------
::tessel::data::impl::ClassInfoImpl* createClassInfoWithPropertyIdentifiers(
    const TesselClassIdentifier& classId, const std::vector<TesselPropertyIdentifier>& properties) {
    // Copies the caller's list, which stays untouched; the new class info takes ownership of the
    // copy.
    std::vector<TesselPropertyIdentifier> copy(properties.begin(), properties.end());
    return new ClassInfoQxImpl(classId, std::move(copy));
}

::tessel::data::impl::ClassInfoImpl* createClassInfo(TesselClassIdentifier classId) {
    return new ClassInfoQxImpl(std::move(classId));
}

td::ClassInfo createClassInfoFromQxArray(const qxArray* array) {
    const kcos::COSInternedBase classId = omGetCOSClassID(array);
    // A missing class id means the array has no class-system class; the error then names the class
    // that qxGetClassName reports.
    if (!classId) throw td::tessel::EInvalidKCOSClassName(qxGetClassName(array));
    // The id is converted back with fromHostClassName. The constructor converts it to the host
    // name again, looks the class up and lists its properties.
    return td::ClassInfo(new ClassInfoQxImpl(fromHostClassName(classId)));
}

} // namespace foundation::extdata::matrix_data
