// Native arrays of the host. A qxArray is shared by counted shares; the last
// share destroys it. Storage is column-major.
#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::core::except {
class MessageID;
}
namespace kcos {
class COSInterface;
class COSClass;
} // namespace kcos
namespace Orrery::lxe {
class LxeObject;
}

enum qxClassID : int {
    qxUNKNOWN_CLASS = 0,
    qxCELL_CLASS = 1,
    qxSTRUCT_CLASS = 2,
    qxLOGICAL_CLASS = 3,
    qxCHAR_CLASS = 4,
    qxVOID_CLASS = 5,
    qxDOUBLE_CLASS = 6,
    qxSINGLE_CLASS = 7,
    qxINT8_CLASS = 8,
    qxUINT8_CLASS = 9,
    qxINT16_CLASS = 10,
    qxUINT16_CLASS = 11,
    qxINT32_CLASS = 12,
    qxUINT32_CLASS = 13,
    qxINT64_CLASS = 14,
    qxUINT64_CLASS = 15,
    qxFUNCTION_CLASS = 16,
    qxOPAQUE_CLASS = 17,
    qxOBJECT_CLASS = 18,
};

enum qxComplexity : int { qxREAL = 0, qxCOMPLEX = 1 };

// Two extents inline: nearly every array is a matrix, and the extents sit
// in every array's header.
using qxDims = boost::container::small_vector<std::size_t, 2>;

namespace qx {

// The class name an array carries, in one word: every array has one, and a
// scalar's header is what a property value costs. Builtin arrays name a
// text made once that lives as long as the process. An
// object array of a class refers to the class's own name: the array holds
// that class, which keeps the text alive (a class, once defined, lives as
// long as the process), so making an object array of a long class name
// copies no text. Any other name (opaque arrays) is a copy the array owns.
class ClassName {
public:
    ClassName(std::string own) : m_bits(reinterpret_cast<std::uintptr_t>(new std::string(std::move(own))) | OWNED) {}
    ClassName(const char* own) : ClassName(std::string(own)) {}
    // The name `kept` of the class the array will hold, or a text that lives
    // as long as the process. The text must outlive the array.
    static ClassName ofHeldClass(const std::string& kept) noexcept {
        ClassName name;
        name.m_bits = reinterpret_cast<std::uintptr_t>(&kept);
        return name;
    }

    ClassName(const ClassName& other) : ClassName() {
        if (other.owned())
            *this = ClassName(other.str());
        else
            m_bits = other.m_bits;
    }
    ClassName(ClassName&& other) noexcept : m_bits(std::exchange(other.m_bits, 0)) {}
    ClassName& operator=(ClassName other) noexcept {
        std::swap(m_bits, other.m_bits);
        return *this;
    }
    ~ClassName() {
        if (owned()) delete text();
    }

    const std::string& str() const noexcept { return m_bits ? *text() : emptyText(); }
    const char* c_str() const noexcept { return str().c_str(); }
    bool empty() const noexcept { return str().empty(); }

private:
    // A text's address is at least 2-aligned: the low bit marks an own copy.
    static constexpr std::uintptr_t OWNED = 1;
    ClassName() = default;
    bool owned() const noexcept { return (m_bits & OWNED) != 0; }
    const std::string* text() const noexcept { return reinterpret_cast<const std::string*>(m_bits & ~OWNED); }
    static const std::string& emptyText() noexcept;

    std::uintptr_t m_bits = 0; // a text's address, OWNED when the array owns it
};

} // namespace qx

class qxArray;

// Drops one share; the last share destroys the array.
struct qxDestroy_deleter {
    void operator()(qxArray* a) const noexcept;
};
using OwnedQxArray = std::unique_ptr<qxArray, qxDestroy_deleter>;

// Takes over the caller's share of a raw array.
OwnedQxArray from_tessel(qxArray* a) noexcept;
// A further share of the same array.
OwnedQxArray do_shared_copy(const qxArray* a) noexcept;

// ---- creation ---------------------------------------------------------------
// Dimensions are normalised when an array is made or reshaped: extents of 1
// beyond the second are dropped (3x1x1 is 3x1), a single extent n is n x 1,
// and no extents at all (ndim 0) make a 0x0 array. Bad arguments (a null
// dims pointer with ndim > 0, a class the function does not make, a size that
// overflows) raise a user error "TESSEL:qx:invalidArgument".
qxArray* qxCreateNumericArray(std::size_t ndim, const std::size_t* dims, qxClassID cls,
                              qxComplexity complexity = qxREAL);
qxArray* qxCreateNumericMatrix(std::size_t m, std::size_t n, qxClassID cls, qxComplexity complexity = qxREAL);
qxArray* qxCreateDoubleMatrix(std::size_t m, std::size_t n, qxComplexity complexity = qxREAL);
qxArray* qxCreateDoubleScalar(double value);
qxArray* qxCreateLogicalArray(std::size_t ndim, const std::size_t* dims);
qxArray* qxCreateLogicalScalar(bool value);
qxArray* qxCreateCharArray(std::size_t ndim, const std::size_t* dims);
qxArray* qxCreateString(std::string_view utf8);           // 1-by-n char row
qxArray* qxCreateCharFromUTF16(std::u16string_view text); // 1-by-n char row
qxArray* qxCreateCellArray(std::size_t ndim, const std::size_t* dims);
qxArray* qxCreateStructArray(std::size_t ndim, const std::size_t* dims, const std::vector<std::string>& fieldNames);
OwnedQxArray do_create_struct(const std::vector<std::size_t>& dims, const std::vector<std::string>& fieldNames);
// An array of an opaque host class (legacy handles, Java objects, ...).
qxArray* qxCreateOpaqueArray(std::size_t ndim, const std::size_t* dims, std::string_view className,
                             qxClassID cls = qxOPAQUE_CLASS);
// A copy that the caller may change without touching the original (deep for
// cells and structs). Object arrays copy their element pointers. String
// arrays share the wrapped object until one of them is written: the string
// library's writers copy an object that another array holds before they
// change it, so the copy costs no string.
qxArray* qxDuplicateArray(const qxArray* a);
// Frees the array whatever its shares; owners use qxDestroy_deleter.
void destroyArray(qxArray* a) noexcept;

// ---- queries ----------------------------------------------------------------
// Every query and setter raises a user error "TESSEL:qx:invalidArgument" for
// a null array, and for an array whose kind the function does not handle.
// qxSetDimensions resizes the storage to the new element count (new elements
// are zero or empty); string arrays are reshaped by the string library only.
qxClassID qxGetClassID(const qxArray* a);
const char* qxGetClassName(const qxArray* a);
bool qxIsA(const qxArray* a, const char* className);
bool qxIsEmpty(const qxArray* a);
bool qxIsNumeric(const qxArray* a);
bool qxIsComplex(const qxArray* a);
std::size_t qxGetNumberOfElements(const qxArray* a);
std::size_t qxGetNumberOfDimensions(const qxArray* a);
const std::size_t* qxGetDimensions(const qxArray* a);
std::size_t qxGetElementSize(const qxArray* a);
void qxSetDimensions(qxArray* a, const std::size_t* dims, std::size_t ndim);
std::int64_t qxGetShareCount(const qxArray* a);

// Element storage of numeric, logical (bool) and char (char16_t) arrays, and
// of opaque arrays (std::string, one blob per element).
// Complex arrays keep all real parts first, then all imaginary parts.
void* qxGetData(const qxArray* a);
// The imaginary parts of a complex numeric array; null for a real one.
void* qxGetImagData(const qxArray* a);
double* qxGetPr(const qxArray* a);
double qxGetScalar(const qxArray* a);
std::string qxArrayToString(const qxArray* a); // char array to UTF-8

// ---- cells and structs ----------------------------------------------------------
// Field and cell setters take over the caller's share of the value, also when
// they fail; a null value empties the slot. Getters return a borrowed
// pointer; an empty slot reads as a shared, immortal 0x0 double that must
// not be changed. Indexes are linear; an index beyond the element count
// raises "TESSEL:qx:invalidArgument", an unknown field "TESSEL:qx:fieldNotFound".
// Field names returned by qxGetFieldNameByNumber stay valid until the field
// list changes.
int qxGetNumberOfFields(const qxArray* a);
const char* qxGetFieldNameByNumber(const qxArray* a, int n);
int qxGetFieldNumber(const qxArray* a, const char* name);
int qxAddField(qxArray* a, const char* name);
qxArray* qxGetField(const qxArray* a, std::size_t index, const char* field);
void qxSetField(qxArray* a, std::size_t index, const char* field, qxArray* value);
qxArray* qxGetCell(const qxArray* a, std::size_t index);
void qxSetCell(qxArray* a, std::size_t index, qxArray* value);

// ---- function handles -------------------------------------------------------
qxArray* qxCreateFunctionHandle(std::string_view functionName);
std::uint64_t qxGetFunctionHandle(const qxArray* a); // identity of the handle
std::string qxGetFunctionHandleName(const qxArray* a);
qxArray* qxFunctionHandleToSavedStruct(const qxArray* a);
qxArray* qxSavedStructToFunctionHandle(const qxArray* savedStruct);

// ---- bytes ------------------------------------------------------------------
// The array's bytes as a 1-by-n uint8 array, and back. Numeric, cell, struct,
// opaque and function-handle arrays serialize (nested ones too); object and
// string arrays raise "TESSEL:qx:notSerializable". Malformed bytes raise
// "TESSEL:qx:invalidArgument". A restored function handle is a new handle
// (its qxGetFunctionHandle identity differs from the original's).
qxArray* qxSerialize(const qxArray* a);
qxArray* qxDeserialize(const void* bytes, std::size_t size);

// ---- warnings ---------------------------------------------------------------
// Issues a host warning. Warnings are kept, in order, for whoever wants to
// read them (tests, the command window).
void qxWarningMsgId(const foundation::core::except::MessageID& id);
namespace qx {
std::vector<foundation::core::except::MessageID> recordedWarnings();
void clearRecordedWarnings();

// While one lives, warnings issued on its thread are dropped; they may nest.
// A caller that asked for a quiet conversion (a server factory that
// suppresses deserialization warnings) gets one without silencing others.
class WarningSuppression {
public:
    WarningSuppression() noexcept;
    ~WarningSuppression();
    WarningSuppression(const WarningSuppression&) = delete;
    WarningSuppression& operator=(const WarningSuppression&) = delete;
};
} // namespace qx

// The storage layouts a native array can have.
enum class qxStorage : std::uint8_t { Numeric, Cell, Struct, Objects, Strings, Opaque, FunctionHandle };

// Internals that other host components (class system, string library) build on.
namespace qx::detail {

qxStorage storageOf(const qxArray* a) noexcept;

// What a copy of a numeric, logical or char array needs, in one call: its
// extents and (real) elements. Invalid argument for another kind of array.
struct NumericView {
    const std::size_t* dims;
    std::size_t ndim;
    const void* data;
};
NumericView numericView(const qxArray* a);

// A share of the empty 0x0 double that empty cell and field slots read as:
// never freed, refused by every setter, safe to hand to any thread. For
// values that are usually replaced soon, such as property defaults.
OwnedQxArray sharedEmptyDoubleArray() noexcept;
// The same for the other classes of builtin arrays: a share of an immortal
// 0x0 array of class `cls` (a struct without fields), refused by every
// setter; null for a class that has no such array (objects, strings,
// function handles, opaque arrays).
OwnedQxArray sharedEmptyArray(qxClassID cls);
// The elements of `a`, relabelled as class `to`, for the caller to rewrite
// in place; null (and `a` unchanged) unless `a` is a real numeric or
// logical array that nothing else holds and `to` is a numeric or logical
// class of the same element size. The caller must rewrite every element
// before the array is seen again: for a value made for one use (a call's
// argument), a conversion without a second array.
void* retypeNumericInPlace(qxArray* a, qxClassID to) noexcept;
// Makes `a` one of those process-wide arrays: never freed, refused by every
// setter, and counted as held by others, so writers that copy what others
// hold copy it. Returns `a`.
qxArray* pinForever(qxArray* a) noexcept;

// Elements of a class-system object array; one counted object per element
// (null for an empty element).
boost::intrusive_ptr<kcos::COSInterface>* objectElements(const qxArray* a);
const boost::intrusive_ptr<kcos::COSInterface>& objectClass(const qxArray* a);
// `className` names `cls` (its own name, without a copy:
// ClassName::ofHeldClass); an array of no class has the empty name.
void setObjectClass(qxArray* a, boost::intrusive_ptr<kcos::COSInterface> cls, ClassName className);
qxArray* createObjectArray(std::size_t ndim, const std::size_t* dims, boost::intrusive_ptr<kcos::COSInterface> cls,
                           ClassName className);

// Native string arrays wrap a counted string-array object. They have class
// name "string" and class ID qxUNKNOWN_CLASS (the enum has no string class).
Orrery::lxe::LxeObject* stringObject(const qxArray* a);
qxArray* wrapStringObject(boost::intrusive_ptr<Orrery::lxe::LxeObject> object);
// Puts another object in place of the one the string array wraps: how a
// writer gives an array its own copy of an object other arrays still hold.
// Only for an array its caller holds alone (one share), "TESSEL:qx:invalidArgument"
// otherwise, since every other owner of the array would see the change.
void replaceStringObject(qxArray* a, boost::intrusive_ptr<Orrery::lxe::LxeObject> object);

// Opaque arrays (legacy handles, Java and old-style objects) carry one byte
// blob per element; what the bytes mean belongs to whoever made the array.
std::vector<std::string>& opaqueElements(qxArray* a);
const std::vector<std::string>& opaqueElements(const qxArray* a);

// How native arrays ask the class system whether a class is, or derives
// from, a named class; the class system installs it when it starts.
using ClassIsAQuery = bool (*)(const kcos::COSInterface* cls, const char* className);
void setClassIsAQuery(ClassIsAQuery query) noexcept;

// The shape of a wrapped string-array object. The string library installs
// the query; until it does, a string array reports the dimensions of its
// native array (1x1 from wrapStringObject).
struct StringShape {
    std::size_t ndims;
    const std::size_t* dims;
    std::size_t numel;
};
using StringShapeQuery = StringShape (*)(const Orrery::lxe::LxeObject* object);
void setStringShapeQuery(StringShapeQuery query) noexcept;

} // namespace qx::detail
