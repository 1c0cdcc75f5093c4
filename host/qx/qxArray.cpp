// Storage, creation, queries and element access of native arrays.
#include "host/qx/qxArray.hpp"
#include "host/qx/qxStorage.hpp"
#include "host/qx/NestedRelease.hpp"

#include "host/except/Exception.hpp"
#include "host/i18n/i18n.hpp"
#include "host/kcos/COS.hpp" // inline counting of class-system objects only
#include "host/strings/LxeObject.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <variant>

using foundation::core::except::MessageID;
using foundation::core::except::UserException;

using namespace qx::storage;

namespace qx::storage {

// Always throws a UserException under the "TESSEL:qx" / "invalidArgument" message with the text as
// its argument, so every check in this file reports one kind of error; code after a call to it is
// never reached.
void invalidArgument(std::string what) {
    throw UserException(MessageID("TESSEL:qx", "invalidArgument", {std::move(what)}));
}

// Turns a null array into an invalid-argument error instead of a crash; each public query goes
// through it before touching the array.
const qxArray& checked(const qxArray* a) {
    if (a == nullptr) invalidArgument("null array");
    return *a;
}

// Keeps at least two extents and drops trailing 1s past the second: {3,4,1,1} becomes {3,4},
// {2,1,3,1} becomes {2,1,3}, {5} becomes {5,1}, and no extents at all become {0,0}.
qxDims normaliseDims(Extents e) {
    if (e.ndim > 0 && e.dims == nullptr) invalidArgument("null dimensions");
    if (e.ndim == 0) return qxDims{0, 0};
    std::size_t n = e.ndim;
    while (n > 2 && e.dims[n - 1] == 1) --n;
    qxDims out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(e.dims[i]);
    // A single extent reads as a column: {5} becomes 5-by-1.
    if (out.size() < 2) out.push_back(1);
    return out;
}

// The product of the raw extents, each step checked for overflow: {3,4,2} gives 24, any zero
// extent gives 0, and no extents give 0. Trailing 1s dropped by normaliseDims do not change the
// product, so both agree.
std::size_t elementCount(Extents e) {
    if (e.ndim > 0 && e.dims == nullptr) invalidArgument("null dimensions");
    if (e.ndim == 0) return 0;
    std::size_t n = 1;
    for (std::size_t i = 0; i < e.ndim; ++i) n = checkedMultiply(n, e.dims[i], "array dimensions are too large");
    return n;
}

} // namespace qx::storage

namespace {

// The names of the builtin classes and of string arrays, made once and
// never freed, so that making an array copies no text and an array
// destroyed late in the process's exit still names a live text.
const std::string& stringArrayName() {
    static const std::string* const name = new std::string("string");
    return *name;
}

// Fills a table indexed by class ID once, from builtinClassName; IDs without a name keep an empty
// text, and any ID outside 0..qxFUNCTION_CLASS gets the entry of qxUNKNOWN_CLASS.
qx::ClassName builtinName(qxClassID cls) {
    static const std::string* const names = [] {
        auto* table = new std::string[qxFUNCTION_CLASS + 1];
        for (int id = 0; id <= qxFUNCTION_CLASS; ++id)
            if (const char* name = builtinClassName(static_cast<qxClassID>(id))) table[id] = name;
        return table;
    }();
    return qx::ClassName::ofHeldClass(cls >= 0 && cls <= qxFUNCTION_CLASS ? names[cls] : names[qxUNKNOWN_CLASS]);
}

// Hooks installed through setClassIsAQuery and setStringShapeQuery; each stays null until
// installed. While null, object arrays answer qxIsA with false and string arrays report the
// extents stored in the array.
std::atomic<qx::detail::ClassIsAQuery> g_classIsA{nullptr};
std::atomic<qx::detail::StringShapeQuery> g_stringShape{nullptr};

// What an empty cell or field slot reads as. Never freed and never changed,
// so it can be handed out to any thread.
qxArray* sharedEmptyDouble() {
    // A 0-element double array pinned by pinForever, so its share count is never touched and
    // checkedMutable refuses every change to it.
    static qxArray* const empty = [] {
        return qx::detail::pinForever(new qxArray(qxDOUBLE_CLASS, builtinName(qxDOUBLE_CLASS),
                                                  Extents{2, EMPTY_EXTENTS}, storageTag<qxStorage::Numeric>, 0));
    }();
    return empty;
}

// Every operation that changes an array goes through this; pinned arrays are read by every thread,
// so changing one is refused.
qxArray& checkedMutable(qxArray* a) {
    if (a == nullptr) invalidArgument("null array");
    if (a->immortal) invalidArgument("the shared empty array cannot be changed");
    return *a;
}

// get<S> yields null when the array holds another storage kind; the const_cast lets one helper
// serve const and mutable callers. The error names both the expected kind and the actual class
// name.
template <qxStorage S>
auto& storageOrThrow(const qxArray& a, const char* expected) {
    auto* s = const_cast<qxArray&>(a).get<S>();
    if (s == nullptr)
        invalidArgument(std::string("expected ") + expected + ", got an array of class '" + a.className.str() + "'");
    return *s;
}

// A string array's shape lives in its string object: with the shape hook installed and an object
// present, the hook's count is used; otherwise the stored numel is.
std::size_t arrayNumel(const qxArray& a) {
    if (const auto* s = a.get<qxStorage::Strings>()) {
        if (auto query = g_stringShape.load(std::memory_order_acquire); query && s->object)
            return query(s->object.get()).numel;
    }
    return a.numel;
}

// Zero-based linear index against the stored numel: index 3 of a 3-element array is rejected.
void checkIndex(const qxArray& a, std::size_t index) {
    if (index >= a.numel)
        invalidArgument("index " + std::to_string(index) + " is out of range for an array of " +
                        std::to_string(a.numel) + " elements");
}

// Exact-name linear search; a null name is an invalid argument, while a name that is not found
// raises the separate "fieldNotFound" message.
StructField& findField(StructData& s, const char* field) {
    if (field == nullptr) invalidArgument("null field name");
    for (auto& f : s.fields)
        if (f.name == field) return f;
    throw UserException(MessageID("TESSEL:qx", "fieldNotFound", {std::string(field)}));
}

void checkFieldName(const char* name) {
    if (name == nullptr || *name == '\0') invalidArgument("empty field name");
}

// Empty text gives a 0-by-0 char array, other text a 1-by-n row; the UTF-16 units are copied as
// they are, two bytes each, so "abc" fills a 1-by-3 array with 6 bytes.
qxArray* charRow(std::u16string_view text) {
    const std::size_t dims[2] = {text.empty() ? 0u : 1u, text.size()};
    qxArray* a = qxCreateCharArray(2, dims);
    if (!text.empty()) std::memcpy(qxGetData(a), text.data(), text.size() * sizeof(char16_t));
    return a;
}

OwnedQxArray duplicate(const qxArray& a, int depth);

// An empty slot stays empty in the copy (getters read it as the shared empty double); a filled one
// is copied one level deeper, so MAX_NESTING bounds the recursion.
OwnedQxArray duplicateSlot(const OwnedQxArray& slot, int depth) {
    return slot ? duplicate(*slot, depth + 1) : OwnedQxArray();
}

// Numeric, cell and struct contents are copied deeply; object arrays copy the vector of object
// handles, so copy and source refer to the same objects; string arrays wrap the same string
// object; opaque arrays copy their blobs; a function handle becomes a new handle of the same name.
OwnedQxArray duplicate(const qxArray& a, int depth) {
    if (depth > MAX_NESTING) invalidArgument("arrays are nested too deeply to copy");
    switch (a.storage()) {
    case qxStorage::Numeric: {
        // Same class, extents and complexity as the source, so the new buffer has exactly
        // from.bytes bytes and one copy takes both real and imaginary halves.
        OwnedQxArray copy(newNumeric(a.classId, Extents{a.dims.size(), a.dims.data()}, a.complex));
        const auto& from = *a.get<qxStorage::Numeric>();
        if (from.bytes) std::memcpy(copy->get<qxStorage::Numeric>()->data(), from.data(), from.bytes);
        return copy;
    }
    case qxStorage::Cell: {
        OwnedQxArray copy(qxCreateCellArray(a.dims.size(), a.dims.data()));
        const auto& from = a.get<qxStorage::Cell>()->elements;
        auto& to = copy->get<qxStorage::Cell>()->elements;
        // Both cell arrays were sized from the same extents, so the indices line up.
        for (std::size_t i = 0; i < from.size(); ++i) fillSlot(to[i], duplicateSlot(from[i], depth));
        return copy;
    }
    case qxStorage::Struct: {
        // Fields are appended directly rather than through qxAddField; the source's names are
        // taken as they stand.
        OwnedQxArray copy(qxCreateStructArray(a.dims.size(), a.dims.data(), {}));
        auto& to = copy->get<qxStorage::Struct>()->fields;
        for (const auto& field : a.get<qxStorage::Struct>()->fields) {
            StructField f{field.name, {}};
            f.values.reserve(field.values.size());
            for (const auto& v : field.values) fillSlot(f.values.emplace_back(), duplicateSlot(v, depth));
            to.push_back(std::move(f));
        }
        return copy;
    }
    case qxStorage::Objects: {
        const auto& from = *a.get<qxStorage::Objects>();
        // createObjectArray always sets the class ID to qxOPAQUE_CLASS, so the next-but-one line
        // puts back the source's ID.
        OwnedQxArray copy(qx::detail::createObjectArray(a.dims.size(), a.dims.data(), from.cls, a.className));
        copy->get<qxStorage::Objects>()->elements = from.elements;
        copy->classId = a.classId;
        return copy;
    }
    case qxStorage::Strings: {
        // wrapStringObject records 1-by-1 extents; the source's stored extents and count are
        // copied over them.
        OwnedQxArray copy(qx::detail::wrapStringObject(a.get<qxStorage::Strings>()->object));
        copy->dims = a.dims;
        copy->numel = a.numel;
        return copy;
    }
    case qxStorage::Opaque: {
        OwnedQxArray copy(qxCreateOpaqueArray(a.dims.size(), a.dims.data(), a.className.str(), a.classId));
        copy->get<qxStorage::Opaque>()->elements = a.get<qxStorage::Opaque>()->elements;
        return copy;
    }
    case qxStorage::FunctionHandle:
        return OwnedQxArray(qxCreateFunctionHandle(a.get<qxStorage::FunctionHandle>()->name));
    }
    // Reached only for a storage value outside the switch; invalidArgument throws, so the function
    // never runs off its end.
    invalidArgument("unknown array storage");
}

// Whether putting value into container would make the container hold
// itself: true when container is reachable from value through cells and
// structs. Walked with a work list, so a deep value costs no stack; each
// shared sub-array is looked at once.
bool wouldCloseCycle(const qxArray& container, const qxArray* value) {
    // A clear contained flag on the container ends the check at once with false; the walk below
    // runs only when it is set. Callers test value == container themselves beforehand.
    if (value == nullptr || !container.contained.load(std::memory_order_relaxed)) return false;
    std::vector<const qxArray*> work{value};
    std::unordered_set<const qxArray*> seen{value};
    auto visit = [&](const OwnedQxArray& slot) {
        const qxArray* child = slot.get();
        if (child == nullptr) return false;
        if (child == &container) return true;
        const qxStorage kind = child->storage();
        // Only cells and structs hold array slots walked here, so only they are queued; the seen
        // set makes a sub-array shared by several slots cost one visit.
        if ((kind == qxStorage::Cell || kind == qxStorage::Struct) && seen.insert(child).second) work.push_back(child);
        return false;
    };
    while (!work.empty()) {
        const qxArray* next = work.back();
        work.pop_back();
        if (const auto* cells = next->get<qxStorage::Cell>()) {
            for (const auto& slot : cells->elements)
                if (visit(slot)) return true;
        } else if (const auto* fields = next->get<qxStorage::Struct>()) {
            for (const auto& f : fields->fields)
                for (const auto& slot : f.values)
                    if (visit(slot)) return true;
        }
    }
    return false;
}

// One warning list for the whole process, guarded by this mutex; recordedWarnings hands out a
// copy.
std::mutex g_warningMutex;
std::vector<MessageID> g_warnings;

} // namespace

// Bytes are numel times element size, doubled for complex, each product checked: a complex 3-by-4
// double is 12 × 8 = 96, then 192 bytes, with the imaginary half starting at byte 96. The class is
// not checked here; qxCreateNumericArray does that before calling.
qxArray* qx::storage::newNumeric(qxClassID cls, Extents dims, bool complex) {
    const std::size_t elementSize = numericElementSize(cls);
    const std::size_t numel = elementCount(dims);
    std::size_t bytes = checkedMultiply(numel, elementSize, "array is too large");
    if (complex) bytes = checkedMultiply(bytes, 2, "array is too large");
    auto* a = new qxArray(cls, builtinName(cls), dims, storageTag<qxStorage::Numeric>, bytes);
    a->complex = complex;
    return a;
}

// ---- ownership ----------------------------------------------------------------

// The shared empty array is never freed, so its count is left alone: every
// property of every new object holds it until loaded, and writing one count
// from every thread would make its cache line bounce between them.
void qxDestroy_deleter::operator()(qxArray* a) const noexcept {
    // acq_rel makes every write made through other shares visible to the one thread that sees the
    // count drop from 1 to 0 and destroys the array.
    if (a && !a->immortal && a->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) destroyArray(a);
}

// Adopts the caller's existing share without adding one.
OwnedQxArray from_tessel(qxArray* a) noexcept { return OwnedQxArray(a); }

// Adds a share for the new handle; relaxed suffices because the caller already holds one, so the
// count cannot reach zero meanwhile. Null gives an empty handle and pinned arrays are left
// uncounted.
OwnedQxArray do_shared_copy(const qxArray* a) noexcept {
    if (a == nullptr) return OwnedQxArray();
    if (!a->immortal) a->shares.fetch_add(1, std::memory_order_relaxed);
    return OwnedQxArray(const_cast<qxArray*>(a));
}

void destroyArray(qxArray* a) noexcept {
    // Cells, structs and object arrays release what they hold when they go;
    // the release queue keeps a deep chain of them off the stack.
    if (a && !a->immortal) qx::release::destroy(a, [](void* p) { delete static_cast<qxArray*>(p); });
}

// ---- creation -----------------------------------------------------------------

qxArray* qxCreateNumericArray(std::size_t ndim, const std::size_t* dims, qxClassID cls, qxComplexity complexity) {
    // An element size of 0 marks a class that is not numeric, logical or char, which is how
    // non-numeric IDs are rejected.
    if (numericElementSize(cls) == 0)
        invalidArgument("class ID " + std::to_string(static_cast<int>(cls)) + " is not a numeric class");
    if (complexity != qxREAL && complexity != qxCOMPLEX) invalidArgument("unknown complexity");
    if (complexity == qxCOMPLEX && (cls == qxLOGICAL_CLASS || cls == qxCHAR_CLASS))
        invalidArgument("logical and char arrays cannot be complex");
    return newNumeric(cls, Extents{ndim, dims}, complexity == qxCOMPLEX);
}

qxArray* qxCreateNumericMatrix(std::size_t m, std::size_t n, qxClassID cls, qxComplexity complexity) {
    const std::size_t dims[2] = {m, n};
    return qxCreateNumericArray(2, dims, cls, complexity);
}

qxArray* qxCreateDoubleMatrix(std::size_t m, std::size_t n, qxComplexity complexity) {
    return qxCreateNumericMatrix(m, n, qxDOUBLE_CLASS, complexity);
}

// Writes the value's 8 bytes into a fresh real 1-by-1 double.
qxArray* qxCreateDoubleScalar(double value) {
    qxArray* a = newNumeric(qxDOUBLE_CLASS, Extents{2, SCALAR_EXTENTS}, false);
    std::memcpy(a->get<qxStorage::Numeric>()->data(), &value, sizeof value);
    return a;
}

qxArray* qxCreateLogicalArray(std::size_t ndim, const std::size_t* dims) {
    return qxCreateNumericArray(ndim, dims, qxLOGICAL_CLASS);
}

qxArray* qxCreateLogicalScalar(bool value) {
    qxArray* a = newNumeric(qxLOGICAL_CLASS, Extents{2, SCALAR_EXTENTS}, false);
    std::memcpy(a->get<qxStorage::Numeric>()->data(), &value, sizeof value);
    return a;
}

qxArray* qxCreateCharArray(std::size_t ndim, const std::size_t* dims) {
    return qxCreateNumericArray(ndim, dims, qxCHAR_CLASS);
}

// The UTF-8 text is converted to UTF-16 before charRow, so its length in elements counts UTF-16
// units, not bytes; empty text gives a 0-by-0 array.
qxArray* qxCreateString(std::string_view utf8) { return charRow(i18n::to_ustring(utf8)); }

qxArray* qxCreateCharFromUTF16(std::u16string_view text) { return charRow(text); }

// The guard frees the array if sizing the slots throws; release() then hands the caller the only
// share. Slots start empty and read as the shared empty double.
qxArray* qxCreateCellArray(std::size_t ndim, const std::size_t* dims) {
    auto* a = new qxArray(qxCELL_CLASS, builtinName(qxCELL_CLASS), Extents{ndim, dims}, storageTag<qxStorage::Cell>);
    OwnedQxArray guard(a);
    a->get<qxStorage::Cell>()->elements.resize(a->numel);
    return guard.release();
}

// qxAddField returns the existing index for a repeated name instead of adding, so a count below
// the number of names means duplicates: {"a","b","a"} gives 2 fields for 3 names, the error is
// raised and the guard frees the array. Null or empty names throw from checkFieldName.
qxArray* qxCreateStructArray(std::size_t ndim, const std::size_t* dims, const std::vector<std::string>& fieldNames) {
    auto* a =
        new qxArray(qxSTRUCT_CLASS, builtinName(qxSTRUCT_CLASS), Extents{ndim, dims}, storageTag<qxStorage::Struct>);
    OwnedQxArray guard(a);
    for (const auto& name : fieldNames) qxAddField(a, name.c_str());
    if (a->get<qxStorage::Struct>()->fields.size() != fieldNames.size()) invalidArgument("duplicate field names");
    return guard.release();
}

OwnedQxArray do_create_struct(const std::vector<std::size_t>& dims, const std::vector<std::string>& fieldNames) {
    return OwnedQxArray(qxCreateStructArray(dims.size(), dims.data(), fieldNames));
}

// Only the two opaque class IDs and a non-empty class name are accepted; each element is a
// std::string blob, starting empty.
qxArray* qxCreateOpaqueArray(std::size_t ndim, const std::size_t* dims, std::string_view className, qxClassID cls) {
    if (cls != qxOPAQUE_CLASS && cls != qxOBJECT_CLASS)
        invalidArgument("opaque arrays are of class ID qxOPAQUE_CLASS or qxOBJECT_CLASS");
    if (className.empty()) invalidArgument("opaque array without a class name");
    auto* a = new qxArray(cls, std::string(className), Extents{ndim, dims}, storageTag<qxStorage::Opaque>);
    OwnedQxArray guard(a);
    a->get<qxStorage::Opaque>()->elements.resize(a->numel);
    return guard.release();
}

// A copy at depth 0; the caller owns the result's only share.
qxArray* qxDuplicateArray(const qxArray* a) { return duplicate(checked(a), 0).release(); }

// ---- queries ------------------------------------------------------------------

qxClassID qxGetClassID(const qxArray* a) { return checked(a).classId; }

const char* qxGetClassName(const qxArray* a) { return checked(a).className.c_str(); }

// Matches the exact class name first, then class groups: a single array answers true to "float",
// an int8 array to "integer"; object arrays ask the installed hook (false without a hook or a
// class), and opaque arrays match "handle" only for class "handle.handle".
bool qxIsA(const qxArray* a, const char* className) {
    const qxArray& arr = checked(a);
    if (className == nullptr) invalidArgument("null class name");
    const std::string_view name(className);
    if (arr.className.str() == name) return true;
    switch (arr.storage()) {
    case qxStorage::Numeric:
        if (name == "numeric") return isNumericClass(arr.classId);
        if (name == "float") return arr.classId == qxDOUBLE_CLASS || arr.classId == qxSINGLE_CLASS;
        if (name == "integer") return isIntegerClass(arr.classId);
        return false;
    case qxStorage::Objects: {
        const auto& cls = arr.get<qxStorage::Objects>()->cls;
        const auto query = g_classIsA.load(std::memory_order_acquire);
        return query && cls && query(cls.get(), className);
    }
    case qxStorage::Opaque: return name == "handle" && arr.className.str() == "handle.handle";
    default: return false;
    }
}

// Goes through arrayNumel, so a string array is empty when its string object says so.
bool qxIsEmpty(const qxArray* a) { return arrayNumel(checked(a)) == 0; }

// Requires both a numeric class ID and numeric storage; checked() has already rejected null before
// a is dereferenced.
bool qxIsNumeric(const qxArray* a) { return isNumericClass(checked(a).classId) && a->storage() == qxStorage::Numeric; }

bool qxIsComplex(const qxArray* a) { return checked(a).complex; }

std::size_t qxGetNumberOfElements(const qxArray* a) { return arrayNumel(checked(a)); }

// String arrays answer from the shape hook; other arrays from their stored extents, which always
// number at least two.
std::size_t qxGetNumberOfDimensions(const qxArray* a) {
    const qxArray& arr = checked(a);
    if (const auto* s = arr.get<qxStorage::Strings>()) {
        if (auto query = g_stringShape.load(std::memory_order_acquire); query && s->object)
            return query(s->object.get()).ndims;
    }
    return arr.dims.size();
}

// For other arrays the pointer is into the array's own extents, which qxSetDimensions replaces.
const std::size_t* qxGetDimensions(const qxArray* a) {
    const qxArray& arr = checked(a);
    if (const auto* s = arr.get<qxStorage::Strings>()) {
        if (auto query = g_stringShape.load(std::memory_order_acquire); query && s->object)
            return query(s->object.get()).dims;
    }
    return arr.dims.data();
}

// Cells and structs report a pointer size; every kind other than numeric, cell and struct reports
// 0.
std::size_t qxGetElementSize(const qxArray* a) {
    const qxArray& arr = checked(a);
    switch (arr.storage()) {
    case qxStorage::Numeric: return numericElementSize(arr.classId);
    case qxStorage::Cell:
    case qxStorage::Struct: return sizeof(qxArray*);
    default: return 0;
    }
}

// New extents are normalised, while the count comes from the raw ones. Numeric data is resized
// only when the count changes, from old to new real-part bytes: a 2-by-3 double made 3-by-2 keeps
// its 48 bytes, made 4-by-2 grows to 64. Extents and count are assigned last, so the rejected
// cases leave the array as it was.
void qxSetDimensions(qxArray* a, const std::size_t* dims, std::size_t ndim) {
    qxArray& arr = checkedMutable(a);
    qxDims newDims = normaliseDims(Extents{ndim, dims});
    const std::size_t newNumel = elementCount(Extents{ndim, dims});

    switch (arr.storage()) {
    case qxStorage::Numeric: {
        const std::size_t elementSize = numericElementSize(arr.classId);
        const std::size_t newReal = checkedMultiply(newNumel, elementSize, "array is too large");
        if (newNumel != arr.numel) arr.get<qxStorage::Numeric>()->resize(arr.numel * elementSize, newReal, arr.complex);
        break;
    }
    case qxStorage::Cell: arr.get<qxStorage::Cell>()->elements.resize(newNumel); break;
    case qxStorage::Struct:
        for (auto& f : arr.get<qxStorage::Struct>()->fields) f.values.resize(newNumel);
        break;
    case qxStorage::Objects: arr.get<qxStorage::Objects>()->elements.resize(newNumel); break;
    case qxStorage::Opaque: arr.get<qxStorage::Opaque>()->elements.resize(newNumel); break;
    case qxStorage::Strings: invalidArgument("string arrays are reshaped through the string library");
    case qxStorage::FunctionHandle:
        if (newNumel != 1) invalidArgument("a function handle array is 1x1");
        break;
    }
    arr.dims = std::move(newDims);
    arr.numel = newNumel;
}

// Relaxed read of the count; a pinned array reports its large fixed value.
std::int64_t qxGetShareCount(const qxArray* a) { return checked(a).shares.load(std::memory_order_relaxed); }

void* qxGetData(const qxArray* a) {
    // Opaque arrays: their elements (std::string blobs), whose address is
    // the identity of a Java or old-style object array.
    if (checked(a).storage() == qxStorage::Opaque) return qx::detail::opaqueElements(const_cast<qxArray*>(a)).data();
    return storageOrThrow<qxStorage::Numeric>(checked(a), "a numeric, logical or char array").data();
}

// The imaginary half is the second half of the buffer; a real array gives null.
void* qxGetImagData(const qxArray* a) {
    auto& n = storageOrThrow<qxStorage::Numeric>(checked(a), "a numeric array");
    return a->complex ? n.data() + n.bytes / 2 : nullptr;
}

// Only double arrays are accepted, so the pointer can be read as doubles.
double* qxGetPr(const qxArray* a) {
    if (checked(a).classId != qxDOUBLE_CLASS)
        invalidArgument("expected a double array, got '" + a->className.str() + "'");
    return reinterpret_cast<double*>(qxGetData(a));
}

// The first element is copied out with memcpy, which needs no alignment, and converted to double;
// int64 and uint64 values past 2^53 lose precision, and char gives its UTF-16 unit.
double qxGetScalar(const qxArray* a) {
    const auto& n = storageOrThrow<qxStorage::Numeric>(checked(a), "a numeric, logical or char array");
    if (a->numel == 0) invalidArgument("an empty array has no scalar value");
    const std::byte* p = n.data();
    auto first = [p]<typename T>(T) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    switch (a->classId) {
    case qxDOUBLE_CLASS: return first(double{});
    case qxSINGLE_CLASS: return first(float{});
    case qxINT8_CLASS: return first(std::int8_t{});
    case qxUINT8_CLASS: return first(std::uint8_t{});
    case qxINT16_CLASS: return first(std::int16_t{});
    case qxUINT16_CLASS: return first(std::uint16_t{});
    case qxINT32_CLASS: return first(std::int32_t{});
    case qxUINT32_CLASS: return first(std::uint32_t{});
    case qxINT64_CLASS: return first(std::int64_t{});
    case qxUINT64_CLASS: return first(std::uint64_t{});
    case qxLOGICAL_CLASS: return first(bool{});
    case qxCHAR_CLASS: return first(char16_t{});
    default: invalidArgument("not a numeric array");
    }
}

// Reads numel UTF-16 units and converts them to UTF-8.
std::string qxArrayToString(const qxArray* a) {
    if (checked(a).classId != qxCHAR_CLASS) invalidArgument("expected a char array, got '" + a->className.str() + "'");
    const auto* chars = reinterpret_cast<const char16_t*>(a->get<qxStorage::Numeric>()->data());
    return i18n::to_string(std::u16string_view(chars, a->numel));
}

// ---- cells and structs --------------------------------------------------------------

int qxGetNumberOfFields(const qxArray* a) {
    return static_cast<int>(storageOrThrow<qxStorage::Struct>(checked(a), "a struct array").fields.size());
}

// Field numbers run from 0 to the field count minus one.
const char* qxGetFieldNameByNumber(const qxArray* a, int n) {
    const auto& fields = storageOrThrow<qxStorage::Struct>(checked(a), "a struct array").fields;
    if (n < 0 || static_cast<std::size_t>(n) >= fields.size())
        invalidArgument("field number " + std::to_string(n) + " is out of range");
    return fields[static_cast<std::size_t>(n)].name.c_str();
}

// Returns -1 when no field has the name.
int qxGetFieldNumber(const qxArray* a, const char* name) {
    const auto& fields = storageOrThrow<qxStorage::Struct>(checked(a), "a struct array").fields;
    if (name == nullptr) invalidArgument("null field name");
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return static_cast<int>(i);
    return -1;
}

// The pinned-array check comes first; an existing name returns its index and changes nothing, a
// new field gets one empty slot per element.
int qxAddField(qxArray* a, const char* name) {
    auto& fields = storageOrThrow<qxStorage::Struct>(checkedMutable(a), "a struct array").fields;
    checkFieldName(name);
    if (int existing = qxGetFieldNumber(a, name); existing >= 0) return existing;
    StructField f{name, {}};
    f.values.resize(a->numel);
    fields.push_back(std::move(f));
    return static_cast<int>(fields.size() - 1);
}

// The returned pointer is borrowed: no share is added, and an empty slot yields the shared empty
// double.
qxArray* qxGetField(const qxArray* a, std::size_t index, const char* field) {
    auto& s = storageOrThrow<qxStorage::Struct>(checked(a), "a struct array");
    checkIndex(*a, index);
    const auto& slot = findField(s, field).values[index];
    return slot ? slot.get() : sharedEmptyDouble();
}

// The value's share is adopted first, so every error below releases it rather than leaving it with
// the caller; on success the share passes to the slot through fillSlot.
void qxSetField(qxArray* a, std::size_t index, const char* field, qxArray* value) {
    OwnedQxArray owned(value);
    auto& s = storageOrThrow<qxStorage::Struct>(checkedMutable(a), "a struct array");
    checkIndex(*a, index);
    auto& slot = findField(s, field).values[index];
    if (value == a) invalidArgument("a struct cannot contain itself");
    if (wouldCloseCycle(*a, value)) invalidArgument("a struct cannot contain itself through other arrays");
    fillSlot(slot, std::move(owned));
}

// Borrowed like qxGetField; an empty slot yields the shared empty double.
qxArray* qxGetCell(const qxArray* a, std::size_t index) {
    auto& c = storageOrThrow<qxStorage::Cell>(checked(a), "a cell array");
    checkIndex(*a, index);
    const auto& slot = c.elements[index];
    return slot ? slot.get() : sharedEmptyDouble();
}

// As qxSetField: the value's share is adopted before any check and moves into the slot on success.
void qxSetCell(qxArray* a, std::size_t index, qxArray* value) {
    OwnedQxArray owned(value);
    auto& c = storageOrThrow<qxStorage::Cell>(checkedMutable(a), "a cell array");
    checkIndex(*a, index);
    if (value == a) invalidArgument("a cell array cannot contain itself");
    if (wouldCloseCycle(*a, value)) invalidArgument("a cell array cannot contain itself through other arrays");
    fillSlot(c.elements[index], std::move(owned));
}

// ---- function handles -------------------------------------------------------

qxArray* qxCreateFunctionHandle(std::string_view functionName) {
    // Always 1-by-1, holding only the function's name.
    if (functionName.empty()) invalidArgument("function handle without a function name");
    return new qxArray(qxFUNCTION_CLASS, builtinName(qxFUNCTION_CLASS), Extents{2, SCALAR_EXTENTS},
                       storageTag<qxStorage::FunctionHandle>, FunctionData{std::string(functionName)});
}

// The identifier is the array's address, so two handles of one name, or a handle and its
// duplicate, get different identifiers.
std::uint64_t qxGetFunctionHandle(const qxArray* a) {
    storageOrThrow<qxStorage::FunctionHandle>(checked(a), "a function handle");
    return reinterpret_cast<std::uintptr_t>(a);
}

std::string qxGetFunctionHandleName(const qxArray* a) {
    return storageOrThrow<qxStorage::FunctionHandle>(checked(a), "a function handle").name;
}

// Saves a handle as a 1-by-1 struct whose "function" field holds the name as a char row;
// qxSavedStructToFunctionHandle reverses it.
qxArray* qxFunctionHandleToSavedStruct(const qxArray* a) {
    const std::string name = qxGetFunctionHandleName(a);
    const std::size_t dims[2] = {1, 1};
    OwnedQxArray saved(qxCreateStructArray(2, dims, {"function"}));
    qxSetField(saved.get(), 0, "function", qxCreateString(name));
    return saved.release();
}

// Only element 0 is read; a missing field raises fieldNotFound, and an empty slot reads as the
// shared empty double, which is then rejected as not text.
qxArray* qxSavedStructToFunctionHandle(const qxArray* savedStruct) {
    storageOrThrow<qxStorage::Struct>(checked(savedStruct), "a saved function handle struct");
    if (savedStruct->numel == 0) invalidArgument("the saved function handle struct is empty");
    const qxArray* function = qxGetField(savedStruct, 0, "function");
    if (function->classId != qxCHAR_CLASS) invalidArgument("the saved function name is not text");
    return qxCreateFunctionHandle(qxArrayToString(function));
}

// ---- warnings ---------------------------------------------------------------

namespace {
// How many suppressions are alive on this thread.
thread_local int t_warningsSuppressed = 0;
} // namespace

// Warnings are dropped while any WarningSuppression lives on this thread; nested suppressions each
// add one to the count.
void qxWarningMsgId(const MessageID& id) {
    if (t_warningsSuppressed > 0) return;
    std::lock_guard lock(g_warningMutex);
    g_warnings.push_back(id);
}

namespace qx {

const std::string& ClassName::emptyText() noexcept {
    static const std::string* const empty = new std::string();
    return *empty;
}

std::vector<MessageID> recordedWarnings() {
    std::lock_guard lock(g_warningMutex);
    return g_warnings;
}

void clearRecordedWarnings() {
    std::lock_guard lock(g_warningMutex);
    g_warnings.clear();
}

// Raises this thread's count; the destructor lowers it, so nested scopes restore the outer state.
WarningSuppression::WarningSuppression() noexcept { ++t_warningsSuppressed; }
WarningSuppression::~WarningSuppression() { --t_warningsSuppressed; }

} // namespace qx

// ---- internals ------------------------------------------------------------------

namespace qx::detail {

// No null check: callers pass a valid array.
qxStorage storageOf(const qxArray* a) noexcept { return a->storage(); }

// Borrowed extents and data pointers; qxSetDimensions can replace what they point to.
NumericView numericView(const qxArray* a) {
    const qxArray& arr = checked(a);
    const auto* numeric = arr.get<qxStorage::Numeric>();
    if (numeric == nullptr) invalidArgument("not a numeric, logical or char array");
    return {arr.dims.data(), arr.dims.size(), numeric->data()};
}

// Relabels the bytes without converting them: int32 to uint32 keeps the bits, so -1 reads as
// 4294967295. Returns null, changing nothing, unless the array is real, unpinned, held once and
// both classes share one element size.
void* retypeNumericInPlace(qxArray* a, qxClassID to) noexcept {
    const auto numericOrLogical = [](qxClassID cls) { return cls == qxLOGICAL_CLASS || isNumericClass(cls); };
    if (!a || a->immortal || a->complex || !numericOrLogical(a->classId) || !numericOrLogical(to) ||
        numericElementSize(a->classId) != numericElementSize(to))
        return nullptr;
    // Held once: the caller's own share is the only one, and nobody can
    // take another without it.
    if (a->shares.load(std::memory_order_acquire) != 1) return nullptr;
    NumericData* data = a->get<qxStorage::Numeric>();
    if (!data) return nullptr;
    a->classId = to;
    a->className = builtinName(to);
    return data->data();
}

// Besides the pinned flag, a count far above 1 makes the "held once" check of retypeNumericInPlace
// and the "shared" check of replaceStringObject both treat the array as shared.
qxArray* pinForever(qxArray* a) noexcept {
    a->immortal = true;
    a->shares.store(std::numeric_limits<std::int64_t>::max() / 2, std::memory_order_relaxed);
    return a;
}

OwnedQxArray sharedEmptyDoubleArray() noexcept { return do_shared_copy(sharedEmptyDouble()); }

// Empty arrays exist for IDs qxCELL_CLASS through qxUINT64_CLASS; double reuses the shared empty
// double, void has none, and any ID outside the range, or void, gives an empty handle.
OwnedQxArray sharedEmptyArray(qxClassID cls) {
    // One per class, made together on first use and never freed.
    static qxArray* const* const empties = [] {
        // The table is static so the pointer returned from the lambda stays valid for the process.
        static qxArray* table[qxUINT64_CLASS + 1] = {};
        for (int id = qxCELL_CLASS; id <= qxUINT64_CLASS; ++id) {
            const auto c = static_cast<qxClassID>(id);
            qxArray* a = c == qxDOUBLE_CLASS   ? sharedEmptyDouble()
                         : c == qxCELL_CLASS   ? qxCreateCellArray(2, EMPTY_EXTENTS)
                         : c == qxSTRUCT_CLASS ? qxCreateStructArray(2, EMPTY_EXTENTS, {})
                         : c == qxVOID_CLASS   ? nullptr
                                               : qxCreateNumericArray(2, EMPTY_EXTENTS, c);
            if (a != nullptr) table[id] = pinForever(a);
        }
        return table;
    }();
    if (cls < qxCELL_CLASS || cls > qxUINT64_CLASS || empties[cls] == nullptr) return OwnedQxArray();
    return do_shared_copy(empties[cls]);
}

// Pointer to numel object handles; qxSetDimensions resizing the vector replaces it.
boost::intrusive_ptr<kcos::COSInterface>* objectElements(const qxArray* a) {
    return storageOrThrow<qxStorage::Objects>(checked(a), "an object array").elements.data();
}

const boost::intrusive_ptr<kcos::COSInterface>& objectClass(const qxArray* a) {
    return storageOrThrow<qxStorage::Objects>(checked(a), "an object array").cls;
}

// Refuses pinned arrays and an empty class name before changing anything.
void setObjectClass(qxArray* a, boost::intrusive_ptr<kcos::COSInterface> cls, ClassName className) {
    auto& objects = storageOrThrow<qxStorage::Objects>(checkedMutable(a), "an object array");
    if (className.empty()) invalidArgument("object array without a class name");
    // The name first: it may be the new class's own, which `cls` keeps
    // alive, while the old name may be the old class's.
    a->className = std::move(className);
    objects.cls = std::move(cls);
}

// The class ID is set to qxOPAQUE_CLASS and each element starts as a null handle.
qxArray* createObjectArray(std::size_t ndim, const std::size_t* dims, boost::intrusive_ptr<kcos::COSInterface> cls,
                           ClassName className) {
    // An array of no class is allowed: the class system makes one for the
    // empty class name, and its elements settle nothing.
    auto* a = new qxArray(qxOPAQUE_CLASS, std::move(className), Extents{ndim, dims}, storageTag<qxStorage::Objects>);
    OwnedQxArray guard(a);
    auto& objects = *a->get<qxStorage::Objects>();
    objects.elements.resize(a->numel);
    objects.cls = std::move(cls);
    return guard.release();
}

Orrery::lxe::LxeObject* stringObject(const qxArray* a) {
    return storageOrThrow<qxStorage::Strings>(checked(a), "a string array").object.get();
}

// The class ID is qxUNKNOWN_CLASS and the name "string"; the stored 1-by-1 extents are used only
// when the shape hook is not installed.
qxArray* wrapStringObject(boost::intrusive_ptr<Orrery::lxe::LxeObject> object) {
    if (!object) invalidArgument("null string object");
    return new qxArray(qxUNKNOWN_CLASS, qx::ClassName::ofHeldClass(stringArrayName()), Extents{2, SCALAR_EXTENTS},
                       storageTag<qxStorage::Strings>, StringData{std::move(object)});
}

// Refused while another share exists, so no other holder sees the content change under it; pinned
// arrays are refused by checkedMutable.
void replaceStringObject(qxArray* a, boost::intrusive_ptr<Orrery::lxe::LxeObject> object) {
    auto& strings = storageOrThrow<qxStorage::Strings>(checkedMutable(a), "a string array");
    if (!object) invalidArgument("null string object");
    if (a->shares.load(std::memory_order_acquire) > 1)
        invalidArgument("a shared string array cannot take another object");
    strings.object = std::move(object);
}

std::vector<std::string>& opaqueElements(qxArray* a) {
    return storageOrThrow<qxStorage::Opaque>(checkedMutable(a), "an opaque array").elements;
}

const std::vector<std::string>& opaqueElements(const qxArray* a) {
    return storageOrThrow<qxStorage::Opaque>(checked(a), "an opaque array").elements;
}

// The release store pairs with the acquire loads in the queries, so a hook's setup is visible
// before it is called.
void setClassIsAQuery(ClassIsAQuery query) noexcept { g_classIsA.store(query, std::memory_order_release); }

void setStringShapeQuery(StringShapeQuery query) noexcept { g_stringShape.store(query, std::memory_order_release); }

} // namespace qx::detail
