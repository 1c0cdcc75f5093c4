// New instances of class-system classes.
#include "objects/Instances.hpp"

#include "errors/RuntimeErrors.hpp"

namespace foundation::extdata::matrix_data {

kcos::COSInterfacePtr createPreparedInstance(const kcos::COSClass& cls) {
    kcos::COSInterfacePtr object = cls.newInstance();
    if (!object) errors::throwNoNewInstance();
    // prepareNewInstance runs before constructNewInstance, so the constructor sees the defaults
    // already set.
    cls.prepareNewInstance(object.get());
    cls.constructNewInstance(object.get());
    return object;
}

} // namespace foundation::extdata::matrix_data
