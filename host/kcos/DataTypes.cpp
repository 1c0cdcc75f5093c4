// Data types of the class system, conversions between them and the type
// repository.
#include "host/kcos/DataTypes.hpp"

#include "host/kcos/AddressSlot.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/Errors.hpp"
#include "host/kcos/om.hpp"
#include "host/strings/StringLibrary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace kcos {

using internal::makeInterned;

// ---- values ----------------------------------------------------------------------
COSValueHandle valueFromNative(OwnedQxArray value) noexcept {
    return reinterpret_cast<COSValueHandle>(value.release());
}
const qxArray* nativeOfValue(COSValueHandle value) noexcept { return reinterpret_cast<const qxArray*>(value); }
void releaseValue(COSValueHandle value) noexcept {
    if (value) qxDestroy_deleter()(reinterpret_cast<qxArray*>(value));
}

// ---- data types ------------------------------------------------------------------
namespace {

bool isNumericClass(qxClassID id) noexcept { return id >= qxDOUBLE_CLASS && id <= qxUINT64_CLASS; }

template <typename T>
struct ElementType {
    using type = T;
};

// The one dispatch from a numeric or logical class to its element type:
// calls `f` with ElementType<T> and answers true, or answers false for any
// other class.
template <typename F>
bool withElementType(qxClassID id, F&& f) {
    switch (id) {
    case qxLOGICAL_CLASS: f(ElementType<bool>{}); return true;
    case qxDOUBLE_CLASS: f(ElementType<double>{}); return true;
    case qxSINGLE_CLASS: f(ElementType<float>{}); return true;
    case qxINT8_CLASS: f(ElementType<std::int8_t>{}); return true;
    case qxUINT8_CLASS: f(ElementType<std::uint8_t>{}); return true;
    case qxINT16_CLASS: f(ElementType<std::int16_t>{}); return true;
    case qxUINT16_CLASS: f(ElementType<std::uint16_t>{}); return true;
    case qxINT32_CLASS: f(ElementType<std::int32_t>{}); return true;
    case qxUINT32_CLASS: f(ElementType<std::uint32_t>{}); return true;
    case qxINT64_CLASS: f(ElementType<std::int64_t>{}); return true;
    case qxUINT64_CLASS: f(ElementType<std::uint64_t>{}); return true;
    default: return false;
    }
}

// One number converted as numerical hosts convert it: to an integer type
// rounded to the nearest (halves away from zero) and saturated at the
// type's limits, NaN to 0; to single, a double beyond its range becomes
// infinite; to logical, "not zero". A plain cast would be undefined for
// every value out of range.
template <typename To, typename From>
To convertNumber(From v) {
    if constexpr (std::is_same_v<To, bool>) {
        return v != From{};
    } else if constexpr (std::is_same_v<From, bool>) {
        return static_cast<To>(v);
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        if (std::isnan(v)) return 0;
        const From r = std::round(v);
        // Both limits are powers of two (or zero) as From, so exact.
        constexpr From lowest = static_cast<From>(std::numeric_limits<To>::min());
        constexpr From pastMax = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * 2;
        if (r < lowest) return std::numeric_limits<To>::min();
        if (r >= pastMax) return std::numeric_limits<To>::max();
        return static_cast<To>(r);
    } else if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
        if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
        if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        return static_cast<To>(v);
    } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
        if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(v);
    } else {
        return static_cast<To>(v); // exact, or the nearest value of a wider range
    }
}

// `n` numeric or logical elements of class `from` at `in` written as class
// `to` at `out`, element by element. Each element is copied out as bytes
// before its converted value is written, so `out` may be `in` when both
// classes have one element size (the place changes type).
void convertElements(const void* in, void* out, std::size_t n, qxClassID from, qxClassID to) {
    withElementType(from, [&](auto source) {
        using From = typename decltype(source)::type;
        withElementType(to, [&](auto target) {
            using To = typename decltype(target)::type;
            const auto* read = static_cast<const std::byte*>(in);
            auto* write = static_cast<std::byte*>(out);
            for (std::size_t i = 0; i < n; ++i) {
                From v;
                std::memcpy(&v, read + i * sizeof(From), sizeof v);
                const To converted = convertNumber<To>(v);
                std::memcpy(write + i * sizeof(To), &converted, sizeof converted);
            }
        });
    });
}

// A numeric or logical array converted to another numeric or logical class.
OwnedQxArray convertNumeric(const qxArray* from, qxClassID to) {
    const std::size_t ndim = qxGetNumberOfDimensions(from);
    const std::size_t* dims = qxGetDimensions(from);
    OwnedQxArray out(to == qxLOGICAL_CLASS ? qxCreateLogicalArray(ndim, dims) : qxCreateNumericArray(ndim, dims, to));
    convertElements(qxGetData(from), qxGetData(out.get()), qxGetNumberOfElements(from), qxGetClassID(from), to);
    return out;
}

const COSInternedBase& anyName() {
    static const COSInternedBase name = makeInterned("any");
    return name;
}

} // namespace

bool COSDataType::isAny() const noexcept { return m_name == internal::anyTypeName(); }

OwnedQxArray COSDataType::accept(const qxArray* value) const {
    // Only "any" may hold no value; a typed property always has one.
    if (!value) {
        if (isAny()) return {};
        detail::raise("noValue", {m_name.str()});
    }
    if (isAny()) return do_shared_copy(value);
    const qxClassID cls = qxGetClassID(value);
    const auto refuse = [&]() -> OwnedQxArray {
        detail::raise("incompatibleType", {std::string(qxGetClassName(value)), m_name.str()});
    };
    if (m_scalar && qxGetNumberOfElements(value) != 1) refuse();
    switch (m_nativeClass) {
    case qxCHAR_CLASS:
    case qxCELL_CLASS:
    case qxSTRUCT_CLASS: return cls == m_nativeClass ? do_shared_copy(value) : refuse();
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

OwnedQxArray COSDataType::accept(OwnedQxArray value) const {
    // Only a numeric or logical type and value of one element size qualify;
    // retypeNumericInPlace refuses the rest, and any array that is shared.
    if (value && (!m_scalar || qxGetNumberOfElements(value.get()) == 1)) {
        const qxClassID from = qxGetClassID(value.get());
        const std::size_t n = qxGetNumberOfElements(value.get());
        if (from != m_nativeClass)
            if (void* data = qx::detail::retypeNumericInPlace(value.get(), m_nativeClass)) {
                convertElements(data, data, n, from, m_nativeClass);
                return value;
            }
    }
    return accept(static_cast<const qxArray*>(value.get()));
}

OwnedQxArray COSDataType::emptyValue() const {
    if (m_scalar) {
        OwnedQxArray zero(m_nativeClass == qxLOGICAL_CLASS ? qxCreateLogicalScalar(false)
                                                           : qxCreateNumericMatrix(1, 1, m_nativeClass));
        return zero;
    }
    if (OwnedQxArray empty = qx::detail::sharedEmptyArray(m_nativeClass)) return empty;
    if (m_nativeClass == qxOPAQUE_CLASS && std::strcmp(m_name.c_str(), "string") == 0)
        return Orrery::String::sharedEmptyStringArray();
    return qx::detail::sharedEmptyDoubleArray();
}

qxArray* COSConversion::valueToNative(COSValueHandle value) const {
    if (!value) return nullptr;
    return m_to->accept(nativeOfValue(value)).release();
}

COSValueHandle COSConversion::nativeToValue(const qxArray* value) const { return valueFromNative(m_to->accept(value)); }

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
            builtin.emplace(n, lasting(new COSDataType(n, cls, false)));
        }
        for (const char* name : {"double scalar", "logical scalar", "int64 scalar", "uint64 scalar"}) {
            COSInternedBase n = makeInterned(name);
            std::string base(name, std::strchr(name, ' '));
            builtin.emplace(n, lasting(new COSDataType(n, builtin.at(makeInterned(base))->nativeClass(), true)));
        }
    }

    // The tables live as long as the process and never let go of a type.
    static COSDataTypePtr lasting(COSDataType* type) {
        COSDataTypePtr kept(type);
        type->makeImmortal();
        return kept;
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
    // Every saved object asks for its class's type: each thread keeps the
    // types it met last and takes no lock for them. A defined class's name
    // is pinned and a type, once made, is never let go of, so a slot found
    // by the name's identity stays right.
    struct Slot {
        const void* name = nullptr;
        COSDataType* type = nullptr;
    };
    thread_local std::array<Slot, 16> recent;
    Slot& slot = recent[internal::addressSlot<std::tuple_size_v<decltype(recent)>>(name.identity())];
    if (slot.name == name.identity()) return COSDataTypePtr(slot.type);
    COSDataTypePtr found;
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.classTypes.find(name); it != t.classTypes.end()) found = it->second;
    }
    if (!found) {
        std::unique_lock lock(t.mutex);
        auto& type = t.classTypes[name];
        if (!type) type = TypeTables::lasting(new COSDataType(name, qxOPAQUE_CLASS, false));
        found = type;
    }
    slot = {name.identity(), found.get()};
    return found;
}

namespace {

const COSConversion* conversionBetween(TypeTables& t, const COSDataTypePtr& fromType, const COSDataTypePtr& toType) {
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

} // namespace

const COSConversion* COSTypeRepository::getConversion(const COSInternedBase& from, const COSInternedBase& to) {
    TypeTables& t = typeTables();
    // Builtin types and the conversions between them never change (a
    // conversion, once made, lives as long as the tables): every property
    // read of a save asks for one, so each thread keeps those it met last
    // and asks nothing under the lock. The tables hold the builtin names
    // for the life of the process, so a slot filled for two of them is
    // found again by the names' identities alone.
    struct Slot {
        const void* from = nullptr;
        const void* to = nullptr;
        const COSConversion* conversion = nullptr;
        // A class type's conversion stands only while its class is defined.
        bool fromClass = false;
        bool toClass = false;
    };
    thread_local std::array<Slot, 16> recent;
    const void* fromKey = from.identity();
    const void* toKey = to.identity();
    Slot& slot = recent[internal::addressSlot<std::tuple_size_v<decltype(recent)>>(reinterpret_cast<const void*>(
        reinterpret_cast<std::uintptr_t>(fromKey) ^ (reinterpret_cast<std::uintptr_t>(toKey) >> 4)))];
    if (fromKey && slot.from == fromKey && slot.to == toKey) {
        // Asking for the class finds it in the thread's own cache.
        if ((!slot.fromClass || COSClass::getClass(from)) && (!slot.toClass || COSClass::getClass(to)))
            return slot.conversion;
        slot = Slot();
        return nullptr;
    }
    const auto builtinFrom = t.builtin.find(from);
    const auto builtinTo = t.builtin.find(to);
    if (builtinFrom != t.builtin.end() && builtinTo != t.builtin.end()) {
        slot = {fromKey, toKey, conversionBetween(t, builtinFrom->second, builtinTo->second)};
        return slot.conversion;
    }
    // Class types and their conversions, once made, live as long as the
    // tables too; only whether the class is still defined can change.
    COSDataTypePtr fromType = getType(from);
    COSDataTypePtr toType = getType(to);
    if (!fromType || !toType) return nullptr;
    const COSConversion* conversion = conversionBetween(t, fromType, toType);
    if (fromKey && toKey)
        slot = {fromKey, toKey, conversion, builtinFrom == t.builtin.end(), builtinTo == t.builtin.end()};
    return conversion;
}

const COSInternedBase& internal::anyTypeName() { return anyName(); }

} // namespace kcos
