// Engine identities and their text form.
#include "host/kvm/KVMID.hpp"

#include <gtest/gtest.h>

namespace {

// Fills the first bytes of the UUID from `values` in order; the bytes not given stay zero.
boost::uuids::uuid bytes(std::initializer_list<unsigned> values) {
    boost::uuids::uuid uuid{};
    std::size_t i = 0;
    for (auto v : values) uuid.data[i++] = static_cast<std::uint8_t>(v);
    return uuid;
}

TEST(KvmKVMID, TextFormWritesEachByteInDecimalWithoutSeparators) {
    struct Case {
        boost::uuids::uuid uuid;
        const char* text;
    };
    // Each byte is written in decimal with no padding. 255, 0, 128, 7 gives "25501287", and the
    // nil UUID gives sixteen zeros.
    const Case cases[] = {
        {boost::uuids::uuid{}, "KVM:0000000000000000"},
        {bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), "KVM:12345678910111213141516"},
        {bytes({255, 0, 128, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 100}), "KVM:25501287000000000010100"},
    };
    for (const auto& c : cases) EXPECT_EQ(kvm::KVMID(c.uuid).toString(), c.text);
}

} // namespace
