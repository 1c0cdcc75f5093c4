// Internal layout of a native array, shared by its storage and its byte format.
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/kcos/COS.hpp" // inline counting of class-system objects only
#include "host/strings/LxeObject.hpp"

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qx::storage {

// Raises the user error "TESSEL:qx:invalidArgument" with the given detail.
[[noreturn]] void invalidArgument(std::string what);

// Bytes of one element of the classes kept in numeric storage; 0 for the rest.
inline std::size_t numericElementSize(qxClassID cls) noexcept {
    switch (cls) {
    case qxDOUBLE_CLASS:
    case qxINT64_CLASS:
    case qxUINT64_CLASS: return 8;
    case qxSINGLE_CLASS:
    case qxINT32_CLASS:
    case qxUINT32_CLASS: return 4;
    case qxINT16_CLASS:
    case qxUINT16_CLASS:
    case qxCHAR_CLASS: return 2;
    case qxINT8_CLASS:
    case qxUINT8_CLASS:
    case qxLOGICAL_CLASS: return 1;
    default: return 0;
    }
}

inline const char* builtinClassName(qxClassID cls) noexcept {
    switch (cls) {
    case qxCELL_CLASS: return "cell";
    case qxSTRUCT_CLASS: return "struct";
    case qxLOGICAL_CLASS: return "logical";
    case qxCHAR_CLASS: return "char";
    case qxDOUBLE_CLASS: return "double";
    case qxSINGLE_CLASS: return "single";
    case qxINT8_CLASS: return "int8";
    case qxUINT8_CLASS: return "uint8";
    case qxINT16_CLASS: return "int16";
    case qxUINT16_CLASS: return "uint16";
    case qxINT32_CLASS: return "int32";
    case qxUINT32_CLASS: return "uint32";
    case qxINT64_CLASS: return "int64";
    case qxUINT64_CLASS: return "uint64";
    case qxFUNCTION_CLASS: return "function_handle";
    default: return nullptr;
    }
}

inline bool isNumericClass(qxClassID cls) noexcept { return cls >= qxDOUBLE_CLASS && cls <= qxUINT64_CLASS; }
inline bool isIntegerClass(qxClassID cls) noexcept { return cls >= qxINT8_CLASS && cls <= qxUINT64_CLASS; }

inline std::size_t checkedMultiply(std::size_t a, std::size_t b, const char* what) {
    std::size_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) invalidArgument(what);
    return r;
}

// Extents as callers pass them, before normalisation.
struct Extents {
    std::size_t ndim;
    const std::size_t* dims;
};
inline constexpr std::size_t SCALAR_EXTENTS[2] = {1, 1};
inline constexpr std::size_t EMPTY_EXTENTS[2] = {0, 0};

qxDims normaliseDims(Extents e);

// Normalising keeps the product, except that no extents at all mean 0x0.
std::size_t elementCount(Extents e);

// Numeric, logical and char elements. Up to 16 bytes live in the array
// object itself, so a scalar costs one allocation.
struct NumericData {
    static constexpr std::size_t INLINE_BYTES = 16;

    explicit NumericData(std::size_t size) : bytes(size) {
        if (size > INLINE_BYTES) heap = std::make_unique<std::byte[]>(size); // zero-filled
    }
    NumericData(const NumericData&) = delete;
    NumericData& operator=(const NumericData&) = delete;

    std::byte* data() noexcept { return heap ? heap.get() : small; }
    const std::byte* data() const noexcept { return heap ? heap.get() : small; }

    // Keeps the leading elements of the real and imaginary parts; new
    // elements are zero.
    void resize(std::size_t oldReal, std::size_t newReal, bool complex) {
        const std::size_t newBytes = complex ? checkedMultiply(newReal, 2, "array is too large") : newReal;
        std::unique_ptr<std::byte[]> fresh;
        alignas(8) std::byte staged[INLINE_BYTES] = {};
        std::byte* dst = staged;
        if (newBytes > INLINE_BYTES) {
            fresh = std::make_unique<std::byte[]>(newBytes);
            dst = fresh.get();
        }
        const std::size_t keep = std::min(oldReal, newReal);
        if (keep) std::memcpy(dst, data(), keep);
        if (complex && keep) std::memcpy(dst + newReal, data() + oldReal, keep);
        if (fresh) {
            heap = std::move(fresh);
        } else {
            heap.reset();
            std::memcpy(small, staged, INLINE_BYTES);
        }
        bytes = newBytes;
    }

    // Aligned for the widest element (8 bytes), no further: more would pad
    // every array's header.
    alignas(8) std::byte small[INLINE_BYTES] = {};
    std::unique_ptr<std::byte[]> heap;
    std::size_t bytes;
};

struct CellData {
    std::vector<OwnedQxArray> elements;
};

struct StructField {
    std::string name;
    std::vector<OwnedQxArray> values; // one per element
};
struct StructData {
    std::vector<StructField> fields;
};

struct ObjectData {
    // An object-valued property holds a 1-by-1 array most of the time: its
    // one element lives inside the array.
    boost::container::small_vector<boost::intrusive_ptr<kcos::COSInterface>, 1> elements;
    boost::intrusive_ptr<kcos::COSInterface> cls;
};

struct StringData {
    boost::intrusive_ptr<Orrery::lxe::LxeObject> object;
};

struct OpaqueData {
    std::vector<std::string> elements;
};

struct FunctionData {
    std::string name;
};

// Alternatives in the order of qxStorage.
using Payload = std::variant<NumericData, CellData, StructData, ObjectData, StringData, OpaqueData, FunctionData>;
static_assert(std::variant_size_v<Payload> == static_cast<std::size_t>(qxStorage::FunctionHandle) + 1);

template <qxStorage S>
inline constexpr std::in_place_index_t<static_cast<std::size_t>(S)> storageTag{};

} // namespace qx::storage

// A native array: class, extents and one storage alternative.
class qxArray {
public:
    template <std::size_t I, typename... Args>
    qxArray(qxClassID id, qx::ClassName name, qx::storage::Extents extents, std::in_place_index_t<I> tag,
            Args&&... args)
        : classId(id),
          className(std::move(name)),
          dims(qx::storage::normaliseDims(extents)),
          numel(qx::storage::elementCount(extents)),
          payload(tag, std::forward<Args>(args)...) {}

    qxArray(const qxArray&) = delete;
    qxArray& operator=(const qxArray&) = delete;

    qxStorage storage() const noexcept { return static_cast<qxStorage>(payload.index()); }

    template <qxStorage S>
    auto* get() noexcept {
        return std::get_if<static_cast<std::size_t>(S)>(&payload);
    }
    template <qxStorage S>
    const auto* get() const noexcept {
        return std::get_if<static_cast<std::size_t>(S)>(&payload);
    }

    mutable std::atomic<std::int64_t> shares{1};
    // Set once the array has been put into a cell or struct slot and never
    // cleared. Only an array that sits in a container can close a cycle, so
    // arrays without it skip the cycle check when something is put into them.
    std::atomic<bool> contained{false};
    qxClassID classId;
    bool complex = false;
    bool immortal = false;
    qx::ClassName className;
    qxDims dims;
    std::size_t numel;
    qx::storage::Payload payload;
};

namespace qx::storage {

// Nesting deeper than this is treated as a cycle (a cell holding itself
// through other cells) or as malformed bytes, not followed further.
inline constexpr int MAX_NESTING = 1000;

// Puts a value into a cell or struct slot, marking it as contained.
inline void fillSlot(OwnedQxArray& slot, OwnedQxArray value) noexcept {
    if (value) value->contained.store(true, std::memory_order_relaxed);
    slot = std::move(value);
}

// The array itself, or "null array" raised for a null pointer.
const qxArray& checked(const qxArray* a);
// A new zero-filled numeric array of the class and extents.
qxArray* newNumeric(qxClassID cls, Extents dims, bool complex);

} // namespace qx::storage
