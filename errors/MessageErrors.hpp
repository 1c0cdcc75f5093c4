// Message-ID exceptions and host warnings the library raises, and the
// translation of the class system's task constraint.
#pragma once

#include "host/except/Exception.hpp"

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
