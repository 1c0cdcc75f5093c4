// The save path: one class-system object into its serialized value object,
// after the class's own save customization has run.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data {

// Reserved class-defined property that holds what a save method returned in
// place of the object when its type differs from the object's.
inline constexpr const char* CUSTOM_SAVE_PROPERTY_NAME = "__CustomSave";

// Fills `valueObject` (created empty for the object's class) from the
// object. An enumeration member replaces it by an enumeration value object.
void saveElement(foundation::tesseldata::ValueObject& valueObject,
                 foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory,
                 kcos::COSInterfacePtr object, const kcos::COSClass* cls,
                 foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
                 foundation::tesseldata::ArrayFactory& arrayFactory,
                 foundation::tesseldata::SerializationContext& serializationContext);

// The array-wise save of classes with the array-serialization mixin: the
// class's static array save method edits the value objects (its inputs: the
// content and the source array). A method that is not static, or that
// declares outputs, is not run: a warning, and the input comes back.
foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> saveArray(
    foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> valueObjects,
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory, const qxArray* sourceArray,
    const kcos::COSClass* cls);

} // namespace foundation::extdata::matrix_data
