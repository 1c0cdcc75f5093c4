// The data-array exceptions this library raises: class, code and text cross
// the service unchanged, so each is fixed here once, with when it is raised
// and what a caller should do about it.
//
// Two rules of the catalogue that the codes alone do not show:
// - Code 22 against code 44. Both say "this operation is not offered". Code
//   22 (`foundation::tesseldata::UnSuppportedOperationException`, text ending
//   in a full stop; also `UDDNotSupported`) belongs to the data-array API's
//   own interfaces: value-object operations that change the set of
//   properties, class-info operations that add or remove identifiers, and
//   the container operations of a property reference. Code 44 (the
//   `tessel` class below, no full stop) belongs to the in-host class info's
//   array-property operations. Pick by the interface the operation belongs
//   to, never by taste: the data-array API tells the two apart by code.
// - Code 40 has two classes because two different steps fail with it: the
//   property is not there at all (`EInvalidKCOSProperty`), or it is there but
//   its value cannot be turned into a native array
//   (`ENullQxArrayFromPropValue`). Callers that only look at the code treat
//   both as "this property cannot be read"; callers that catch by class can
//   tell a wrong name from a broken value.
//
// Every type here is final in what it means: retrying the same call with
// the same input raises the same exception.
#pragma once

#include "host/tesseldata/Exceptions.hpp"

#include <string>

namespace foundation::tesseldata::tessel {

namespace detail {
// An exception whose text is fixed at compile time.
template <int Code>
class FixedTextException : public foundation::tesseldata::Exception {
public:
    int exceptionCode() const noexcept override { return Code; }
};

// An exception whose text is built once from its argument.
template <int Code>
class BuiltTextException : public foundation::tesseldata::Exception {
public:
    explicit BuiltTextException(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }
    int exceptionCode() const noexcept override { return Code; }

private:
    std::string m_text;
};
} // namespace detail

// Code 22. Raised when a handle reference names a legacy (UDD) object, which
// this library cannot reference. The caller cannot convert that value; it
// should leave it out or convert it on the host side.
class UDDNotSupported : public detail::FixedTextException<22> {
public:
    explicit UDDNotSupported(std::string className) : m_className(std::move(className)) {}
    const char* what() const noexcept override { return "Invalid HandleObjectRef - UDD is not supported."; }
    const std::string& className() const noexcept { return m_className; }

private:
    std::string m_className;
};

// Code 27. Raised when the elements of a value-object array belong to
// classes that cannot share one native array. The caller should split the
// array by class, or give the classes a common heterogeneous superclass.
class EKCOSClassNotHeterogeneous : public detail::FixedTextException<27> {
public:
    const char* what() const noexcept override {
        return "ObjectArray not created. Elements must belong to the same class, or classes that are part of a "
               "heterogeneous hierarchy.";
    }
};

// Code 33. Raised when a class's constructor fails while an object is
// rebuilt on load. The caller should fix the class's constructor (it must
// run without arguments) or mark the class so that it does not construct on
// load.
class CouldNotCallConstructorException : public detail::BuiltTextException<33> {
public:
    explicit CouldNotCallConstructorException(const std::string& className)
        : BuiltTextException("Failed to execute class constructor for " + className + ".") {}
};

// Code 35. Raised when the handle references of one array name objects of
// classes that cannot share one native array. As code 27, for handles.
class EInvalidHetClass : public detail::FixedTextException<35> {
public:
    const char* what() const noexcept override {
        return "ObjectArray not created. Elements must belong to the same class, or to classes that are part of a "
               "heterogeneous hierarchy.";
    }
};

// Code 36. Raised when a handle reference's implementation is not one this
// library made, or names something that is not a handle. The caller passed
// a reference from elsewhere; it must not retry with it.
class InvalidHandleObjectRefTypeException : public detail::FixedTextException<36> {
public:
    const char* what() const noexcept override { return "Inconsistent HandleObjectRef - Invalid object type"; }
};

// Code 37. Raised when the class system does not know a class that a class
// identifier, a class name or a native array names. The caller should
// define (load) the class first, or correct the name; without a name the
// text says "Requested class was not found.".
class EInvalidKCOSClassName : public detail::BuiltTextException<37> {
public:
    EInvalidKCOSClassName() : BuiltTextException("Requested class was not found.") {}
    explicit EInvalidKCOSClassName(const std::string& className)
        : BuiltTextException("Class " + className + " not found.") {}
};

// Code 38. Raised when saving nests objects in properties more than 500
// levels deep on one thread (objects saved by their properties and objects
// of classes with the element mixin count alike); the counter is reset, so the next save starts
// afresh. The class definition has a cycle or a runaway nesting; the caller
// should fix the class, not retry.
class EInfiniteRecursionInSerializationOfClass : public detail::BuiltTextException<38> {
public:
    explicit EInfiniteRecursionInSerializationOfClass(const std::string& className)
        : BuiltTextException("Recursion limit exceeded when serializing instance of class '" + className +
                             "'. This is because the class definition contains an error.") {}
};

// Code 39. Raised when the class system hands a member to a property walk
// that has no property information. The class system is inconsistent; the
// caller cannot list that class and should report it.
class EInvalidKCOSPropInfo : public detail::FixedTextException<39> {
public:
    const char* what() const noexcept override { return "kcos::cosiToProp failed"; }
};

// Code 40 (with ENullQxArrayFromPropValue; see the top of this file).
// Raised when a property read or reference names a property that the
// object (or the defining class it names) does not have. The caller should
// check the property name and the class identifier it passed.
class EInvalidKCOSProperty : public detail::FixedTextException<40> {
public:
    const char* what() const noexcept override { return "Property not found in the object COSInterface"; }
};

// Code 40. Raised when a property exists but the class system's type
// conversion gives no native array for its value. The property's value or
// declared type is broken; the caller cannot read that property.
class ENullQxArrayFromPropValue : public detail::FixedTextException<40> {
public:
    const char* what() const noexcept override { return "Conversion from KCOS property to qxArray returned nullptr"; }
};

// Code 41. Raised when a class's save method returns something that cannot
// become a native array. The class's save method must be fixed.
class ECustomSaveReturnedBadQxArray : public detail::FixedTextException<41> {
public:
    const char* what() const noexcept override { return "Failed to convert customSave output to qxArray"; }
};

// Code 42. Raised when an enumeration member name is not a member of the
// enumeration class. The caller should pass one of the class's members.
class EInvalidEnumerationName : public detail::FixedTextException<42> {
public:
    const char* what() const noexcept override { return "Invalid enumeration"; }
};

// Code 43. Raised when a string element that is missing is read (slot 37).
// The caller should test for a missing element first, or read the array
// with slot 38, which leaves missing elements alone.
class EStringIsMissing : public detail::FixedTextException<43> {
public:
    const char* what() const noexcept override { return "Missing string encountered"; }
};

// Code 44 (see the top of this file for code 22 against 44). Raised by the
// array-property operations of a class info, which in-host class infos do
// not offer. The caller should use the ordinary property operations.
class UnSuppportedOperationException : public detail::BuiltTextException<44> {
public:
    explicit UnSuppportedOperationException(const std::string& operation)
        : BuiltTextException("\"" + operation + "\" not supported in TESSEL implementation") {}
};

// Code 45. Raised when a class's save customization raises a user error;
// carries that error's identifier and message. The caller should show the
// message: the class refused to be saved.
class CustomizationUserException : public detail::BuiltTextException<45> {
public:
    CustomizationUserException(std::string identifier, const std::string& message)
        : BuiltTextException(message), m_identifier(std::move(identifier)) {}
    const std::string& identifier() const noexcept { return m_identifier; }

private:
    std::string m_identifier;
};

// Code 46. Raised when a handle to be saved is a Java object and the host
// has no Java support. The caller cannot convert that value.
class JavaNotSupportedException : public detail::FixedTextException<46> {
public:
    const char* what() const noexcept override { return "Java not supported."; }
};

} // namespace foundation::tesseldata::tessel
