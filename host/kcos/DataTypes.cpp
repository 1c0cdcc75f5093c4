// Data types of the class system, conversions between them and the type
// repository.
#include "host/kcos/DataTypes.hpp"

#include "host/kcos/COS.hpp"
#include "host/kcos/Errors.hpp"
#include "host/kcos/om.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace kcos {

using internal::makeInterned;

// ---- values ----------------------------------------------------------------------
COSValueHandle valueFromNative(OwnedQxArray value) noexcept {
    return reinterpret_cast<COSValueHandle>(value.release());
}
const qxArray* nativeOfValue(COSValueHandle value) noexcept {
    return reinterpret_cast<const qxArray*>(value);
}
void releaseValue(COSValueHandle value) noexcept {
    if (value) qxDestroy_deleter()(reinterpret_cast<qxArray*>(value));
}

// ---- data types ------------------------------------------------------------------
namespace {

bool isNumericClass(qxClassID id) noexcept { return id >= qxDOUBLE_CLASS && id <= qxUINT64_CLASS; }

template <typename To>
void convertElements(const qxArray* from, To* out, std::size_t n) {
    const void* data = qxGetData(from);
    switch (qxGetClassID(from)) {
    case qxLOGICAL_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const bool*>(data)[i]); break;
    case qxDOUBLE_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const double*>(data)[i]); break;
    case qxSINGLE_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const float*>(data)[i]); break;
    case qxINT8_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::int8_t*>(data)[i]); break;
    case qxUINT8_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::uint8_t*>(data)[i]); break;
    case qxINT16_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::int16_t*>(data)[i]); break;
    case qxUINT16_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::uint16_t*>(data)[i]); break;
    case qxINT32_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::int32_t*>(data)[i]); break;
    case qxUINT32_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::uint32_t*>(data)[i]); break;
    case qxINT64_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::int64_t*>(data)[i]); break;
    case qxUINT64_CLASS: for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(static_cast<const std::uint64_t*>(data)[i]); break;
    default: break;
    }
}

// A numeric or logical array converted to another numeric or logical class.
OwnedQxArray convertNumeric(const qxArray* from, qxClassID to) {
    const std::size_t ndim = qxGetNumberOfDimensions(from);
    const std::size_t* dims = qxGetDimensions(from);
    OwnedQxArray out(to == qxLOGICAL_CLASS ? qxCreateLogicalArray(ndim, dims) : qxCreateNumericArray(ndim, dims, to));
    const std::size_t n = qxGetNumberOfElements(from);
    void* data = qxGetData(out.get());
    switch (to) {
    case qxLOGICAL_CLASS: {
        std::vector<double> tmp(n);
        convertElements(from, tmp.data(), n);
        for (std::size_t i = 0; i < n; ++i) static_cast<bool*>(data)[i] = tmp[i] != 0;
        break;
    }
    case qxDOUBLE_CLASS: convertElements(from, static_cast<double*>(data), n); break;
    case qxSINGLE_CLASS: convertElements(from, static_cast<float*>(data), n); break;
    case qxINT8_CLASS: convertElements(from, static_cast<std::int8_t*>(data), n); break;
    case qxUINT8_CLASS: convertElements(from, static_cast<std::uint8_t*>(data), n); break;
    case qxINT16_CLASS: convertElements(from, static_cast<std::int16_t*>(data), n); break;
    case qxUINT16_CLASS: convertElements(from, static_cast<std::uint16_t*>(data), n); break;
    case qxINT32_CLASS: convertElements(from, static_cast<std::int32_t*>(data), n); break;
    case qxUINT32_CLASS: convertElements(from, static_cast<std::uint32_t*>(data), n); break;
    case qxINT64_CLASS: convertElements(from, static_cast<std::int64_t*>(data), n); break;
    case qxUINT64_CLASS: convertElements(from, static_cast<std::uint64_t*>(data), n); break;
    default: break;
    }
    return out;
}

const COSInternedBase& anyName() {
    static const COSInternedBase name = makeInterned("any");
    return name;
}

} // namespace

bool COSDataType::isAny() const noexcept { return m_name == internal::anyTypeName(); }

OwnedQxArray COSDataType::accept(const qxArray* value) const {
    if (isAny() || !value) return value ? do_shared_copy(value) : OwnedQxArray();
    const qxClassID cls = qxGetClassID(value);
    const auto refuse = [&]() -> OwnedQxArray {
        detail::raise("incompatibleType", {std::string(qxGetClassName(value)), m_name.str()});
    };
    if (m_scalar && qxGetNumberOfElements(value) != 1) refuse();
    switch (m_nativeClass) {
    case qxCHAR_CLASS:
    case qxCELL_CLASS:
    case qxSTRUCT_CLASS:
        return cls == m_nativeClass ? do_shared_copy(value) : refuse();
    case qxOPAQUE_CLASS: { // a class type, or "string"
        if (std::strcmp(qxGetClassName(value), m_name.c_str()) == 0) return do_shared_copy(value);
        COSClass* valueClass = COSClass::getClass(omGetCOSClassID(value));
        return valueClass && valueClass->isDerivedFrom(m_name) ? do_shared_copy(value) : refuse();
    }
    default: // numeric and logical types
        if (cls == m_nativeClass) return do_shared_copy(value);
        if (cls == qxLOGICAL_CLASS || isNumericClass(cls)) return convertNumeric(value, m_nativeClass);
        return refuse();
    }
}

qxArray* COSConversion::valueToNative(COSValueHandle value) const {
    if (!value) return nullptr;
    return m_to->accept(nativeOfValue(value)).release();
}

COSValueHandle COSConversion::nativeToValue(const qxArray* value) const {
    return valueFromNative(m_to->accept(value));
}

COSTypeRepository& COSTypeRepository::instance() {
    static COSTypeRepository repository;
    return repository;
}

namespace {

struct TypeTables {
    std::shared_mutex mutex;
    // Complete once the tables are made and never changed: read without the lock.
    std::unordered_map<COSInternedBase, COSDataTypePtr> builtin;
    std::unordered_map<COSInternedBase, COSDataTypePtr> classTypes;
    std::map<std::pair<const void*, const void*>, std::unique_ptr<COSConversion>> conversions;

    TypeTables() {
        const std::pair<const char*, qxClassID> types[] = {
            {"any", qxUNKNOWN_CLASS},   {"double", qxDOUBLE_CLASS}, {"single", qxSINGLE_CLASS},
            {"int8", qxINT8_CLASS},     {"uint8", qxUINT8_CLASS},   {"int16", qxINT16_CLASS},
            {"uint16", qxUINT16_CLASS}, {"int32", qxINT32_CLASS},   {"uint32", qxUINT32_CLASS},
            {"int64", qxINT64_CLASS},   {"uint64", qxUINT64_CLASS}, {"logical", qxLOGICAL_CLASS},
            {"char", qxCHAR_CLASS},     {"cell", qxCELL_CLASS},     {"struct", qxSTRUCT_CLASS},
            {"string", qxOPAQUE_CLASS},
        };
        for (auto [name, cls] : types) {
            COSInternedBase n = makeInterned(name);
            builtin.emplace(n, COSDataTypePtr(new COSDataType(n, cls, false)));
        }
        for (const char* name : {"double scalar", "logical scalar", "int64 scalar", "uint64 scalar"}) {
            COSInternedBase n = makeInterned(name);
            std::string base(name, std::strchr(name, ' '));
            builtin.emplace(n, COSDataTypePtr(new COSDataType(n, builtin.at(makeInterned(base))->nativeClass(), true)));
        }
    }
};

TypeTables& typeTables() {
    static auto* tables = new TypeTables;
    return *tables;
}

} // namespace

COSDataTypePtr COSTypeRepository::getType(const COSInternedBase& name) {
    if (!name) return {};
    TypeTables& t = typeTables();
    if (auto it = t.builtin.find(name); it != t.builtin.end()) return it->second;
    // A class type lives only as long as its class is defined.
    if (!COSClass::getClass(name)) return {};
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.classTypes.find(name); it != t.classTypes.end()) return it->second;
    }
    std::unique_lock lock(t.mutex);
    auto& type = t.classTypes[name];
    if (!type) type = new COSDataType(name, qxOPAQUE_CLASS, false);
    return type;
}

const COSConversion* COSTypeRepository::getConversion(const COSInternedBase& from, const COSInternedBase& to) {
    COSDataTypePtr fromType = getType(from);
    COSDataTypePtr toType = getType(to);
    if (!fromType || !toType) return nullptr;
    TypeTables& t = typeTables();
    const auto key = std::make_pair(static_cast<const void*>(fromType.get()), static_cast<const void*>(toType.get()));
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.conversions.find(key); it != t.conversions.end()) return it->second.get();
    }
    std::unique_lock lock(t.mutex);
    auto& conversion = t.conversions[key];
    if (!conversion) conversion = std::make_unique<COSConversion>(fromType, toType);
    return conversion.get();
}

const COSInternedBase& internal::anyTypeName() { return anyName(); }

} // namespace kcos
