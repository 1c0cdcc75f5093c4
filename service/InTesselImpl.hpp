// The one implementation of the in-host service. It keeps no state: every
// operation works on its arguments and on process-wide state owned elsewhere.
#pragma once

#include "host/tesseldata/InTesselInterface.hpp"

namespace cppmicroservices {
class BundleContext;
}

namespace foundation::extdata::matrix_data {

// Operations carry their slot numbers (slot 0 is the destructor); slotTable
// (SlotTable.hpp) names the file and function that implement each.
class InTesselImpl final : public foundation::tesseldata::tessel::detail::InTesselInterface {
public:
    // slot 0
    ~InTesselImpl() override = default;
    // slot 1
    std::shared_ptr<foundation::tesseldata::tessel::detail::PropertyList> createPropertyList() override;
    // slot 2
    OwnedQxArray createQxArrayFromHandleObjectRefs(
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
        const foundation::tesseldata::Array& references, foundation::tesseldata::SerializationContext& unused,
        foundation::tesseldata::tessel::detail::DeserializedInfoCache& deserializedInfoCache) override;
    // slot 3
    void addHandleObjectRef(const foundation::tesseldata::HandleObjectRef& reference) override;
    // slot 4
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> createHandleObjectRefFromSerializedData(
        const foundation::tesseldata::KVMID& kvmId, std::int64_t objectId, foundation::tesseldata::Array data,
        std::int32_t kind) override;
    // slot 5
    OwnedQxArray createQxArrayFromEnumArray(foundation::tesseldata::Array enumArray) override;
    // slot 6
    OwnedQxArray createQxArrayFromStringArray(foundation::tesseldata::Array strings,
                                              const std::vector<std::size_t>& dims) override;
    // slot 7
    OwnedQxArray createEmptyQxStringArray(const std::vector<std::size_t>& dims) override;
    // slot 8
    OwnedQxArray createQxArrayFromValueObjectArray(
        foundation::tesseldata::Array&& valueObjects,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory, bool skipArrayCustomization) override;
    // slot 9
    OwnedQxArray createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                      const foundation::tesseldata::TesselClassIdentifier& classId,
                                                      std::vector<std::string> names) override;
    // slot 10
    OwnedQxArray createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                                std::vector<std::string> names) override;
    // slot 11
    OwnedQxArray createObjectQxArrayFromClassInfo(const foundation::tesseldata::ClassInfo& classInfo,
                                                  std::vector<std::size_t>&& dims) override;
    // slot 12
    OwnedQxArray createObjectQxArray(const char* className, std::vector<std::size_t> dims) override;
    // slot 13
    void fillValueObjectsFromQxArray(
        foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject>& destination, const qxArray* source,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
        foundation::tesseldata::ArrayFactory& arrayFactory, bool skipArrayCustomization,
        foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
        foundation::tesseldata::SerializationContext& serializationContext) override;
    // slot 14
    ::tessel::data::impl::ValueObjectImpl* createValueObjectFromQxArrayElement(const qxArray* array,
                                                                               std::size_t index) override;
    // slot 15
    ::tessel::data::impl::ValueObjectImpl* createValueObject(
        const foundation::tesseldata::ClassInfo& classInfo) override;
    // slot 16
    ::tessel::data::impl::ValueObjectImpl* createEnumerationValueObject(
        const foundation::tesseldata::ClassInfo& classInfo, std::string&& member) override;
    // slot 17
    ::tessel::data::impl::ClassInfoImpl* createClassInfoWithPropertyIdentifiers(
        const foundation::tesseldata::TesselClassIdentifier& classId,
        const std::vector<foundation::tesseldata::TesselPropertyIdentifier>& properties) override;
    // slot 18
    ::tessel::data::impl::ClassInfoImpl* createClassInfo(
        foundation::tesseldata::TesselClassIdentifier classId) override;
    // slot 19
    foundation::tesseldata::ClassInfo createClassInfoFromQxArray(const qxArray* array) override;
    // slot 20
    ::tessel::data::detail::ReferenceImpl* createPropertyReference(
        const qxArray* array, std::size_t index, foundation::tesseldata::TesselPropertyIdentifier&& property) override;
    // slot 21
    bool isEnumerationArray(qxArray* const& array) override;
    // slot 22
    bool isStringArray(const qxArray* array) override;
    // slot 23
    foundation::tesseldata::HandleObjectRef createHandleObjectRef(
        const qxArray* array, std::size_t index,
        foundation::tesseldata::tessel::detail::SerializedInfoMap& serializedInfos, bool serialize, bool serializeUDD,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
        foundation::tesseldata::standalone::ClientArrayFactory& clientFactory,
        foundation::tesseldata::tessel::detail::ObjectIDSet& serializedObjectIds,
        foundation::tesseldata::SerializationContext& serializationContext) override;
    // slot 24
    const qxArray* getUnderlyingArray(const qxArray* array) override;
    // slot 25
    void setObjectArrayElement(qxArray* array, foundation::tesseldata::ValueObject value, std::size_t index) override;
    // slot 26
    void setEnumerationElement(qxArray* array, std::size_t index, const char* member) override;
    // slot 27
    std::vector<std::string> getEnumerationNames(const std::vector<std::size_t>& dims, const qxArray* array) override;
    // slot 28
    const char* getEnumerationElementName(const qxArray* array, std::size_t index) override;
    // slot 29
    foundation::tesseldata::ClassInfo createClientClassInfoFromQxArray(
        const qxArray* array, foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    // slot 30
    foundation::tesseldata::ClassInfo createClientClassInfoFromClassName(
        const char* className, foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    // slot 31
    foundation::tesseldata::ClassInfo createClientClassInfoFromClassIdentifier(
        foundation::tesseldata::TesselClassIdentifier classId,
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    // slot 32
    std::size_t getStringArrayNumberOfElements(const qxArray* array) override;
    // slot 33
    const std::size_t* getStringArrayDimensions(const qxArray* array) override;
    // slot 34
    std::size_t getStringArrayNumberOfDimensions(const qxArray* array) override;
    // slot 35
    void fillStringArrayWithEmptyStrings(qxArray* array) override;
    // slot 36
    void setStringArrayElement(qxArray* array, std::size_t index, foundation::tesseldata::TesselString value) override;
    // slot 37
    const std::u16string* getStringArrayElement(qxArray* array, std::size_t index) override;
    // slot 38
    void copyQxStringArrayToStringArray(foundation::tesseldata::StringArray& destination,
                                        const qxArray* source) override;
    // slot 39
    foundation::tesseldata::KVMID getCurrentKvmId() override;
    // slot 40
    bool isSignalThread() override;
};

} // namespace foundation::extdata::matrix_data

namespace foundation::tesseldata::intessel_impl {
// Registers the one service on the context; only the first successful call
// in the process registers.
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
} // namespace foundation::tesseldata::intessel_impl
