// The service's slot table: for each operation of the in-host interface, the file and function that implement it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace foundation::extdata::matrix_data {

// One operation of the service. `operation` is its name in the host's
// interface; `file` (relative to the source root) defines `function`, the
// code the service's forwarder for the operation calls (for slot 0, the
// service's own destructor).
struct SlotRow {
    std::size_t slot;
    std::string_view operation;
    std::string_view file;
    std::string_view function;
};

// In slot order: slot N is the N-th virtual function of InTesselInterface,
// slot 0 its destructor. A test reads the interface's declarations and the
// named files, so a row that no longer says where an operation is done
// fails it; the demonstration prints the table.
inline constexpr SlotRow slotTable[] = {
    {0, "~InTesselInterface", "service/InTesselImpl.hpp", "~InTesselImpl"},
    {1, "createPropertyList", "objects/PropertyList.cpp", "createPropertyList"},
    {2, "createQxArrayFromHandleObjectRefs", "handles/HandleConversions.cpp", "createQxArrayFromHandleObjectRefs"},
    {3, "addHandleObjectRef", "handles/ReferenceCounting.cpp", "addHandleObjectRef"},
    {4, "createHandleObjectRefFromSerializedData", "handles/HandleConversions.cpp",
     "createHandleObjectRefFromSerializedData"},
    {5, "createQxArrayFromEnumArray", "enumerations/Enumerations.cpp", "createQxArrayFromEnumArray"},
    {6, "createQxArrayFromStringArray", "strings/StringArrays.cpp", "createQxArrayFromStringArray"},
    {7, "createEmptyQxStringArray", "strings/StringArrays.cpp", "createEmptyQxStringArray"},
    {8, "createQxArrayFromValueObjectArray", "conversions/ValuesToObjectArray.cpp", "createQxArrayFromValueObjectArray"},
    {9, "createEnumQxArrayFromClassIdentifier", "enumerations/Enumerations.cpp", "createEnumQxArrayFromClassIdentifier"},
    {10, "createEnumQxArrayFromClassName", "enumerations/Enumerations.cpp", "createEnumQxArrayFromClassName"},
    {11, "createObjectQxArrayFromClassInfo", "conversions/ValuesToObjectArray.cpp", "createObjectQxArrayFromClassInfo"},
    {12, "createObjectQxArray", "host/kcos/om.cpp", "omCreateKCOSArray"},
    {13, "fillValueObjectsFromQxArray", "conversions/ObjectArrayToValues.cpp", "fillValueObjectsFromQxArray"},
    {14, "createValueObjectFromQxArrayElement", "objects/ValueObjectQxImpl.cpp", "createValueObjectFromQxArrayElement"},
    {15, "createValueObject", "objects/ValueObjectQxImpl.cpp", "createValueObject"},
    {16, "createEnumerationValueObject", "objects/ValueObjectQxImpl.cpp", "createEnumerationValueObject"},
    {17, "createClassInfoWithPropertyIdentifiers", "objects/ClassInfoQxImpl.cpp",
     "createClassInfoWithPropertyIdentifiers"},
    {18, "createClassInfo", "objects/ClassInfoQxImpl.cpp", "createClassInfo"},
    {19, "createClassInfoFromQxArray", "objects/ClassInfoQxImpl.cpp", "createClassInfoFromQxArray"},
    {20, "createPropertyReference", "objects/PropertyReference.cpp", "createPropertyReference"},
    {21, "isEnumerationArray", "enumerations/Enumerations.cpp", "isEnumerationArray"},
    {22, "isStringArray", "common/ThreadInterface.cpp", "ThreadInterface::isStringArray"},
    {23, "createHandleObjectRef", "handles/HandleConversions.cpp", "createHandleObjectRef"},
    {24, "getUnderlyingArray", "host/kcos/om.cpp", "omGetUnderlyingArray"},
    {25, "setObjectArrayElement", "conversions/ValuesToObjectArray.cpp", "setObjectArrayElement"},
    {26, "setEnumerationElement", "enumerations/Enumerations.cpp", "setEnumerationElement"},
    {27, "getEnumerationNames", "enumerations/Enumerations.cpp", "getEnumerationNames"},
    {28, "getEnumerationElementName", "enumerations/Enumerations.cpp", "getEnumerationElementName"},
    {29, "createClientClassInfoFromQxArray", "objects/ClientClassInfo.cpp", "createClientClassInfoFromQxArray"},
    {30, "createClientClassInfoFromClassName", "objects/ClientClassInfo.cpp", "createClientClassInfoFromClassName"},
    {31, "createClientClassInfoFromClassIdentifier", "objects/ClientClassInfo.cpp",
     "createClientClassInfoFromClassIdentifier"},
    {32, "getStringArrayNumberOfElements", "strings/StringArrays.cpp", "getStringArrayNumberOfElements"},
    {33, "getStringArrayDimensions", "strings/StringArrays.cpp", "getStringArrayDimensions"},
    {34, "getStringArrayNumberOfDimensions", "strings/StringArrays.cpp", "getStringArrayNumberOfDimensions"},
    {35, "fillStringArrayWithEmptyStrings", "strings/StringArrays.cpp", "fillStringArrayWithEmptyStrings"},
    {36, "setStringArrayElement", "strings/StringArrays.cpp", "setStringArrayElement"},
    {37, "getStringArrayElement", "strings/StringArrays.cpp", "getStringArrayElement"},
    {38, "copyQxStringArrayToStringArray", "strings/StringArrays.cpp", "copyQxStringArrayToStringArray"},
    {39, "getCurrentKvmId", "common/ThreadInterface.cpp", "ThreadInterface::getCurrentKvmId"},
    {40, "isSignalThread", "common/ThreadInterface.cpp", "ThreadInterface::isSignalThread"},
};

inline constexpr std::size_t slotCount = std::size(slotTable);

} // namespace foundation::extdata::matrix_data
