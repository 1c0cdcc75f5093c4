// Array customization methods run on array-based content wrapped in an
// object of the array content class.
#include "serialization/ArrayCustomization.hpp"

#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ArrayBasedContent.hpp"
#include "host/object_serialization/Names.hpp"

#include <memory>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;

// Takes the first entry findMethods gives for the interned name; an empty result gives null, so
// callers must check before dereferencing.
kcos::COSMethodInfo* firstMethodNamed(const kcos::COSClass& cls, const char* name) {
    const std::vector<kcos::COSInterface*> methods = cls.findMethods(makeInterned(name));
    return methods.empty() ? nullptr : kcos::cosiToMethod(methods.front());
}

td::TypedArray<td::ValueObject> runArrayMethod(kcos::COSMethodInfo& method,
                                               const td::TypedArray<td::ValueObject>& values,
                                               const std::vector<const qxArray*>& moreInputs) {
    // Interned once, on the first call, and shared by later calls.
    static const kcos::COSInternedBase contentClassName =
        makeInterned(object_serialization::ARRAY_SERIALIZATION_CONTENT_CLASS_NAME);
    try {
        auto content = std::make_shared<object_serialization::ArrayBasedContent>(td::ValueObjectArray(values));
        // The content becomes the wrapped data of a content-class object, held in a one-element
        // array that goes to the method as its first input, before moreInputs in their order.
        OwnedQxArray scalar(omCreateKCOSScalar(omWrapData(contentClassName, std::move(content))));
        std::vector<const qxArray*> inputs{scalar.get()};
        inputs.insert(inputs.end(), moreInputs.begin(), moreInputs.end());
        std::vector<OwnedQxArray> outputs;
        // Outputs are not read: the result is taken from the content after the call.
        method.invoke(kcos::getSystemClient(), inputs, 0, outputs);

        // Read back through the wrapper, which alone owns the content.
        const kcos::COSInterfacePtr wrapper = omGetArrayElement(scalar.get(), 0);
        const kcos::COSObject* obj = kcos::cosiToObject(wrapper.get());
        void* data = obj ? obj->getWrappedData(kcos::COSClass::getClass(contentClassName)) : nullptr;
        // A wrapper that is not of the content class gives no data and raises
        // EInvalidKCOSClassName.
        if (!data) throw td::tessel::EInvalidKCOSClassName();
        return static_cast<object_serialization::ArrayBasedContent*>(data)->getValueObjectArray();
    } catch (const foundation::core::except::IUserException& e) {
        throw td::tessel::CustomizationUserException(e.getMessageID().id(), e.what());
    } catch (const Orrery::System::InterruptException&) {
        errors::throwInterruption();
    }
}

} // namespace foundation::extdata::matrix_data
