// Native object arrays copied into value objects (slot 13).
#pragma once

#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

// Fills the caller-sized destination with one saved value object per
// element of the native array, in linear order.
void fillValueObjectsFromQxArray(td::TypedArray<td::ValueObject>& destination, const qxArray* source,
                                 td::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory,
                                 td::ArrayFactory& arrayFactory, bool skipArrayCustomization,
                                 td::tessel::detail::ObjectIDSet& passThrough,
                                 td::SerializationContext& serializationContext);

} // namespace foundation::extdata::matrix_data
