// The native content object that carries a serialization object into the
// element-wise customization methods of a class, and the way back from it.
#pragma once

#include "host/object_serialization/SerializationObject.hpp"

#include <memory>

namespace object_serialization {

namespace detail {
// An object of the element content class around the serialization object.
// The save form also carries the object being saved.
kcos::COSInterfacePtr createSerializationContent(kcos::COSInterfacePtr object,
                                                 std::shared_ptr<SerializationObject> content);
kcos::COSInterfacePtr createSerializationContent(std::shared_ptr<SerializationObject> content);
} // namespace detail

// The serialization object behind a content argument (a 1-by-1 array of the
// element content class); "TESSEL:loadsave:notSerializationContent" for
// anything else.
SerializationObject& elementContentOf(const qxArray* content);
// The object a save-form content was made for; empty for a load-form one.
kcos::COSInterfacePtr savedObjectOf(const qxArray* content);

} // namespace object_serialization
