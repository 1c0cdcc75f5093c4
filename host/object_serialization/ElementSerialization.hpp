// Element-wise save and load customization: runs the outgoing and incoming
// content methods of classes derived from the element mixin.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Handles.hpp"

#include <utility>

namespace object_serialization {

// Saves an object of an element-mixin class. `output` holds the native
// content (a 1-by-1 array of the element content class, as a value handle):
// the object's saved properties are added to it, then the class's outgoing
// method edits it. First flag: the class defines an outgoing method; second:
// the method was invoked. Errors of the method pass to the caller.
std::pair<bool, bool> customSaveAndSerialize(const kcos::COSInterfacePtr& object, kcos::COSValueHandle output,
                                             const kcos::COSDataTypePtr& outputType,
                                             foundation::tesseldata::SerializationContext& context);

// The load customization of element-mixin classes (registered with the class
// system): the incoming method edits the content, then the finalizing
// method, or without one the content itself, writes it into the object.
void loadElementContent(const kcos::COSClass& cls, kcos::COSInterfacePtr& object, const qxArray* content);

} // namespace object_serialization
