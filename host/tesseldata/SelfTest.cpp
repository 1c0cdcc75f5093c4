// The data-array API's own self test, run by the unit-test hook.
#include "host/tesseldata/SelfTest.hpp"

#include "host/tesseldata/Factories.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace foundation::tesseldata::detail {

namespace {
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("data-array self test failed: ") + what);
}
} // namespace

void runUnitTests() {
    ArrayFactory factory;
    // Column-major layout and linear indexing.
    const ArrayDimensions dims{2, 3};
    const std::size_t subscripts[] = {1, 2};
    check(::tessel::data::impl::ArrayImpl::linearIndex(dims, subscripts, 2) == 5, "linear index");
    // Copies share until one of them changes.
    TypedArray<double> a = factory.createArray<double>({2, 2}, {1, 2, 3, 4});
    TypedArray<double> b = a;
    b[0] = 10.0;
    check(a[0] == 1.0 && b[0] == 10.0, "copy on write");
    // Native arrays round-trip through the server factory.
    tessel::ServerArrayFactory server(true, false, true, true, true, true, true);
    OwnedQxArray native = server.createQxArray(a);
    Array back = server.createArray(native.get());
    check(back.getType() == ArrayType::DOUBLE && TypedArray<double>(back)[3] == 4.0, "native round trip");
    // Missing strings are errors to read.
    StringArray strings = factory.createStringArray({1, 1});
    bool raised = false;
    try {
        (void)*std::as_const(strings)[0];
    } catch (const std::runtime_error&) {
        raised = true;
    }
    check(raised, "missing string read");
}

} // namespace foundation::tesseldata::detail
