// Data types of the class system, conversions between them and the type
// repository that names them.
#pragma once

#include "host/kcos/Interface.hpp"

namespace kcos {

// A data type of the class system. "any" takes every value; the numeric,
// logical, char and string types take arrays of their class (numeric types
// convert between each other); a class name takes arrays of that class.
class COSDataType : public COSInterface {
public:
    COSDataType(COSInternedBase name, qxClassID nativeClass, bool scalar)
        : COSInterface(Kind::DataType), m_name(name), m_nativeClass(nativeClass), m_scalar(scalar) {}

    const COSInternedBase& getName() const noexcept { return m_name; }
    COSInternedBase getId() const noexcept { return m_name; }
    bool isAny() const noexcept;
    qxClassID nativeClass() const noexcept { return m_nativeClass; }
    bool isScalar() const noexcept { return m_scalar; }

    // A value of this type made from a native array, or a user error
    // ("TESSEL:kcos:incompatibleType") naming both types.
    OwnedQxArray accept(const qxArray* value) const;
    // The same for a value the caller hands over: a numeric value nothing
    // else holds is converted where it stands when the element size allows
    // (the native form of a call's argument), with no second array.
    OwnedQxArray accept(OwnedQxArray value) const;
    // What a property of this type holds until it is set, a value the type
    // accepts: the empty 0x0 array of its class (shared, never changed), a
    // scalar type's zero, an empty string array; "any" and class types hold
    // the shared empty double.
    OwnedQxArray emptyValue() const;

private:
    COSInternedBase m_name;
    qxClassID m_nativeClass; // qxUNKNOWN_CLASS: any value; qxOPAQUE_CLASS: a class type
    bool m_scalar;
};
using COSDataTypePtr = boost::intrusive_ptr<COSDataType>;

// A conversion between two data types.
class COSConversion {
public:
    COSConversion(COSDataTypePtr from, COSDataTypePtr to) : m_from(std::move(from)), m_to(std::move(to)) {}
    // The value as a native array of the target type (a new share), or null
    // for the value 0.
    qxArray* valueToNative(COSValueHandle value) const;
    // A value of the target type made from a native array.
    COSValueHandle nativeToValue(const qxArray* value) const;

private:
    COSDataTypePtr m_from;
    COSDataTypePtr m_to;
};

class COSTypeRepository {
public:
    static COSTypeRepository& instance();
    // The type of that name: a builtin type or a defined class; null otherwise.
    static COSDataTypePtr getType(const COSInternedBase& name);
    // The conversion between two known types, or null.
    static const COSConversion* getConversion(const COSInternedBase& from, const COSInternedBase& to);
};

namespace internal {
// The name of the type that takes every value.
const COSInternedBase& anyTypeName();
} // namespace internal

} // namespace kcos
