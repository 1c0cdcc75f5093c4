// The in-host half of the data-array API: the service through which the API
// asks the host for everything that needs the class system or native arrays.
#pragma once

#include "host/tesseldata/Factories.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace foundation::tesseldata::tessel::detail {

// Walks the properties of one element of a native object array.
class PropertyList {
public:
    virtual ~PropertyList() = default;
    virtual ::tessel::data::impl::PropertyIteratorImpl* begin(const qxArray* array, std::size_t index) = 0;
    virtual ::tessel::data::impl::PropertyIteratorImpl* end(const qxArray* array, std::size_t index) = 0;
};

// The 41 operations, in slot order: slot N is the N-th virtual function,
// and slot 0 is the destructor. Each declaration carries its number.
class InTesselInterface {
public:
    // slot 0
    virtual ~InTesselInterface() = default;
    // slot 1
    virtual std::shared_ptr<PropertyList> createPropertyList() = 0;
    // slot 2
    virtual OwnedQxArray createQxArrayFromHandleObjectRefs(IServerArrayFactoryImpl* factory, const Array& references,
                                                           SerializationContext& unused,
                                                           DeserializedInfoCache& deserializedInfoCache) = 0;
    // slot 3
    virtual void addHandleObjectRef(const HandleObjectRef& reference) = 0;
    // slot 4
    virtual std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> createHandleObjectRefFromSerializedData(
        const KVMID& kvmId, std::int64_t objectId, Array data, std::int32_t kind) = 0;
    // slot 5
    virtual OwnedQxArray createQxArrayFromEnumArray(Array enumArray) = 0;
    // slot 6
    virtual OwnedQxArray createQxArrayFromStringArray(Array strings, const std::vector<std::size_t>& dims) = 0;
    // slot 7
    virtual OwnedQxArray createEmptyQxStringArray(const std::vector<std::size_t>& dims) = 0;
    // slot 8
    virtual OwnedQxArray createQxArrayFromValueObjectArray(Array&& valueObjects, IServerArrayFactoryImpl* factory,
                                                           bool skipArrayCustomization) = 0;
    // slot 9
    virtual OwnedQxArray createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                              const TesselClassIdentifier& classId,
                                                              std::vector<std::string> names) = 0;
    // slot 10
    virtual OwnedQxArray createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                                        std::vector<std::string> names) = 0;
    // slot 11
    virtual OwnedQxArray createObjectQxArrayFromClassInfo(const ClassInfo& classInfo,
                                                          std::vector<std::size_t>&& dims) = 0;
    // slot 12
    virtual OwnedQxArray createObjectQxArray(const char* className, std::vector<std::size_t> dims) = 0;
    // slot 13
    virtual void fillValueObjectsFromQxArray(TypedArray<ValueObject>& destination, const qxArray* source,
                                             IServerArrayFactoryImpl* factory,
                                             ::foundation::tesseldata::ArrayFactory& arrayFactory,
                                             bool skipArrayCustomization, ObjectIDSet& passThrough,
                                             SerializationContext& serializationContext) = 0;
    // slot 14
    virtual ::tessel::data::impl::ValueObjectImpl* createValueObjectFromQxArrayElement(const qxArray* array,
                                                                                       std::size_t index) = 0;
    // slot 15
    virtual ::tessel::data::impl::ValueObjectImpl* createValueObject(const ClassInfo& classInfo) = 0;
    // slot 16
    virtual ::tessel::data::impl::ValueObjectImpl* createEnumerationValueObject(const ClassInfo& classInfo,
                                                                                std::string&& member) = 0;
    // slot 17
    virtual ::tessel::data::impl::ClassInfoImpl* createClassInfoWithPropertyIdentifiers(
        const TesselClassIdentifier& classId, const std::vector<TesselPropertyIdentifier>& properties) = 0;
    // slot 18
    virtual ::tessel::data::impl::ClassInfoImpl* createClassInfo(TesselClassIdentifier classId) = 0;
    // slot 19
    virtual ClassInfo createClassInfoFromQxArray(const qxArray* array) = 0;
    // slot 20
    virtual ::tessel::data::detail::ReferenceImpl* createPropertyReference(const qxArray* array, std::size_t index,
                                                                           TesselPropertyIdentifier&& property) = 0;
    // slot 21
    virtual bool isEnumerationArray(qxArray* const& array) = 0;
    // slot 22
    virtual bool isStringArray(const qxArray* array) = 0;
    // slot 23
    virtual HandleObjectRef createHandleObjectRef(const qxArray* array, std::size_t index,
                                                  SerializedInfoMap& serializedInfos, bool serialize, bool serializeUDD,
                                                  IServerArrayFactoryImpl* factory,
                                                  standalone::ClientArrayFactory& clientFactory,
                                                  ObjectIDSet& serializedObjectIds,
                                                  SerializationContext& serializationContext) = 0;
    // slot 24
    virtual const qxArray* getUnderlyingArray(const qxArray* array) = 0;
    // slot 25
    virtual void setObjectArrayElement(qxArray* array, ValueObject value, std::size_t index) = 0;
    // slot 26
    virtual void setEnumerationElement(qxArray* array, std::size_t index, const char* member) = 0;
    // slot 27
    virtual std::vector<std::string> getEnumerationNames(const std::vector<std::size_t>& dims,
                                                         const qxArray* array) = 0;
    // slot 28
    virtual const char* getEnumerationElementName(const qxArray* array, std::size_t index) = 0;
    // slot 29
    virtual ClassInfo createClientClassInfoFromQxArray(const qxArray* array, IServerArrayFactoryImpl* factory) = 0;
    // slot 30
    virtual ClassInfo createClientClassInfoFromClassName(const char* className, IServerArrayFactoryImpl* factory) = 0;
    // slot 31
    virtual ClassInfo createClientClassInfoFromClassIdentifier(TesselClassIdentifier classId,
                                                               IServerArrayFactoryImpl* factory) = 0;
    // slot 32
    virtual std::size_t getStringArrayNumberOfElements(const qxArray* array) = 0;
    // slot 33
    virtual const std::size_t* getStringArrayDimensions(const qxArray* array) = 0;
    // slot 34
    virtual std::size_t getStringArrayNumberOfDimensions(const qxArray* array) = 0;
    // slot 35
    virtual void fillStringArrayWithEmptyStrings(qxArray* array) = 0;
    // slot 36
    virtual void setStringArrayElement(qxArray* array, std::size_t index, TesselString value) = 0;
    // slot 37
    virtual const std::u16string* getStringArrayElement(qxArray* array, std::size_t index) = 0;
    // slot 38
    virtual void copyQxStringArrayToStringArray(StringArray& destination, const qxArray* source) = 0;
    // slot 39
    virtual KVMID getCurrentKvmId() = 0;
    // slot 40
    virtual bool isSignalThread() = 0;
};

// What the host's object-functions service does for legacy handles.
class LegacyObject {
public:
    virtual ~LegacyObject() = default;
    virtual std::uint64_t identity() const = 0;
    virtual OwnedQxArray classArray(const Array& references) const = 0;
    virtual void storeInto(void* data, std::size_t index) const = 0;
    virtual std::string className() const = 0;
};

class ObjectFunctionsInterface {
public:
    virtual ~ObjectFunctionsInterface() = default;
    // The array to serialize in place of a legacy handle array (or the same).
    virtual qxArray* prepareForSerialization(qxArray* array) = 0;
    // Runs the load hooks of the objects in a deserialized legacy array.
    virtual void runLoadHooks(qxArray* array) = 0;
    // The legacy object of one element of a legacy handle array.
    virtual std::unique_ptr<LegacyObject> getLegacyObject(const qxArray* array, std::size_t index) = 0;
};

} // namespace foundation::tesseldata::tessel::detail
