// The data-array exceptions this library raises. Class, code and text cross
// the service unchanged, so each is fixed here once.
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

class UDDNotSupported : public detail::FixedTextException<22> {
public:
    explicit UDDNotSupported(std::string className) : m_className(std::move(className)) {}
    const char* what() const noexcept override { return "Invalid HandleObjectRef - UDD is not supported."; }
    const std::string& className() const noexcept { return m_className; }

private:
    std::string m_className;
};

class EKCOSClassNotHeterogeneous : public detail::FixedTextException<27> {
public:
    const char* what() const noexcept override {
        return "ObjectArray not created. Elements must belong to the same class, or classes that are part of a "
               "heterogeneous hierarchy.";
    }
};

class CouldNotCallConstructorException : public detail::BuiltTextException<33> {
public:
    explicit CouldNotCallConstructorException(const std::string& className)
        : BuiltTextException("Failed to execute class constructor for " + className + ".") {}
};

class EInvalidHetClass : public detail::FixedTextException<35> {
public:
    const char* what() const noexcept override {
        return "ObjectArray not created. Elements must belong to the same class, or to classes that are part of a "
               "heterogeneous hierarchy.";
    }
};

class InvalidHandleObjectRefTypeException : public detail::FixedTextException<36> {
public:
    const char* what() const noexcept override { return "Inconsistent HandleObjectRef - Invalid object type"; }
};

class EInvalidKCOSClassName : public detail::BuiltTextException<37> {
public:
    EInvalidKCOSClassName() : BuiltTextException("Requested class was not found.") {}
    explicit EInvalidKCOSClassName(const std::string& className)
        : BuiltTextException("Class " + className + " not found.") {}
};

class EInfiniteRecursionInSerializationOfClass : public detail::BuiltTextException<38> {
public:
    explicit EInfiniteRecursionInSerializationOfClass(const std::string& className)
        : BuiltTextException("Recursion limit exceeded when serializing instance of class '" + className +
                             "'. This is because the class definition contains an error.") {}
};

class EInvalidKCOSPropInfo : public detail::FixedTextException<39> {
public:
    const char* what() const noexcept override { return "kcos::cosiToProp failed"; }
};

class EInvalidKCOSProperty : public detail::FixedTextException<40> {
public:
    const char* what() const noexcept override { return "Property not found in the object COSInterface"; }
};

class ENullQxArrayFromPropValue : public detail::FixedTextException<40> {
public:
    const char* what() const noexcept override { return "Conversion from KCOS property to qxArray returned nullptr"; }
};

class ECustomSaveReturnedBadQxArray : public detail::FixedTextException<41> {
public:
    const char* what() const noexcept override { return "Failed to convert customSave output to qxArray"; }
};

class EInvalidEnumerationName : public detail::FixedTextException<42> {
public:
    const char* what() const noexcept override { return "Invalid enumeration"; }
};

class EStringIsMissing : public detail::FixedTextException<43> {
public:
    const char* what() const noexcept override { return "Missing string encountered"; }
};

class UnSuppportedOperationException : public detail::BuiltTextException<44> {
public:
    explicit UnSuppportedOperationException(const std::string& operation)
        : BuiltTextException("\"" + operation + "\" not supported in TESSEL implementation") {}
};

class CustomizationUserException : public detail::BuiltTextException<45> {
public:
    CustomizationUserException(std::string identifier, const std::string& message)
        : BuiltTextException(message), m_identifier(std::move(identifier)) {}
    const std::string& identifier() const noexcept { return m_identifier; }

private:
    std::string m_identifier;
};

class JavaNotSupportedException : public detail::FixedTextException<46> {
public:
    const char* what() const noexcept override { return "Java not supported."; }
};

} // namespace foundation::tesseldata::tessel
