// Message-ID exceptions and host warnings the library raises, and the
// translation of the class system's task constraint.
#pragma once

#include "host/except/Exception.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace foundation::extdata::matrix_data::errors {

using foundation::core::except::Exception;
using foundation::core::except::MessageID;

[[noreturn]] void throwInvalidHandleObjectRef();
[[noreturn]] void throwClassError(const std::string& className, const std::string& message);
[[noreturn]] void throwNoSuchProperty(const std::string& property, const std::string& className);
[[noreturn]] void throwPropertyExists(const std::string& property, const std::string& className);
[[noreturn]] void throwInterruption();
// Serialization content used after the save or load that made it ended.
[[noreturn]] void throwContentNoLongerValid(const std::string& className);
// A destination of another size than the object array it is filled from.
[[noreturn]] void throwSizeMismatch(std::size_t destination, std::size_t source);
// A dimension vector with fewer than two extents.
[[noreturn]] void throwTooFewDimensions(std::size_t given);
// An empty heterogeneous array: no element names the class.
[[noreturn]] void throwEmptyHeterogeneousArray();
// The class may not be used in the current task context.
[[noreturn]] void throwDisallowedClass(const std::string& className);

void warnClassError(const std::string& className, const std::string& message);
void warnNonStaticCustomizationMethod(const std::string& method, const std::string& className);
void warnTooManyOutputs();

// Error identifiers of refused property writes that abort a load instead of
// being tolerated.
const std::set<std::string>& escalatedErrorIdentifiers();

// Runs a class-system call in which the class system may refuse a class
// that cannot run concurrently; that refusal leaves as DisallowedClass.
template <typename F>
decltype(auto) guardNonConcurrent(const std::string& className, F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (const Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>&) {
        throwDisallowedClass(className);
    }
}

// A slot whose work this build does not do yet.
[[noreturn]] void throwNotImplemented(const char* operation);

} // namespace foundation::extdata::matrix_data::errors
