// Names the serialization-customization library gives to its mixins,
// content classes and customization methods.
#pragma once

namespace object_serialization {

inline constexpr const char* CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME = "tessel.mixin.CustomElementSerialization";
inline constexpr const char* CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME = "tessel.mixin.CustomArraySerialization";
inline constexpr const char* ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME =
    "tessel.serialization.ElementSerializationContent";
inline constexpr const char* ARRAY_SERIALIZATION_CONTENT_CLASS_NAME = "tessel.serialization.ArraySerializationContent";
inline constexpr const char* ARRAY_SAVE_METHOD_NAME = "modifyOutgoingArraySerializationContent";
inline constexpr const char* ARRAY_BEFORE_RECONSTRUCT_LOAD_METHOD_NAME = "modifyIncomingArraySerializationContent";
// Methods of classes with the element mixin: the outgoing one edits the
// content of an object being saved (inputs: content, object); the incoming
// one edits the content before an object is loaded (input: content); the
// finalizing one writes it into the new object (inputs: object, content;
// it may return the object to keep). A class without a finalizing method
// has the content written into the object as it stands.
inline constexpr const char* ELEMENT_SAVE_METHOD_NAME = "modifyOutgoingSerializationContent";
inline constexpr const char* ELEMENT_LOAD_METHOD_NAME = "modifyIncomingSerializationContent";
inline constexpr const char* ELEMENT_FINALIZE_METHOD_NAME = "finalizeIncomingObject";

} // namespace object_serialization
