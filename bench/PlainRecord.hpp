// The "Record" model as plain C++ structs, and the values record i of every
// Record benchmark input holds (bench/record_pickle.py makes the same).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace benchrecord {

inline constexpr std::size_t TAGS = 3;
inline constexpr std::size_t VALUES = 16;

struct PlainPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlainPoint&) const = default;
};

struct PlainRecord {
    std::int64_t id = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    std::string label;
    std::array<std::string, TAGS> tags;
    std::array<double, VALUES> values{};
    PlainPoint origin;
    bool operator==(const PlainRecord&) const = default;
};

PlainRecord plainRecord(std::size_t i);

} // namespace benchrecord
