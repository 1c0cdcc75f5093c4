// Class metadata of the data-array API: a class identifier and the
// identifiers of the class's properties.
#pragma once

#include "host/tesseldata/Identifiers.hpp"
#include "host/tesseldata/RefCounted.hpp"

#include <cstdint>
#include <vector>

namespace tessel::data::impl {

using foundation::tesseldata::TesselClassIdentifier;
using foundation::tesseldata::TesselPropertyIdentifier;
using PropertyIdentifierIteratorImpl = detail::ForwardIteratorImpl<TesselPropertyIdentifier>;

// The interface is reference-counted through detail::RefCounted. clone and the iterator methods
// return newly allocated raw objects that the caller wraps.
class ClassInfoImpl : public detail::RefCounted {
public:
    virtual ClassInfoImpl* clone() const = 0;
    virtual TesselClassIdentifier getClassIdentifier() const = 0;
    // begin/end delimit the property list, and beginArrayProp/endArrayProp delimit the separate
    // array-property list. Each call allocates a fresh iterator object.
    virtual PropertyIdentifierIteratorImpl* begin() const = 0;
    virtual PropertyIdentifierIteratorImpl* end() const = 0;
    virtual PropertyIdentifierIteratorImpl* beginArrayProp() const = 0;
    virtual PropertyIdentifierIteratorImpl* endArrayProp() const = 0;
    virtual std::uint64_t getNumberOfProperties() const = 0;
    virtual std::uint64_t getNumberOfArrayProperties() const = 0;
    virtual std::vector<TesselPropertyIdentifier> getArrayProperties() const = 0;
    virtual void updatePropertyIdentifiers(foundation::tesseldata::ClassInfo& classInfo) = 0;
    // In StandaloneClassInfoImpl an add throws PropertyExistsException when that list already has
    // an equal identifier. A remove throws InvalidFieldNameException when the identifier is
    // absent.
    virtual void addPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) = 0;
    virtual void removePropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) = 0;
    virtual void addArrayPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) = 0;
    virtual void removeArrayPropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) = 0;
};

// The data-array API's own class info: an identifier and a list kept as given.
class StandaloneClassInfoImpl : public ClassInfoImpl {
public:
    // Without a third argument the class starts with no array properties.
    StandaloneClassInfoImpl(TesselClassIdentifier id, std::vector<TesselPropertyIdentifier> properties,
                            std::vector<TesselPropertyIdentifier> arrayProperties = {});

    ClassInfoImpl* clone() const override;
    TesselClassIdentifier getClassIdentifier() const override { return m_id; }
    PropertyIdentifierIteratorImpl* begin() const override;
    PropertyIdentifierIteratorImpl* end() const override;
    PropertyIdentifierIteratorImpl* beginArrayProp() const override;
    PropertyIdentifierIteratorImpl* endArrayProp() const override;
    // Both counts are the sizes of the vectors, widened to uint64.
    std::uint64_t getNumberOfProperties() const override { return m_properties.size(); }
    std::uint64_t getNumberOfArrayProperties() const override { return m_arrayProperties.size(); }
    // The result is a copy, so later adds or removes do not show up in a vector already returned.
    std::vector<TesselPropertyIdentifier> getArrayProperties() const override { return m_arrayProperties; }
    void updatePropertyIdentifiers(foundation::tesseldata::ClassInfo& classInfo) override;
    void addPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) override;
    void removePropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) override;
    void addArrayPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) override;
    void removeArrayPropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) override;

private:
    // The identifier is fixed at construction; no method changes it.
    TesselClassIdentifier m_id;
    std::vector<TesselPropertyIdentifier> m_properties;
    // Kept apart from m_properties. getPropertyIdentifiers, begin and end do not include these
    // entries.
    std::vector<TesselPropertyIdentifier> m_arrayProperties;
};

} // namespace tessel::data::impl

namespace foundation::tesseldata {

using PropertyIdentifierIterator = ::tessel::data::detail::ForwardIterator<TesselPropertyIdentifier>;

class ClassInfo {
public:
    // A default-constructed ClassInfo holds no impl, so operator bool is false. Every accessor
    // below dereferences m_impl and must not be called on it.
    ClassInfo() = default;
    // Takes over the reference the caller holds.
    explicit ClassInfo(::tessel::data::impl::ClassInfoImpl* adopted) noexcept : m_impl(adopted) {}

    TesselClassIdentifier getClassIdentifier() const { return m_impl->getClassIdentifier(); }
    // Each call wraps a newly allocated impl iterator. Compare it only against the end of the same
    // ClassInfo.
    PropertyIdentifierIterator begin() const { return PropertyIdentifierIterator(m_impl->begin()); }
    PropertyIdentifierIterator end() const { return PropertyIdentifierIterator(m_impl->end()); }
    std::uint64_t getNumberOfProperties() const { return m_impl->getNumberOfProperties(); }
    std::vector<TesselPropertyIdentifier> getPropertyIdentifiers() const;
    // The result carries a fresh impl with copies of the identifier and lists, adopted through the
    // explicit constructor, so changes to one side do not reach the other.
    ClassInfo clone() const { return ClassInfo(m_impl->clone()); }

    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    ::tessel::data::impl::ClassInfoImpl* impl() const noexcept { return m_impl.get(); }

private:
    ::tessel::data::detail::Ref<::tessel::data::impl::ClassInfoImpl> m_impl;
};

} // namespace foundation::tesseldata
