// Class infos of the data-array API (standalone).
#include "host/tesseldata/ClassInfo.hpp"

#include "host/tesseldata/Exceptions.hpp"

#include <algorithm>

namespace tessel::data::impl {

namespace {
using Iterator = std::vector<TesselPropertyIdentifier>::const_iterator;
using Wrapper = detail::ForwardIteratorWrapper<Iterator, TesselPropertyIdentifier>;
} // namespace

// The lists are taken by value and moved in, kept in the order given and not checked for
// duplicates; only addUnique checks later additions.
StandaloneClassInfoImpl::StandaloneClassInfoImpl(TesselClassIdentifier id,
                                                 std::vector<TesselPropertyIdentifier> properties,
                                                 std::vector<TesselPropertyIdentifier> arrayProperties)
    : m_id(std::move(id)), m_properties(std::move(properties)), m_arrayProperties(std::move(arrayProperties)) {}

// The new object holds its own copies of the identifier and both lists, so later adds or removes
// on either object leave the other as it was. The raw pointer goes back to the caller;
// ClassInfo::clone adopts it.
ClassInfoImpl* StandaloneClassInfoImpl::clone() const {
    return new StandaloneClassInfoImpl(m_id, m_properties, m_arrayProperties);
}
// Each call allocates a new wrapper around a const iterator into m_properties. As with any vector
// iterator, it stops being valid once an add or remove on the same list reallocates or shifts the
// elements.
PropertyIdentifierIteratorImpl* StandaloneClassInfoImpl::begin() const { return new Wrapper(m_properties.cbegin()); }
PropertyIdentifierIteratorImpl* StandaloneClassInfoImpl::end() const { return new Wrapper(m_properties.cend()); }
// These walk m_arrayProperties, the second list, which begin and end never visit.
PropertyIdentifierIteratorImpl* StandaloneClassInfoImpl::beginArrayProp() const {
    return new Wrapper(m_arrayProperties.cbegin());
}
PropertyIdentifierIteratorImpl* StandaloneClassInfoImpl::endArrayProp() const {
    return new Wrapper(m_arrayProperties.cend());
}

// Takes each stored identifier by reference, so updateClassInfo changes the entries in
// m_properties in place.
void StandaloneClassInfoImpl::updatePropertyIdentifiers(foundation::tesseldata::ClassInfo& classInfo) {
    for (auto& id : m_properties) id.updateClassInfo(classInfo);
}

namespace {
// The check compares with == in a linear scan. Adding b to [a, b] throws PropertyExistsException
// and leaves the list as [a, b]. Otherwise the identifier goes at the end, so insertion order is
// kept.
void addUnique(std::vector<TesselPropertyIdentifier>& list, const TesselPropertyIdentifier& id) {
    if (std::any_of(list.begin(), list.end(), [&](const auto& p) { return p == id; }))
        throw foundation::tesseldata::PropertyExistsException(id.toString());
    list.push_back(id);
}
// Only the first equal entry is erased, and the remaining entries keep their order. An absent
// identifier throws InvalidFieldNameException and the list is not changed.
void removeExisting(std::vector<TesselPropertyIdentifier>& list, const TesselPropertyIdentifier& id) {
    auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) throw foundation::tesseldata::InvalidFieldNameException(id.toString());
    list.erase(it);
}
} // namespace

// Each list is checked only against itself, so one identifier can sit in both the property list
// and the array-property list.
void StandaloneClassInfoImpl::addPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) {
    addUnique(m_properties, id);
}
void StandaloneClassInfoImpl::removePropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) {
    removeExisting(m_properties, id);
}
void StandaloneClassInfoImpl::addArrayPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) {
    addUnique(m_arrayProperties, id);
}
void StandaloneClassInfoImpl::removeArrayPropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) {
    removeExisting(m_arrayProperties, id);
}

} // namespace tessel::data::impl

namespace foundation::tesseldata {

// The walk goes through begin and end, so with StandaloneClassInfoImpl it yields m_properties in
// stored order and no array properties. It dereferences the impl, so the ClassInfo must hold one.
std::vector<TesselPropertyIdentifier> ClassInfo::getPropertyIdentifiers() const {
    std::vector<TesselPropertyIdentifier> ids;
    for (auto it = begin(), e = end(); !(it == e); ++it) ids.push_back(*it);
    return ids;
}

} // namespace foundation::tesseldata
