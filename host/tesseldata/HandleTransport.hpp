// Carrying a serialized value out of its engine and back in: every handle
// reference in it travels as plain data (engine, object ID, kind, stored
// data), and is rebuilt on arrival by the in-host service.
#pragma once

#include "host/tesseldata/Array.hpp"

namespace foundation::tesseldata {

// A copy of a value whose handle references all carry a serialized form,
// holding nothing of the engine or library that made it. Each handle's data
// travels once, with its first reference; later references name it by
// engine and object ID. A reference without a serialized form cannot
// travel: "serialized info not available".
Array carryOut(const Array& value);

// The value again, its handle references rebuilt by the service from their
// engine, object ID, data and kind (the first reference to a handle owns
// its serialized form, later ones point at it). Converting it back to native
// arrays needs a current engine, which may be another than the one the
// value came from.
Array carryIn(const Array& carried);

} // namespace foundation::tesseldata
