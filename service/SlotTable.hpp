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
    {5, "createQxArrayFromEnumArray", "values/Enumerations.cpp", "createQxArrayFromEnumArray"},
    {6, "createQxArrayFromStringArray", "values/StringArrays.cpp", "createQxArrayFromStringArray"},
    {7, "createEmptyQxStringArray", "values/StringArrays.cpp", "createEmptyQxStringArray"},
    {8, "createQxArrayFromValueObjectArray", "objects/ValuesToObjectArray.cpp", "createQxArrayFromValueObjectArray"},
    {9, "createEnumQxArrayFromClassIdentifier", "values/Enumerations.cpp", "createEnumQxArrayFromClassIdentifier"},
    {10, "createEnumQxArrayFromClassName", "values/Enumerations.cpp", "createEnumQxArrayFromClassName"},
    {11, "createObjectQxArrayFromClassInfo", "objects/ValuesToObjectArray.cpp", "createObjectQxArrayFromClassInfo"},
    {12, "createObjectQxArray", "host/kcos/om.cpp", "omCreateKCOSArray"},
    {13, "fillValueObjectsFromQxArray", "objects/ObjectArrayToValues.cpp", "fillValueObjectsFromQxArray"},
    {14, "createValueObjectFromQxArrayElement", "objects/ValueObjectQxImpl.cpp", "createValueObjectFromQxArrayElement"},
    {15, "createValueObject", "objects/ValueObjectQxImpl.cpp", "createValueObject"},
    {16, "createEnumerationValueObject", "objects/ValueObjectQxImpl.cpp", "createEnumerationValueObject"},
    {17, "createClassInfoWithPropertyIdentifiers", "objects/ClassInfoQxImpl.cpp",
     "createClassInfoWithPropertyIdentifiers"},
    {18, "createClassInfo", "objects/ClassInfoQxImpl.cpp", "createClassInfo"},
    {19, "createClassInfoFromQxArray", "objects/ClassInfoQxImpl.cpp", "createClassInfoFromQxArray"},
    {20, "createPropertyReference", "objects/PropertyReference.cpp", "createPropertyReference"},
    {21, "isEnumerationArray", "values/Enumerations.cpp", "isEnumerationArray"},
    {22, "isStringArray", "service/ThreadInterface.cpp", "ThreadInterface::isStringArray"},
    {23, "createHandleObjectRef", "handles/HandleConversions.cpp", "createHandleObjectRef"},
    {24, "getUnderlyingArray", "host/kcos/om.cpp", "omGetUnderlyingArray"},
    {25, "setObjectArrayElement", "objects/ValueObjectQxImpl.cpp", "setObjectArrayElement"},
    {26, "setEnumerationElement", "values/Enumerations.cpp", "setEnumerationElement"},
    {27, "getEnumerationNames", "values/Enumerations.cpp", "getEnumerationNames"},
    {28, "getEnumerationElementName", "values/Enumerations.cpp", "getEnumerationElementName"},
    {29, "createClientClassInfoFromQxArray", "objects/ClientClassInfo.cpp", "createClientClassInfoFromQxArray"},
    {30, "createClientClassInfoFromClassName", "objects/ClientClassInfo.cpp", "createClientClassInfoFromClassName"},
    {31, "createClientClassInfoFromClassIdentifier", "objects/ClientClassInfo.cpp",
     "createClientClassInfoFromClassIdentifier"},
    {32, "getStringArrayNumberOfElements", "values/StringArrays.cpp", "getStringArrayNumberOfElements"},
    {33, "getStringArrayDimensions", "values/StringArrays.cpp", "getStringArrayDimensions"},
    {34, "getStringArrayNumberOfDimensions", "values/StringArrays.cpp", "getStringArrayNumberOfDimensions"},
    {35, "fillStringArrayWithEmptyStrings", "values/StringArrays.cpp", "fillStringArrayWithEmptyStrings"},
    {36, "setStringArrayElement", "values/StringArrays.cpp", "setStringArrayElement"},
    {37, "getStringArrayElement", "values/StringArrays.cpp", "getStringArrayElement"},
    {38, "copyQxStringArrayToStringArray", "values/StringArrays.cpp", "copyQxStringArrayToStringArray"},
    {39, "getCurrentKvmId", "service/ThreadInterface.cpp", "ThreadInterface::getCurrentKvmId"},
    {40, "isSignalThread", "service/ThreadInterface.cpp", "ThreadInterface::isSignalThread"},
};

inline constexpr std::size_t slotCount = std::size(slotTable);

} // namespace foundation::extdata::matrix_data
