// The library's failures with fixed texts outside the data-array table:
// plain standard exceptions, and the data-array API's own type mismatch.
// These texts are part of the contract, so callers compare them; they are
// raised only through these helpers.
#pragma once

#include <string>

namespace foundation::extdata::matrix_data::errors {

// "ValueObject index is invalid": an element of a native object array that
// is past the end or holds no object. The caller should pass the index of a
// filled element.
[[noreturn]] void throwInvalidValueObjectIndex();
// "KCOS::COSClass::getClass failed during ObjectQxImpl creation": the class
// of a value object is not (or no longer) defined. The caller should define
// the class first.
[[noreturn]] void throwValueObjectClassNotFound();
// "KCOS::getInstanceInterface failed during ValueObjectQxImpl creation": the
// class system made no new instance. The class cannot be instantiated.
[[noreturn]] void throwNoNewInstance();
// "KCOS::getEnumeration failed during ValueObjectQxImpl creation": the
// enumeration has no member of that name. The caller should pass a member.
[[noreturn]] void throwNoEnumerationMember();
// std::invalid_argument "a server array factory is required": a service
// operation that converts through the caller's factory was given none.
[[noreturn]] void throwFactoryRequired();
// foundation::tesseldata::TypeMismatchException: a property list filled
// from one class was asked about an element of another. The caller should
// use one list per class.
[[noreturn]] void throwPropertyListOfAnotherClass(const std::string& listClass, const std::string& elementClass);
// std::runtime_error "runUnitTests needs a running framework": the
// unit-test hook was called before the host started its framework.
[[noreturn]] void throwNoFramework();
// std::runtime_error "The bundle context is no longer valid": the
// object-functions service was looked up after the framework stopped.
[[noreturn]] void throwBundleContextInvalid();
// std::logic_error "the calling thread runs in no engine": an engine query
// from a thread that no engine runs on.
[[noreturn]] void throwNoEngine();
// std::runtime_error "Object index is invalid": an element of an
// enumeration array that holds no enumeration member. The caller should
// pass the index of a member.
[[noreturn]] void throwInvalidObjectIndex();
// std::runtime_error "serialized info not available": the serialized data
// or kind of a handle reference that carries no serialized form (a live
// reference, or a clone whose original is gone). The caller should ask
// `hasSerializedInfo` first.
[[noreturn]] void throwSerializedInfoNotAvailable();
// std::runtime_error " Cannot find class": the object-functions service
// found no class for the legacy objects of a run. The handles are unusable.
[[noreturn]] void throwLegacyClassNotFound();
// std::runtime_error "customLoad failed": a class's load customization
// failed with something other than a user error or an interruption. The
// load stops; the class's load method needs fixing.
[[noreturn]] void throwCustomLoadFailed();

} // namespace foundation::extdata::matrix_data::errors
