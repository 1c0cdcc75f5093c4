// Message-ID exceptions and host warnings the library raises, and the
// translation of the class system's task constraint. The texts live in the
// host's message catalogue; each helper names when it is used and what the
// caller should do. Installed with the package as the list of what a caller
// can meet: catch foundation::core::except::Exception<Tag> (the tags are in
// host/except/Exception.hpp) or IUserException and compare getErrorID(). The
// helpers themselves are the library's own and are not exported.
#pragma once

#include "host/except/Exception.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace foundation::extdata::matrix_data::errors {

// "TESSEL:tessel_data_array:invalidHandleObjectRef": a handle reference
// names an object its engine no longer has. The caller must drop the
// reference; the object is gone.
[[noreturn]] void throwInvalidHandleObjectRef();
// "TESSEL:tessel_data_array:classError" (class, message): a property write
// while loading was refused by a thread-pool constraint. The load stops;
// the caller should load the value in an engine that may use the class.
[[noreturn]] void throwClassError(const std::string& className, const std::string& message);
// "TESSEL:loadsave:noSuchProperty" (property, class): the class has no
// property of that name. The caller should check the name.
[[noreturn]] void throwNoSuchProperty(const std::string& property, const std::string& className);
// "TESSEL:loadsave:propertyExists" (property, class): a property of that
// name is already there. The caller should set it instead of adding it.
[[noreturn]] void throwPropertyExists(const std::string& property, const std::string& className);
// "TESSEL:loadsave:interruption": the user interrupted a load or save. The
// caller should abandon the operation and not retry on its own.
[[noreturn]] void throwInterruption();
// "TESSEL:loadsave:contentNoLongerValid" (class): serialization content
// used after the save or load that made it ended. Nothing is read or
// changed; the caller must not keep content objects past its method.
[[noreturn]] void throwContentNoLongerValid(const std::string& className);
// "TESSEL:tessel_data_array:sizeMismatch" (destination, source): a
// non-empty destination of another size than the object array it is filled
// from (an empty one only runs the array's own steps).
// Nothing is stored; the caller should pass a destination of the same size.
[[noreturn]] void throwSizeMismatch(std::size_t destination, std::size_t source);
// "TESSEL:tessel_data_array:tooFewDimensions" (count): a dimension vector
// with fewer than two extents. The caller should pass at least two.
[[noreturn]] void throwTooFewDimensions(std::size_t given);
// "TESSEL:tessel_data_array:emptyHeterogeneousArray": an empty
// heterogeneous array names no class to create. The caller should send a
// non-empty array, or an empty array of a concrete class.
[[noreturn]] void throwEmptyHeterogeneousArray();
// "TESSEL:tessel_data_array:unsetElement" (index): a value-object array
// converted to objects has an element that was never set (a client sized it
// and filled only part of it). Nothing is created; the caller should set
// every element, or send a smaller array.
[[noreturn]] void throwUnsetElement(std::size_t index);
// "TESSEL:tessel_data_array:badSerializedHandleData" (given): serialized
// data of a class-system handle that is not one value object (`given` says
// what it was). Nothing is stored; the caller should pass a 1 by 1
// value-object array.
[[noreturn]] void throwBadSerializedHandleData(const std::string& given);
// "TESSEL:tessel_data_array:objectFunctionsNotAvailable" (action): a legacy
// handle met while the object-functions service is missing (`action`:
// "serialized" or "deserialized"). The caller should start the host's
// object bundles first.
[[noreturn]] void throwObjectFunctionsNotAvailable(const std::string& action);
// "TESSEL:tessel_data_array:mixedHandleRun" (index, kind): a run of handle
// references whose element `index` is serialized while the first is live,
// or the other way round. The caller should convert each kind on its own.
[[noreturn]] void throwMixedHandleRun(std::size_t index, bool elementSerialized);
// "TESSEL:tessel_data_array:sharedNativeArray" (operation, owners): an
// operation that changes a native array in place (slots 25, 26, 35, 36) was
// given an array that others hold too, whom the change would reach. Nothing
// is changed; the caller should write a copy of its own (qxDuplicateArray,
// or the array a conversion hands over).
[[noreturn]] void throwSharedNativeArray(const std::string& operation, std::int64_t owners);
// "TESSEL:tessel_data_array:engineShutDown" (engine): a handle conversion in
// an engine that has shut down (it raced the shutdown and lost). Nothing is
// entered or counted; the engine's handles are gone, so the caller should
// drop the value or convert it in a live engine.
[[noreturn]] void throwEngineShutDown(const std::string& engine);
// "TESSEL:ktasks:constraints:DisallowedClass" (class), error identifier
// "parallel:threadpool:DisallowedClass": the class may not be used in the
// current task context (a thread-based worker). The caller should convert
// the value in an engine of its own process.
[[noreturn]] void throwDisallowedClass(const std::string& className);
// "TESSEL:tessel_data_array:emptyPropertyValue" (property, class): an array
// without a value (no implementation) was written to a property. Nothing is
// stored; the caller should write an empty array of a type instead.
[[noreturn]] void throwEmptyPropertyValue(const std::string& property, const std::string& className);
// "TESSEL:tessel_data_array:unrelatedDefiningClass" (property, defining
// class, class): a property identifier names a class that the object's
// class does not derive from. The caller should name the object's class or
// one of its superclasses.
[[noreturn]] void throwUnrelatedDefiningClass(const std::string& property, const std::string& definingClass,
                                              const std::string& className);

// Warnings: the operation goes on.
void warnClassError(const std::string& className, const std::string& message);
void warnNonStaticCustomizationMethod(const std::string& method, const std::string& className);
void warnTooManyOutputs();

// Identifiers of refused property writes that abort a load instead of being
// tolerated. A refusal escalates when either its error identifier or its
// message ID is one of these.
const std::set<std::string>& escalatedErrorIdentifiers();
bool isEscalated(const foundation::core::except::IUserException& error);

// Runs a class-system call in which the class system may refuse a class
// that cannot run concurrently; that refusal leaves as DisallowedClass.
template <typename F>
decltype(auto) guardNonConcurrent(const std::string& className, F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (const foundation::core::except::Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>&) {
        throwDisallowedClass(className);
    }
}


} // namespace foundation::extdata::matrix_data::errors
