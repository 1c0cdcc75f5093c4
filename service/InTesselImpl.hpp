// The one implementation of the in-host service. It keeps no state: every
// operation works on its arguments and on process-wide state owned elsewhere.
#pragma once

#include "host/tesseldata/InTesselInterface.hpp"

namespace cppmicroservices { class BundleContext; }

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

class InTesselImpl final : public tdt::InTesselInterface {
public:
    std::shared_ptr<tdt::PropertyList> createPropertyList() override;
    OwnedQxArray createQxArrayFromHandleObjectRefs(tdt::IServerArrayFactoryImpl* factory, const td::Array& references,
                                                   td::SerializationContext& unused,
                                                   tdt::DeserializedInfoCache& deserializedInfoCache) override;
    void addHandleObjectRef(const td::HandleObjectRef& reference) override;
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl>
    createHandleObjectRefFromSerializedData(const td::KVMID& kvmId, std::int64_t objectId, td::Array data,
                                            std::int32_t kind) override;
    OwnedQxArray createQxArrayFromEnumArray(td::Array enumArray) override;
    OwnedQxArray createQxArrayFromStringArray(td::Array strings, const std::vector<std::size_t>& dims) override;
    OwnedQxArray createEmptyQxStringArray(const std::vector<std::size_t>& dims) override;
    OwnedQxArray createQxArrayFromValueObjectArray(td::Array&& valueObjects, tdt::IServerArrayFactoryImpl* factory,
                                                   bool skipArrayCustomization) override;
    OwnedQxArray createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                      const td::TesselClassIdentifier& classId,
                                                      std::vector<std::string> names) override;
    OwnedQxArray createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                                std::vector<std::string> names) override;
    OwnedQxArray createObjectQxArrayFromClassInfo(const td::ClassInfo& classInfo,
                                                  std::vector<std::size_t>&& dims) override;
    OwnedQxArray createObjectQxArray(const char* className, std::vector<std::size_t> dims) override;
    void fillValueObjectsFromQxArray(td::TypedArray<td::ValueObject>& destination, const qxArray* source,
                                     tdt::IServerArrayFactoryImpl* factory, td::ArrayFactory& arrayFactory,
                                     bool skipArrayCustomization, tdt::ObjectIDSet& passThrough,
                                     td::SerializationContext& serializationContext) override;
    ::tessel::data::impl::ValueObjectImpl* createValueObjectFromQxArrayElement(const qxArray* array,
                                                                              std::size_t index) override;
    ::tessel::data::impl::ValueObjectImpl* createValueObject(const td::ClassInfo& classInfo) override;
    ::tessel::data::impl::ValueObjectImpl* createEnumerationValueObject(const td::ClassInfo& classInfo,
                                                                       std::string&& member) override;
    ::tessel::data::impl::ClassInfoImpl*
    createClassInfoWithPropertyIdentifiers(const td::TesselClassIdentifier& classId,
                                           const std::vector<td::TesselPropertyIdentifier>& properties) override;
    ::tessel::data::impl::ClassInfoImpl* createClassInfo(td::TesselClassIdentifier classId) override;
    td::ClassInfo createClassInfoFromQxArray(const qxArray* array) override;
    ::tessel::data::detail::ReferenceImpl* createPropertyReference(const qxArray* array, std::size_t index,
                                                                  td::TesselPropertyIdentifier&& property) override;
    bool isEnumerationArray(qxArray* const& array) override;
    bool isStringArray(const qxArray* array) override;
    td::HandleObjectRef createHandleObjectRef(const qxArray* array, std::size_t index,
                                              tdt::SerializedInfoMap& serializedInfos, bool serialize,
                                              bool serializeUDD, tdt::IServerArrayFactoryImpl* factory,
                                              td::standalone::ClientArrayFactory& clientFactory,
                                              tdt::ObjectIDSet& serializedObjectIds,
                                              td::SerializationContext& serializationContext) override;
    const qxArray* getUnderlyingArray(const qxArray* array) override;
    void setObjectArrayElement(qxArray* array, td::ValueObject value, std::size_t index) override;
    void setEnumerationElement(qxArray* array, std::size_t index, const char* member) override;
    std::vector<std::string> getEnumerationNames(const std::vector<std::size_t>& dims, const qxArray* array) override;
    const char* getEnumerationElementName(const qxArray* array, std::size_t index) override;
    td::ClassInfo createClientClassInfoFromQxArray(const qxArray* array, tdt::IServerArrayFactoryImpl* factory) override;
    td::ClassInfo createClientClassInfoFromClassName(const char* className, tdt::IServerArrayFactoryImpl* factory) override;
    td::ClassInfo createClientClassInfoFromClassIdentifier(td::TesselClassIdentifier classId,
                                                           tdt::IServerArrayFactoryImpl* factory) override;
    std::size_t getStringArrayNumberOfElements(const qxArray* array) override;
    const std::size_t* getStringArrayDimensions(const qxArray* array) override;
    std::size_t getStringArrayNumberOfDimensions(const qxArray* array) override;
    void fillStringArrayWithEmptyStrings(qxArray* array) override;
    void setStringArrayElement(qxArray* array, std::size_t index, td::TesselString value) override;
    const std::u16string* getStringArrayElement(qxArray* array, std::size_t index) override;
    void copyQxStringArrayToStringArray(td::StringArray& destination, const qxArray* source) override;
    td::KVMID getCurrentKvmId() override;
    bool isSignalThread() override;
};

} // namespace foundation::extdata::matrix_data

namespace foundation::tesseldata::intessel_impl {
// Registers the one service on the context; only the first successful call
// in the process registers.
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
} // namespace foundation::tesseldata::intessel_impl
