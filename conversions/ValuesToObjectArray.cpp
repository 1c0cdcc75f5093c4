// Value-object arrays rebuilt as native object arrays, heterogeneous and
// empty arrays included, and a value object stored into one element.
#include "conversions/ValuesToObjectArray.hpp"

#include "common/Diagnostics.hpp"
#include "common/SoleOwner.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/Names.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ValueObjectQxImpl.hpp"
#include "serialization/LoadPath.hpp"

#include <utility>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;

namespace {

const kcos::COSInternedBase& heterogeneousMixin() {
    static const kcos::COSInternedBase mixin = makeInterned(kcos::HETEROGENEOUS_MIXIN_NAME);
    return mixin;
}

void requireDimensions(const std::vector<std::size_t>& dims) {
    if (dims.size() < minimumObjectArrayDimensions) errors::throwTooFewDimensions(dims.size());
}

// Every element must be a value object to rebuild: a client that sized an
// array and filled only part of it is told which element is missing before
// any class is asked anything or any array method runs.
void requireEveryElement(const td::ValueObjectArray& valueObjects) {
    const td::ValueObject* first = std::as_const(valueObjects).begin();
    const td::ValueObject* last = std::as_const(valueObjects).end();
    for (const td::ValueObject* element = first; element != last; ++element)
        if (!*element) errors::throwUnsetElement(static_cast<std::size_t>(element - first));
}

// What the class's static "empty" answers for the dimensions; an empty
// double array of them when it fails.
OwnedQxArray emptyArrayOf(const kcos::COSInternedBase& className, const std::vector<std::size_t>& dims) {
    OwnedQxArray row(qxCreateDoubleMatrix(1, dims.size()));
    auto* extents = static_cast<double*>(qxGetData(row.get()));
    for (std::size_t i = 0; i < dims.size(); ++i) extents[i] = static_cast<double>(dims[i]);
    static const kcos::COSInternedBase empty = makeInterned("empty");
    qxArray* output = nullptr;
    const qxArray* inputs[] = {row.get()};
    try {
        if (omCallMethod(className, empty, kcos::getSystemClient(), 1, &output, 1, inputs, true) && output)
            return from_tessel(output);
    } catch (...) {}
    return from_tessel(qxCreateNumericArray(dims.size(), dims.data(), qxDOUBLE_CLASS));
}

// The elements of a value-object array that nobody else holds, for the
// caller to let go of one by one; null when someone else may read them.
td::ValueObjectArrayImpl::Elements* consumableElements(const td::ValueObjectArray& valueObjects) {
    auto* impl = dynamic_cast<td::ValueObjectArrayImpl*>(valueObjects.impl());
    return impl && impl->refCount() == 1 ? &impl->elements() : nullptr;
}

} // namespace

OwnedQxArray fillObjectArray(const td::ValueObjectArray& valueObjects, IServerArrayFactoryImpl* serverArrayFactory,
                             const kcos::COSInternedBase& className, const kcos::COSClass* cls, bool consume) {
    const td::ArrayDimensions& dims = valueObjects.getDimensions();
    OwnedQxArray result = from_tessel(omCreateKCOSArray(dims.size(), dims.data(), className));
    const std::size_t count = valueObjects.getNumberOfElements();
    // An array handed over whole is let go of as it is loaded: each value
    // object goes while it is still in the cache, and its memory is there
    // for the objects that follow, instead of all of them living to the end.
    td::ValueObjectArrayImpl::Elements* handedOver = consume ? consumableElements(valueObjects) : nullptr;
    ClassMemo lastClass;
    for (std::size_t i = 0; i < count; ++i) {
        // What an incoming-array method returned is checked here.
        if (!valueObjects[i]) errors::throwUnsetElement(i);
        omSetArrayElement(result.get(), i,
                          deserializeElement(valueObjects[i], serverArrayFactory, &lastClass,
                                             handedOver ? &(*handedOver)[i] : nullptr));
        if (handedOver) (*handedOver)[i] = td::ValueObject();
    }
    if (cls->isDerivedFrom(heterogeneousMixin())) {
        try {
            MD_LOG_DEBUG(diagnostics::serializationLogger(), "Set Class for Heterogeneous: " << cls->getName());
            omSetClassOfHeterogeneousArray(result.get());
        } catch (const std::exception&) {
            throw td::tessel::EInvalidHetClass();
        }
    }
    return result;
}

OwnedQxArray createQxArrayFromValueObjectArray(td::Array&& valueObjects, IServerArrayFactoryImpl* serverArrayFactory,
                                               bool skipArrayCustomization) {
    const td::ValueObjectArray array(std::move(valueObjects));
    const td::ArrayDimensions& dims = array.getDimensions();
    requireDimensions(dims);
    requireEveryElement(array);
    const bool heterogeneous = array.isHeterogeneousArray();
    td::ClassInfo classInfo;
    if (heterogeneous) {
        if (array.getNumberOfElements() == 0) errors::throwEmptyHeterogeneousArray();
        classInfo = array[0].getClassInfo();
    } else {
        classInfo = array.getClassInfo();
    }
    const std::string hostClassName = toHostClassName(classInfo.getClassIdentifier());
    const kcos::COSInternedBase className = makeInterned(hostClassName);
    const kcos::COSClass* cls =
        errors::guardNonConcurrent(hostClassName, [&] { return kcos::COSClass::getClass(className); });
    if (!cls) throw td::tessel::EInvalidKCOSClassName();
    if (heterogeneous && !cls->isDerivedFrom(heterogeneousMixin())) throw td::tessel::EKCOSClassNotHeterogeneous();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Convert value object to qxArray: " << hostClassName);

    if (array.getNumberOfElements() == 0) return emptyArrayOf(className, dims);
    static const kcos::COSInternedBase arrayMixin =
        makeInterned(object_serialization::CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME);
    if (!skipArrayCustomization && cls->isDerivedFrom(arrayMixin))
        return fillObjectArray(td::ValueObjectArray(loadArray(array, cls)), serverArrayFactory, className, cls, false);
    return fillObjectArray(array, serverArrayFactory, className, cls, true);
}

OwnedQxArray createObjectQxArrayFromClassInfo(const td::ClassInfo& classInfo, std::vector<std::size_t>&& dims) {
    requireDimensions(dims);
    const kcos::COSInternedBase className = makeInterned(toHostClassName(classInfo.getClassIdentifier()));
    return from_tessel(omCreateKCOSArray(dims.size(), dims.data(), className));
}

OwnedQxArray createObjectArrayForClass(const std::string& className, const std::vector<std::size_t>& dims) {
    // The builtin-based case reads the first two extents.
    requireDimensions(dims);
    const kcos::COSInternedBase name = makeInterned(className);
    if (!kcos::COSClass::getClass(name)) throw td::tessel::EInvalidKCOSClassName();
    if (omIsSubclassOfBuiltin(name)) return from_tessel(omCreateKCOSBuiltinBasedMatrix(dims[0], dims[1], name));
    return from_tessel(omCreateKCOSArray(dims.size(), dims.data(), name));
}

void setObjectArrayElement(qxArray* array, td::ValueObject value, std::size_t index) {
    requireSoleOwner(array, "setObjectArrayElement");
    if (auto* impl = dynamic_cast<ValueObjectQxImpl*>(value.impl())) {
        omSetArrayElement(array, index, impl->object());
        return;
    }
    // A detached value object has no live object to store: load one from it.
    td::tessel::ServerArrayFactory factory(true, false, true, true, false, true, true);
    omSetArrayElement(array, index, deserializeElement(value, &factory));
}

} // namespace foundation::extdata::matrix_data
