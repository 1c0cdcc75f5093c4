// Fuzz target: the native array's byte format. Whatever parses must
// serialize again, and the bytes of that array must parse to an array with
// the same bytes.
#include "FuzzSupport.hpp"
#include "host/qx/qxArray.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string bytesOf(const qxArray* a) {
    OwnedQxArray bytes(qxSerialize(a));
    return std::string(static_cast<const char*>(qxGetData(bytes.get())), qxGetNumberOfElements(bytes.get()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OwnedQxArray parsed;
    if (!mdfuzz::cleanly([&] { parsed.reset(qxDeserialize(data, size)); })) return 0;
    if (!parsed) mdfuzz::finding();
    const std::string first = bytesOf(parsed.get());
    OwnedQxArray again(qxDeserialize(first.data(), first.size()));
    if (bytesOf(again.get()) != first) mdfuzz::finding();
    // A copy has the same bytes too.
    OwnedQxArray copy(qxDuplicateArray(parsed.get()));
    if (bytesOf(copy.get()) != first) mdfuzz::finding();
    return 0;
}
