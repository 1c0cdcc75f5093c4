// The library's plain std::runtime_error failures.
#include "errors/RuntimeErrors.hpp"

#include "host/tesseldata/Exceptions.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data::errors {

// Each helper throws a new standard exception whose what() text is exactly the literal given, so a
// change to any string here changes what comparing callers see.
void throwInvalidValueObjectIndex() { throw std::runtime_error("ValueObject index is invalid"); }

void throwValueObjectClassNotFound() {
    throw std::runtime_error("KCOS::COSClass::getClass failed during ObjectQxImpl creation");
}

void throwNoNewInstance() {
    throw std::runtime_error("KCOS::getInstanceInterface failed during ValueObjectQxImpl creation");
}

void throwNoEnumerationMember() {
    throw std::runtime_error("KCOS::getEnumeration failed during ValueObjectQxImpl creation");
}

// std::invalid_argument here, and std::logic_error in throwNoEngine, are not std::runtime_error,
// so a handler for runtime_error alone lets these two through.
void throwFactoryRequired() { throw std::invalid_argument("a server array factory is required"); }

void throwPropertyListOfAnotherClass(const std::string& listClass, const std::string& elementClass) {
    // The text is built by concatenation: list class a.B and element class a.C give "The property
    // list holds the properties of class a.B, not of class a.C."
    throw foundation::tesseldata::TypeMismatchException("The property list holds the properties of class " + listClass +
                                                        ", not of class " + elementClass + ".");
}

void throwNoFramework() { throw std::runtime_error("runUnitTests needs a running framework"); }

void throwBundleContextInvalid() { throw std::runtime_error("The bundle context is no longer valid"); }

void throwNoEngine() { throw std::logic_error("the calling thread runs in no engine"); }

void throwInvalidObjectIndex() { throw std::runtime_error("Object index is invalid"); }

void throwSerializedInfoNotAvailable() { throw std::runtime_error("serialized info not available"); }

void throwLegacyClassNotFound() { throw std::runtime_error(" Cannot find class"); }

void throwCustomLoadFailed() { throw std::runtime_error("customLoad failed"); }

} // namespace foundation::extdata::matrix_data::errors
