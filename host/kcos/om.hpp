// The class system's operations on native arrays and objects.
#pragma once

#include "host/kcos/COS.hpp"

#include <memory>
#include <vector>

// ---- arrays of class-system objects -------------------------------------------
// The class name of a class-system array, or the empty name for any other.
kcos::COSInternedBase omGetCOSClassID(const qxArray* a);
bool omIsKCOS(const qxArray* a);

// New arrays of a class; every element empty. The empty name makes an array
// of no class; a name the class system does not know is a user error
// ("TESSEL:kcos:undefinedClass").
qxArray* omCreateKCOSArray(std::size_t ndim, const std::size_t* dims, const kcos::COSInternedBase& cls);
qxArray* omCreateKCOSMatrix(std::size_t m, std::size_t n, const kcos::COSInternedBase& cls);
qxArray* omCreateKCOSBuiltinBasedMatrix(std::size_t m, std::size_t n, const kcos::COSInternedBase& cls);
// A 1-by-1 array of the object's class holding the object.
qxArray* omCreateKCOSScalar(const kcos::COSInterfacePtr& object);
bool omIsSubclassOfBuiltin(const kcos::COSInternedBase& cls);

// Element access; an index past the last element is a user error
// ("TESSEL:kcos:indexOutOfRange").
kcos::COSInterfacePtr omGetArrayElement(const qxArray* a, std::size_t index);
// The same without taking a count: valid while the array holds the element.
const kcos::COSInterfacePtr& omArrayElement(const qxArray* a, std::size_t index);
// As omGetArrayElement, but a deleted handle reads as empty.
kcos::COSInterfacePtr omGetLiveArrayElement(const qxArray* a, std::size_t index);
void omSetArrayElement(qxArray* a, std::size_t index, const kcos::COSInterfacePtr& object);
// The same, handing the caller's count of the object over to the array.
void omSetArrayElement(qxArray* a, std::size_t index, kcos::COSInterfacePtr&& object);
// Settles the class of an array of mixed classes: the most specific class
// above every element that derives from "tessel.mixin.Heterogeneous".
void omSetClassOfHeterogeneousArray(qxArray* a);
// The array an object array stands for: for a scalar whose object wraps a
// native array (omWrapArray), that array; otherwise the array itself.
const qxArray* omGetUnderlyingArray(const qxArray* a);

// ---- enumerations ---------------------------------------------------------------
// The member name of element i, or the empty name when it holds no member.
kcos::COSInternedBase omGetEnumerationID(const qxArray* a, std::size_t index);
void omSetEnumerationElement(qxArray* a, std::size_t index, const kcos::COSInternedBase& member);

// ---- objects -----------------------------------------------------------------
kcos::COSInterfacePtr omCopyInstance(const kcos::COSInterfacePtr& object);
// A copy of an array that the caller may change in place, objects inside
// included, without reaching anyone else's value (qxDuplicateArray copies an
// object array's element pointers). Every object of a value class it holds,
// at any depth (in cells, structs and such objects' property values), is
// copied once, and every place that held it holds the one copy; handle
// objects are references and stay shared, as do enumeration members.
qxArray* omDuplicateWithOwnValues(const qxArray* a);
// Runs the class's constructor with the arguments as the client; a 1-by-1
// array of the new object, or null when the class has none to run.
qxArray* omConstructObjectWithClient(const kcos::COSInternedBase& cls, std::size_t nargin, const qxArray* const* args,
                                     const kcos::COSClient& client);
// Calls a static method; false when there is no such method to run.
bool omCallMethod(const kcos::COSInternedBase& cls, const kcos::COSInternedBase& method, const kcos::COSClient& client,
                  int nargout, qxArray** outputs, int nargin, const qxArray* const* inputs, bool flag);
kcos::COSInterfacePtr omCreateDeletedHandle(const kcos::COSInternedBase& cls);
// An object of a wrapping class that owns native data.
kcos::COSInterfacePtr omWrapData(const kcos::COSInternedBase& cls, std::shared_ptr<void> data);
// An object of a wrapping class that stands for a native array.
kcos::COSInterfacePtr omWrapArray(const kcos::COSInternedBase& cls, OwnedQxArray array);
// Sets a property whatever its set access. The defining class may be empty
// (the object's own lookup). Type and validator errors are user errors; a
// pending interruption throws Orrery::System::InterruptException.
void omSetPropertyWithNoPermissionCheck(const kcos::COSInterfacePtr& object, const kcos::COSInternedBase& definingClass,
                                        const kcos::COSInternedBase& property, const qxArray* value);

// ---- namespaces ----------------------------------------------------------------
// Namespaces by name, created on first use. A dotted name is a path of inner
// namespaces: omGetNamespace("a.b") is the inner namespace "b" of "a". An
// empty name, or one with an empty part, is a user error
// ("TESSEL:kcos:invalidArgument").
kcos::COSNamespace* omGetNamespace(const char* name);
kcos::COSNamespace* omGetInnerNamespace(kcos::COSNamespace* outer, const char* name);
// Whether the class system keeps its state per engine.
bool omGetKcosUsingUSM();
void omSetKcosUsingUSM(bool perEngine);
