// Fuzz target: string arrays through the service. A data-array string array
// of fuzzed dimensions and content goes to a native array (slot 6) and back
// (slot 38) unchanged; single elements are written and read (slots 36 and
// 37) at fuzzed indices, inside and outside the array.
#include "FuzzSupport.hpp"
#include "host/tesseldata/Factories.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace td = foundation::tesseldata;

namespace {

// Dimensions whose element count overflows are another concern; these stay
// small enough to fill.
constexpr std::size_t MAX_ELEMENTS = 256;

td::TesselString fuzzedString(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return td::TesselString();
    const std::size_t units = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    std::u16string text;
    for (std::size_t i = 0; i < units && in.remaining_bytes() > 0; ++i) text.push_back(in.ConsumeIntegral<char16_t>());
    return td::TesselString(std::move(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& service = mdfuzz::service();
    FuzzedDataProvider in(data, size);

    std::vector<std::size_t> dims(in.ConsumeIntegralInRange<std::size_t>(0, 5));
    std::size_t numel = dims.empty() ? 0 : 1;
    for (std::size_t& d : dims) {
        d = in.ConsumeIntegralInRange<std::size_t>(0, 6);
        numel *= d;
    }
    if (numel > MAX_ELEMENTS) return 0;

    td::ArrayFactory factory;
    td::StringArray source = factory.createStringArray(dims);
    for (std::size_t i = 0; i < source.getNumberOfElements(); ++i) source.mutableElement(i) = fuzzedString(in);

    // The data-array API passes the array's own shape; a fuzzed shape of
    // fewer elements must be refused, one of more leaves the rest missing.
    const std::vector<std::size_t> shape = in.ConsumeBool() ? source.getDimensions() : dims;
    OwnedQxArray native;
    if (!mdfuzz::cleanly([&] { native = service.createQxArrayFromStringArray(source, shape); })) return 0;
    if (service.getStringArrayNumberOfElements(native.get()) < source.getNumberOfElements()) mdfuzz::finding();

    td::StringArray back = factory.createStringArray(source.getDimensions());
    service.copyQxStringArrayToStringArray(back, native.get());
    for (std::size_t i = 0; i < source.getNumberOfElements(); ++i)
        if (!(std::as_const(back)[i] == std::as_const(source)[i])) mdfuzz::finding();

    // Element writes and reads at fuzzed indices; past the end they raise.
    const std::size_t count = service.getStringArrayNumberOfElements(native.get());
    while (in.remaining_bytes() > 0) {
        const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, count + 2);
        const td::TesselString value = fuzzedString(in);
        const bool wrote = mdfuzz::cleanly([&] { service.setStringArrayElement(native.get(), index, value); });
        if (wrote != (index < count)) mdfuzz::finding();
        const std::u16string* read = nullptr;
        const bool readOk = mdfuzz::cleanly([&] { read = service.getStringArrayElement(native.get(), index); });
        if (index >= count) {
            if (readOk) mdfuzz::finding();
            continue;
        }
        if (readOk != value.has_value()) mdfuzz::finding();
        if (readOk && *read != *value) mdfuzz::finding();
    }
    return 0;
}
