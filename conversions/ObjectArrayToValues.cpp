// Native object arrays copied into value objects: each element saved on
// its own, then the array's subscript-overload flag.
#include "conversions/ObjectArrayToValues.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/Names.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ClientClassInfo.hpp"
#include "serialization/SavePath.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;

namespace {

// The native array's own class. Looked up before any element is converted,
// so an array of a class the class system does not know stores nothing.
kcos::COSClass* classOfArray(const qxArray* source) {
    const kcos::COSInternedBase classId = omGetCOSClassID(source);
    kcos::COSClass* cls = errors::guardNonConcurrent(classId.str(), [&] { return kcos::COSClass::getClass(classId); });
    if (!cls) throw td::tessel::EInvalidKCOSClassName();
    return cls;
}

bool overloadsSubscripts(const kcos::COSClass* cls) {
    static const kcos::COSInternedBase subsref = makeInterned("subsref");
    static const kcos::COSInternedBase subsasgn = makeInterned("subsasgn");
    return !cls->findMethods(subsref).empty() || !cls->findMethods(subsasgn).empty();
}

} // namespace

void fillValueObjectsFromQxArray(td::TypedArray<td::ValueObject>& destination, const qxArray* source,
                                 IServerArrayFactoryImpl* serverArrayFactory, td::ArrayFactory& arrayFactory,
                                 bool skipArrayCustomization, td::tessel::detail::ObjectIDSet& passThrough,
                                 td::SerializationContext& serializationContext) {
    kcos::COSClass* arrayClass = classOfArray(source);
    // An empty destination asks for no element, only for the array's own
    // steps below. Any other size must be the array's: a larger one would
    // read past it and a smaller one would drop elements.
    const std::size_t size = destination.getNumberOfElements();
    const std::size_t count = size == 0 ? 0 : qxGetNumberOfElements(source);
    if (size != count) errors::throwSizeMismatch(size, count);

    // Elements of one class (all of them, unless the array is heterogeneous)
    // share the class info made for the first of them; the source's elements
    // keep their classes alive for the whole loop.
    const kcos::COSClass* infoClass = nullptr;
    td::ClassInfo classInfo;
    for (std::size_t i = 0; i < count; ++i) {
        kcos::COSInterfacePtr element = omGetArrayElement(source, i);
        kcos::COSObject* object = kcos::cosiToObject(element.get());
        if (!object) throw td::tessel::EInvalidKCOSClassName();
        const kcos::COSClass* cls = object->getClass();
        const std::string& className = cls->getName();
        MD_LOG_DEBUG(diagnostics::serializationLogger(), "Fill In Object Array: " << className);
        if (infoClass != cls) {
            classInfo = createClassInfoThroughFactory(className, fromHostClassName(cls->getInternedName()),
                                                      *serverArrayFactory, false);
            infoClass = cls;
        }
        td::ValueObject value = arrayFactory.createValueObject(classInfo);
        saveElement(value, serverArrayFactory, std::move(element), cls, passThrough, arrayFactory,
                    serializationContext);
        destination.mutableElement(i) = std::move(value);
    }

    const bool overloaded = overloadsSubscripts(arrayClass);
    static const kcos::COSInternedBase arrayMixin =
        makeInterned(object_serialization::CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME);
    if (!skipArrayCustomization && arrayClass->isDerivedFrom(arrayMixin))
        destination = saveArray(destination, serverArrayFactory, source, arrayClass);
    if (destination.impl()) destination.impl()->setSubscriptOverload(overloaded);
}

} // namespace foundation::extdata::matrix_data
