// The load path: class-system objects rebuilt from their serialized value
// objects, with the class's load customization.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

#include <string>

namespace foundation::extdata::matrix_data {

// The class last looked up for a class info, kept by a loop over the
// elements of one array, which mostly share one class info: the next
// element with that class info is not looked up again. Holds the class
// info (its address names it) and the class.
struct ClassMemo {
    foundation::tesseldata::ClassInfo classInfo;
    boost::intrusive_ptr<const kcos::COSClass> cls;
    std::string hostName;
};

// A new object of the value object's class, loaded from it. `handedOver`
// is the same value object when the caller lets go of it: where nobody else
// holds it, the load may edit it instead of a copy (the element-mixin
// incoming methods do), and the caller must not read it afterwards.
kcos::COSInterfacePtr deserializeElement(
    const foundation::tesseldata::ValueObject& valueObject,
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory, ClassMemo* memo = nullptr,
    foundation::tesseldata::ValueObject* handedOver = nullptr);

// An object of the class ready to be loaded: constructed for
// construct-on-load classes, otherwise a bare instance; a deleted handle
// when asked for.
kcos::COSInterfacePtr createObjectForLoad(const std::string& className, bool deletedHandle);
// The same for a class already looked up.
kcos::COSInterfacePtr createObjectForLoad(const kcos::COSClass& cls, const std::string& className);

// Writes the saved pairs into the object and runs the class's load
// customization; `object` may be replaced by the object the class keeps.
void loadElement(const foundation::tesseldata::ValueObject& valueObject, kcos::COSInterfacePtr& object,
                 const std::string& className,
                 foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory,
                 foundation::tesseldata::ValueObject* handedOver = nullptr);

// The array-wise load of classes with the array-serialization mixin: the
// class's static array load method edits the value objects before they are
// rebuilt (it may drop or add elements). A method that is not static is not
// run: a warning, and the input comes back.
foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> loadArray(
    foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> valueObjects, const kcos::COSClass* cls);

// The class-defined properties as the fields of a new 1-by-1 structure.
OwnedQxArray valueObjectToStruct(const foundation::tesseldata::ValueObject& valueObject,
                                 foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory);

} // namespace foundation::extdata::matrix_data
