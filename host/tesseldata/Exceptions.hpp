// Exceptions of the data-array API: a fixed numeric code and text each.
#pragma once

#include <exception>
#include <string>

namespace foundation::tesseldata {

class Exception : public std::exception {
public:
    ~Exception() override = default;
    const char* what() const noexcept override = 0;
    virtual int exceptionCode() const noexcept = 0;
};

class EArrayIndexOutOfRange : public Exception {
public:
    const char* what() const noexcept override { return "Array index is out of range."; }
    int exceptionCode() const noexcept override { return 1; }
};

class NotEnoughIndicesProvidedException : public Exception {
public:
    const char* what() const noexcept override { return "Not enough indices provided."; }
    int exceptionCode() const noexcept override { return 5; }
};

class UnSuppportedOperationException : public Exception {
public:
    explicit UnSuppportedOperationException(const std::string& operation)
        : m_text("\"" + operation + "\" not supported in TESSEL implementation.") {}
    const char* what() const noexcept override { return m_text.c_str(); }
    int exceptionCode() const noexcept override { return 22; }

private:
    std::string m_text;
};

// A property of that name is already there.
class PropertyExistsException : public Exception {
public:
    explicit PropertyExistsException(const std::string& property)
        : m_text("Property \"" + property + "\" already exists.") {}
    const char* what() const noexcept override { return m_text.c_str(); }
    int exceptionCode() const noexcept override { return 31; }

private:
    std::string m_text;
};

// Two arrays, or an array and an element, of types that do not fit.
class TypeMismatchException : public Exception {
public:
    explicit TypeMismatchException(const std::string& detail) : m_text(detail) {}
    const char* what() const noexcept override { return m_text.c_str(); }
    int exceptionCode() const noexcept override { return 2; }

private:
    std::string m_text;
};

// A property or field that the value does not have.
class InvalidFieldNameException : public Exception {
public:
    explicit InvalidFieldNameException(const std::string& name)
        : m_text("Field or property \"" + name + "\" does not exist.") {}
    const char* what() const noexcept override { return m_text.c_str(); }
    int exceptionCode() const noexcept override { return 9; }

private:
    std::string m_text;
};

} // namespace foundation::tesseldata
