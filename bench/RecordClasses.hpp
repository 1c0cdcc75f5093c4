// The "Record" model as classes of the class system: "Point" (x, y) and
// "Record" (id, x, y, z, label, tags, values, origin), native arrays of live
// Records made from the plain records, and Records read back.
#pragma once

#include "PlainRecord.hpp"

#include "host/qx/qxArray.hpp"

#include <cstddef>

namespace kcos {
class COSClass;
}

namespace benchrecord {

// Defines both classes on first use; later calls return the same classes.
kcos::COSClass& recordClass();

// A 1-by-n array of live Records; element i holds plainRecord(i).
OwnedQxArray makeRecordArray(std::size_t n);

// Element i of a Record array as a plain record; std::runtime_error when the
// element is no Record or a property does not hold what a Record holds.
PlainRecord readRecord(const qxArray* records, std::size_t i);

} // namespace benchrecord
