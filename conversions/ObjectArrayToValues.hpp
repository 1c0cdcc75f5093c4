// Native object arrays copied into value objects (slot 13).
#pragma once

#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data {

// Fills the caller-sized destination with one saved value object per
// element of the native array, in linear order. An empty destination gets
// no element, only the array's overload flag and array save method; any
// other size than the native array's raises sizeMismatch.
void fillValueObjectsFromQxArray(foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject>& destination,
                                 const qxArray* source,
                                 foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory,
                                 foundation::tesseldata::ArrayFactory& arrayFactory, bool skipArrayCustomization,
                                 foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
                                 foundation::tesseldata::SerializationContext& serializationContext);

} // namespace foundation::extdata::matrix_data
