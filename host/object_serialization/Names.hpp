// Names the serialization-customization library gives to its mixins,
// content classes and customization methods.
#pragma once

namespace object_serialization {

inline constexpr const char* CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME = "tessel.mixin.CustomElementSerialization";
inline constexpr const char* CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME = "tessel.mixin.CustomArraySerialization";
inline constexpr const char* ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME = "tessel.serialization.ElementSerializationContent";
inline constexpr const char* ARRAY_SERIALIZATION_CONTENT_CLASS_NAME = "tessel.serialization.ArraySerializationContent";
inline constexpr const char* ARRAY_SAVE_METHOD_NAME = "modifyOutgoingArraySerializationContent";
inline constexpr const char* ARRAY_BEFORE_RECONSTRUCT_LOAD_METHOD_NAME = "modifyIncomingArraySerializationContent";

} // namespace object_serialization
