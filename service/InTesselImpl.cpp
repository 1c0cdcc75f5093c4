// The in-host service: each of the 41 operations forwards to the file that
// implements it.
//
// Which file and function carry each slot: the slot table in
// service/SlotTable.hpp (slotTable), which a test checks against this file,
// the interface and the files it names.
#include "service/InTesselImpl.hpp"

#include "common/ThreadInterface.hpp"
#include "conversions/ObjectArrayToValues.hpp"
#include "conversions/ValuesToObjectArray.hpp"
#include "enumerations/Enumerations.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleConversions.hpp"
#include "handles/ReferenceCounting.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassInfoQxImpl.hpp"
#include "objects/ClientClassInfo.hpp"
#include "objects/PropertyList.hpp"
#include "objects/PropertyReference.hpp"
#include "objects/ValueObjectQxImpl.hpp"
#include "strings/StringArrays.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

// The matrix_data:: qualifier is needed here and in the other same-named forwarders: unqualified,
// the name would find this member first and the call would recurse into itself.
std::shared_ptr<tdt::PropertyList> InTesselImpl::createPropertyList() { return matrix_data::createPropertyList(); }

// The serialization context is unnamed and not passed on;
// handles::createQxArrayFromHandleObjectRefs takes only the factory, the references and the
// deserialized-info cache.
OwnedQxArray InTesselImpl::createQxArrayFromHandleObjectRefs(tdt::IServerArrayFactoryImpl* factory,
                                                             const td::Array& references, td::SerializationContext&,
                                                             tdt::DeserializedInfoCache& deserializedInfoCache) {
    return handles::createQxArrayFromHandleObjectRefs(factory, references, deserializedInfoCache);
}

// The handles:: prefix is what keeps this from calling itself; the slot table places the target in
// handles/ReferenceCounting.cpp, not in the conversions file.
void InTesselImpl::addHandleObjectRef(const td::HandleObjectRef& reference) { handles::addHandleObjectRef(reference); }

std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> InTesselImpl::createHandleObjectRefFromSerializedData(
    const td::KVMID& kvmId, std::int64_t objectId, td::Array data, std::int32_t kind) {
    // The serialized data is moved on without a copy; the KVM id, object id and kind go through as
    // given.
    return handles::createHandleObjectRefFromSerializedData(kvmId, objectId, std::move(data), kind);
}

// enumArray is taken by value and moved on, so a caller that moves its array in pays for no copy.
OwnedQxArray InTesselImpl::createQxArrayFromEnumArray(td::Array enumArray) {
    return enumerations::createQxArrayFromEnumArray(std::move(enumArray));
}

// The strings are moved into the callee, which throws EArrayIndexOutOfRange when they outnumber
// the shape's elements: dims {2, 3} holds 6, so 7 strings throw while 4 leave the last 2 missing.
OwnedQxArray InTesselImpl::createQxArrayFromStringArray(td::Array strings, const std::vector<std::size_t>& dims) {
    return strings::createQxArrayFromStringArray(std::move(strings), dims);
}

OwnedQxArray InTesselImpl::createEmptyQxStringArray(const std::vector<std::size_t>& dims) {
    return strings::createEmptyQxStringArray(dims);
}

OwnedQxArray InTesselImpl::createQxArrayFromValueObjectArray(td::Array&& valueObjects,
                                                             tdt::IServerArrayFactoryImpl* factory,
                                                             bool skipArrayCustomization) {
    // The value objects arrive by rvalue reference and are moved on; skipArrayCustomization passes
    // through unchanged.
    return matrix_data::createQxArrayFromValueObjectArray(std::move(valueObjects), factory, skipArrayCustomization);
}

OwnedQxArray InTesselImpl::createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                                const td::TesselClassIdentifier& classId,
                                                                std::vector<std::string> names) {
    return enumerations::createEnumQxArrayFromClassIdentifier(std::move(dims), classId, std::move(names));
}

OwnedQxArray InTesselImpl::createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                                          std::vector<std::string> names) {
    return enumerations::createEnumQxArrayFromClassName(std::move(dims), className, std::move(names));
}

OwnedQxArray InTesselImpl::createObjectQxArrayFromClassInfo(const td::ClassInfo& classInfo,
                                                            std::vector<std::size_t>&& dims) {
    return matrix_data::createObjectQxArrayFromClassInfo(classInfo, std::move(dims));
}

OwnedQxArray InTesselImpl::createObjectQxArray(const char* className, std::vector<std::size_t> dims) {
    // The only operation built here rather than forwarded: dims.size() is the dimension count and
    // dims.data() the extents (dims {3, 4} gives 2 dimensions), the class name is interned before
    // omCreateKCOSArray sees it, and from_tessel turns the result into the OwnedQxArray the
    // interface returns.
    return from_tessel(omCreateKCOSArray(dims.size(), dims.data(), kcos::internal::makeInterned(className)));
}

void InTesselImpl::fillValueObjectsFromQxArray(td::TypedArray<td::ValueObject>& destination, const qxArray* source,
                                               tdt::IServerArrayFactoryImpl* factory, td::ArrayFactory& arrayFactory,
                                               bool skipArrayCustomization, tdt::ObjectIDSet& passThrough,
                                               td::SerializationContext& serializationContext) {
    // Every argument goes through in its declared order; destination, passThrough and
    // serializationContext are references the callee can change.
    matrix_data::fillValueObjectsFromQxArray(destination, source, factory, arrayFactory, skipArrayCustomization,
                                             passThrough, serializationContext);
}

::tessel::data::impl::ValueObjectImpl* InTesselImpl::createValueObjectFromQxArrayElement(const qxArray* array,
                                                                                         std::size_t index) {
    return matrix_data::createValueObjectFromQxArrayElement(array, index);
}

::tessel::data::impl::ValueObjectImpl* InTesselImpl::createValueObject(const td::ClassInfo& classInfo) {
    return matrix_data::createValueObject(classInfo);
}

::tessel::data::impl::ValueObjectImpl* InTesselImpl::createEnumerationValueObject(const td::ClassInfo& classInfo,
                                                                                  std::string&& member) {
    return matrix_data::createEnumerationValueObject(classInfo, std::move(member));
}

::tessel::data::impl::ClassInfoImpl* InTesselImpl::createClassInfoWithPropertyIdentifiers(
    const td::TesselClassIdentifier& classId, const std::vector<td::TesselPropertyIdentifier>& properties) {
    return matrix_data::createClassInfoWithPropertyIdentifiers(classId, properties);
}

::tessel::data::impl::ClassInfoImpl* InTesselImpl::createClassInfo(td::TesselClassIdentifier classId) {
    // The class identifier is taken by value and moved on.
    return matrix_data::createClassInfo(std::move(classId));
}

td::ClassInfo InTesselImpl::createClassInfoFromQxArray(const qxArray* array) {
    return matrix_data::createClassInfoFromQxArray(array);
}

::tessel::data::detail::ReferenceImpl* InTesselImpl::createPropertyReference(const qxArray* array, std::size_t index,
                                                                             td::TesselPropertyIdentifier&& property) {
    return matrix_data::createPropertyReference(array, index, std::move(property));
}

// The reference to the pointer is handed on as it is.
bool InTesselImpl::isEnumerationArray(qxArray* const& array) { return enumerations::isEnumerationArray(array); }

// Uses getThreadInterface() directly; unlike isSignalThread below, it does not first check whether
// an interface has been installed.
bool InTesselImpl::isStringArray(const qxArray* array) { return getThreadInterface()->isStringArray(array); }

td::HandleObjectRef InTesselImpl::createHandleObjectRef(const qxArray* array, std::size_t index,
                                                        tdt::SerializedInfoMap& serializedInfos, bool serialize,
                                                        bool serializeUDD, tdt::IServerArrayFactoryImpl* factory,
                                                        td::standalone::ClientArrayFactory& clientFactory,
                                                        tdt::ObjectIDSet& serializedObjectIds,
                                                        td::SerializationContext& serializationContext) {
    // All nine arguments pass through in order; the serialized-info map and the object-id set are
    // references the callee can fill.
    return handles::createHandleObjectRef(array, index, serializedInfos, serialize, serializeUDD, factory,
                                          clientFactory, serializedObjectIds, serializationContext);
}

// Calls the class-system function directly; the slot table records om.cpp as its home.
const qxArray* InTesselImpl::getUnderlyingArray(const qxArray* array) { return omGetUnderlyingArray(array); }

void InTesselImpl::setObjectArrayElement(qxArray* array, td::ValueObject value, std::size_t index) {
    // The value object is moved into the callee.
    matrix_data::setObjectArrayElement(array, std::move(value), index);
}

void InTesselImpl::setEnumerationElement(qxArray* array, std::size_t index, const char* member) {
    enumerations::setEnumerationElement(array, index, member);
}

std::vector<std::string> InTesselImpl::getEnumerationNames(const std::vector<std::size_t>& dims, const qxArray* array) {
    return enumerations::getEnumerationNames(dims, array);
}

const char* InTesselImpl::getEnumerationElementName(const qxArray* array, std::size_t index) {
    return enumerations::getEnumerationElementName(array, index);
}

td::ClassInfo InTesselImpl::createClientClassInfoFromQxArray(const qxArray* array,
                                                             tdt::IServerArrayFactoryImpl* factory) {
    return matrix_data::createClientClassInfoFromQxArray(array, factory);
}

td::ClassInfo InTesselImpl::createClientClassInfoFromClassName(const char* className,
                                                               tdt::IServerArrayFactoryImpl* factory) {
    return matrix_data::createClientClassInfoFromClassName(className, factory);
}

td::ClassInfo InTesselImpl::createClientClassInfoFromClassIdentifier(td::TesselClassIdentifier classId,
                                                                     tdt::IServerArrayFactoryImpl* factory) {
    return matrix_data::createClientClassInfoFromClassIdentifier(std::move(classId), factory);
}

std::size_t InTesselImpl::getStringArrayNumberOfElements(const qxArray* array) {
    return strings::getStringArrayNumberOfElements(array);
}

const std::size_t* InTesselImpl::getStringArrayDimensions(const qxArray* array) {
    // The pointer addresses the array's dimension list, whose length slot 34 reads from the same
    // span; use the two together, e.g. a 2-by-5 array gives a pointer to {2, 5} and a count of 2.
    return strings::getStringArrayDimensions(array);
}

std::size_t InTesselImpl::getStringArrayNumberOfDimensions(const qxArray* array) {
    return strings::getStringArrayNumberOfDimensions(array);
}

// The callee calls requireSoleOwner on the array first and makes all the empty strings before it
// stores any.
void InTesselImpl::fillStringArrayWithEmptyStrings(qxArray* array) { strings::fillStringArrayWithEmptyStrings(array); }

void InTesselImpl::setStringArrayElement(qxArray* array, std::size_t index, td::TesselString value) {
    // The value is moved on; an empty value makes the element missing, and an index at or past the
    // element count throws EArrayIndexOutOfRange before anything is written.
    strings::setStringArrayElement(array, index, std::move(value));
}

const std::u16string* InTesselImpl::getStringArrayElement(qxArray* array, std::size_t index) {
    // Returns a pointer to the element's text inside the array; a missing element is rethrown as
    // EStringIsMissing, an out-of-range index as EArrayIndexOutOfRange.
    return strings::getStringArrayElement(array, index);
}

void InTesselImpl::copyQxStringArrayToStringArray(td::StringArray& destination, const qxArray* source) {
    // The destination's size drives the copy: a destination of 3 against a source of 5 copies the
    // first 3, one of 6 throws EArrayIndexOutOfRange, and a missing source element leaves its
    // destination entry as it was.
    strings::copyQxStringArrayToStringArray(destination, source);
}

// Comes from getThreadInterface(), the same lookup as slot 22.
td::KVMID InTesselImpl::getCurrentKvmId() { return getThreadInterface()->getCurrentKvmId(); }

bool InTesselImpl::isSignalThread() {
    // Asking must not create an interface: before the host installs one, the
    // caller is not on the signal thread as far as this library knows.
    std::shared_ptr<thread::ThreadInterface> installed = installedThreadInterface();
    return installed && installed->isSignalThread();
}

} // namespace foundation::extdata::matrix_data
