// Fuzzed data-array values for the fuzz targets: numbers, text, integer
// matrices, string arrays, restored native bytes, and cells and structs
// nested a few levels.
#pragma once

#include "FuzzSupport.hpp"
#include "host/qx/qxArray.hpp"
#include "host/tesseldata/Factories.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace mdfuzz {

// depth bounds the nesting: below 4 the choice runs 0 to 7, allowing cells and structs; from depth
// 4 on it runs 0 to 4, so no further nesting happens.
inline foundation::tesseldata::Array fuzzedValue(FuzzedDataProvider& in, int depth) {
    namespace td = foundation::tesseldata;
    td::ArrayFactory f;
    switch (in.ConsumeIntegralInRange(0, depth < 4 ? 7 : 4)) {
    case 0: return f.createScalar(in.ConsumeFloatingPoint<double>());
    case 1: return f.createCharArray(in.ConsumeRandomLengthString(8));
    case 2: {
        // Rows are 0 to 3 with 2 columns, so 0 to 6 elements; 0 rows gives an empty int8 matrix.
        td::TypedArray<std::int8_t> a = f.createArray<std::int8_t>({in.ConsumeIntegralInRange<std::size_t>(0, 3), 2});
        for (std::size_t i = 0; i < a.getNumberOfElements(); ++i)
            a.mutableElement(i) = in.ConsumeIntegral<std::int8_t>();
        return a;
    }
    case 3: {
        // One row of 0 to 3 strings; an element is set to "t" only when the consumed bool is true,
        // otherwise it keeps its default.
        td::StringArray s = f.createStringArray({1, in.ConsumeIntegralInRange<std::size_t>(0, 3)});
        for (std::size_t i = 0; i < s.getNumberOfElements(); ++i)
            if (in.ConsumeBool()) s.mutableElement(i) = td::TesselString(u"t");
        return s;
    }
    case 4: {
        // Restored native bytes, wrapped as the data-array API wraps them.
        const std::string bytes = in.ConsumeRandomLengthString(64);
        OwnedQxArray native;
        // A clean refusal of the fuzzed bytes yields an empty Array; an escaping exception is left
        // to the fuzzer.
        if (!cleanly([&] { native.reset(qxDeserialize(bytes.data(), bytes.size())); })) return td::Array();
        td::Array wrapped;
        // A clean failure while wrapping leaves wrapped empty as well.
        cleanly([&] { wrapped = td::tessel::ArrayFactory().createArrayFromQxArray(std::move(native)); });
        return wrapped;
    }
    case 5: {
        td::CellArray cell = f.createCellArray({1, in.ConsumeIntegralInRange<std::size_t>(0, 2)});
        for (std::size_t i = 0; i < cell.getNumberOfElements(); ++i)
            cell.mutableElement(i) = fuzzedValue(in, depth + 1);
        return cell;
    }
    case 6: {
        // Only field x gets a value; y keeps its default.
        td::StructArray s = f.createStructArray({1, 1}, {"x", "y"});
        s.setField(0, "x", fuzzedValue(in, depth + 1));
        return s;
    }
    // Reached only for choice 7, which is drawn only below depth 4, and gives an empty Array.
    default: return td::Array();
    }
}

} // namespace mdfuzz
