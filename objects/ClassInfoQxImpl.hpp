// Class infos of class-system classes: a class identifier and the listed
// properties in the class's visiting order.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/ClassInfo.hpp"

#include <vector>

namespace foundation::extdata::matrix_data {

class ClassInfoQxImpl : public ::tessel::data::impl::ClassInfoImpl {
public:
    using TesselClassIdentifier = foundation::tesseldata::TesselClassIdentifier;
    using TesselPropertyIdentifier = foundation::tesseldata::TesselPropertyIdentifier;

    // Lists the class's properties; EInvalidKCOSClassName when the class
    // system does not know the class.
    explicit ClassInfoQxImpl(TesselClassIdentifier classId);
    // Keeps the given list as it is, without asking the class system.
    ClassInfoQxImpl(TesselClassIdentifier classId, std::vector<TesselPropertyIdentifier> properties);
    ClassInfoQxImpl(const ClassInfoQxImpl& other);

    ClassInfoImpl* clone() const override;
    TesselClassIdentifier getClassIdentifier() const override { return m_classId; }
    ::tessel::data::impl::PropertyIdentifierIteratorImpl* begin() const override;
    ::tessel::data::impl::PropertyIdentifierIteratorImpl* end() const override;
    ::tessel::data::impl::PropertyIdentifierIteratorImpl* beginArrayProp() const override;
    ::tessel::data::impl::PropertyIdentifierIteratorImpl* endArrayProp() const override;
    // Counts the listed properties of the class as it is now.
    std::uint64_t getNumberOfProperties() const override;
    std::uint64_t getNumberOfArrayProperties() const override;
    std::vector<TesselPropertyIdentifier> getArrayProperties() const override;
    void updatePropertyIdentifiers(foundation::tesseldata::ClassInfo& classInfo) override;
    void addPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) override;
    void removePropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) override;
    void addArrayPropertyIdentifierToClassInfo(const TesselPropertyIdentifier& id) override;
    void removeArrayPropertyIdentifierFromClassInfo(const TesselPropertyIdentifier& id) override;

    const kcos::COSInternedBase& internedClassName() const noexcept { return m_internedName; }

private:
    TesselClassIdentifier m_classId;
    std::vector<TesselPropertyIdentifier> m_properties;
    kcos::COSInternedBase m_internedName;
};

// Service operations of class infos.
::tessel::data::impl::ClassInfoImpl* createClassInfoWithPropertyIdentifiers(
    const foundation::tesseldata::TesselClassIdentifier& classId,
    const std::vector<foundation::tesseldata::TesselPropertyIdentifier>& properties);
::tessel::data::impl::ClassInfoImpl* createClassInfo(foundation::tesseldata::TesselClassIdentifier classId);
foundation::tesseldata::ClassInfo createClassInfoFromQxArray(const qxArray* array);

} // namespace foundation::extdata::matrix_data
