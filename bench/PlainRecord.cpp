// The values of record i.
#include "PlainRecord.hpp"

namespace benchrecord {

namespace {
// Pads with leading zeros up to width and never cuts a longer number: numbered("record-", 42, 7)
// gives "record-0000042".
std::string numbered(const char* prefix, std::size_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return prefix + digits;
}
} // namespace

PlainRecord plainRecord(std::size_t i) {
    const double d = static_cast<double>(i);
    PlainRecord r;
    r.id = static_cast<std::int64_t>(i);
    r.x = d * 0.5;
    r.y = d * 0.25;
    r.z = -d;
    r.label = numbered("record-", i, 7);
    // Width 1 adds no zeros, and the tags cycle with periods 7, 11 and 13: for i = 20 they are
    // alpha-6, beta-9 and gamma-7.
    r.tags = {numbered("alpha-", i % 7, 1), numbered("beta-", i % 11, 1), numbered("gamma-", i % 13, 1)};
    // values[k] is i + k/16: for i = 2 they run 2.0, 2.0625 and so on up to 2.9375.
    for (std::size_t k = 0; k < VALUES; ++k) r.values[k] = d + static_cast<double>(k) / 16.0;
    r.origin = {d * 0.125, -d * 0.125};
    return r;
}

} // namespace benchrecord
