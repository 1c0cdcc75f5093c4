// The load path: object creation for loading, property writes without
// access checks, the load customization and the structure fallback.
#include "serialization/LoadPath.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyAccess.hpp"
#include "serialization/ArrayCustomization.hpp"
#include "serialization/KDASerializationObject.hpp"
#include "serialization/SavePath.hpp"

#include <stdexcept>
#include <vector>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;

namespace {

kcos::COSClass* requireClass(const std::string& className) {
    const kcos::COSInternedBase name = makeInterned(className);
    kcos::COSClass* cls = errors::guardNonConcurrent(className, [&] { return kcos::COSClass::getClass(name); });
    if (!cls) throw td::tessel::EInvalidKCOSClassName();
    return cls;
}

// Runs the class's load method with a structure or the object itself. User
// errors and interruptions are the caller's to see; anything else means the
// method itself broke.
void runLoadMethod(const kcos::COSLoadCustomization& load, kcos::COSInterfacePtr& object, const qxArray* input) {
    try {
        load.run(object, input, anyType());
    } catch (const foundation::core::except::IUserException&) {
        throw;
    } catch (const Orrery::System::InterruptException&) {
        throw;
    } catch (...) {
        errors::throwCustomLoadFailed();
    }
}

void loadOrdinaryElement(const td::ValueObject& valueObject, kcos::COSInterfacePtr& object,
                         const std::string& className, IServerArrayFactoryImpl* factory) {
    const kcos::COSClass* cls = kcos::cosiToObject(object.get())->getClass();
    const kcos::COSLoadCustomization& load = cls->getLoadCustomization();
    bool customSaveSeen = false;
    // Once a write fails it stays failed: later successful writes must not
    // hide the data that did not arrive.
    bool failed = false;

    for (auto it = valueObject.begin(), end = valueObject.end(); it != end; ++it) {
        const td::Property property = *it;
        const td::TesselPropertyIdentifier& id = property.getIdentifier();
        const td::Array value = property.castToArray();
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "KDA to KCOS: " << id.getClassName() << ":" << id.getPropertyName()
                                     << ", Type: " << static_cast<int>(value.getType()));
        OwnedQxArray native = nativeValueOf(value, factory);
        if (id.getPropertyName() == CUSTOM_SAVE_PROPERTY_NAME) {
            customSaveSeen = true;
            MD_LOG_DEBUG(diagnostics::serializationLogger(), "Invoke loadobj with struct for class: " << className);
            load.run(object, native.get(), anyType());
            break;
        }
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Setting property: " << id.getPropertyName() << " on object of class: " << className);
        if (native &&
            setPropertyValue(object, className, id, native.get(), "any", false) == PropertyWrite::RefusalTolerated) {
            failed = true;
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "ERROR: " << id.getClassName() << ":" << id.getPropertyName()
                                   << ", Type: " << static_cast<int>(value.getType()));
            break;
        }
    }

    for (auto it = valueObject.beginDynamic(), end = valueObject.endDynamic(); it != end; ++it) {
        const td::Property property = *it;
        const td::TesselPropertyIdentifier& id = property.getIdentifier();
        OwnedQxArray native = nativeValueOf(property.castToArray(), factory);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Setting dynamic property: " << id.getPropertyName() << " on object of class: " << className);
        if (native && setPropertyValue(object, className, id, native.get(), property.getDataTypeName(), true) ==
                          PropertyWrite::RefusalTolerated) {
            failed = true;
            break;
        }
    }

    if (failed) {
        OwnedQxArray fields = valueObjectToStruct(valueObject, factory);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Try and invoke loadobj with struct after unsuccessful obj creation for class: " << className);
        runLoadMethod(load, object, fields.get());
        return;
    }
    if (customSaveSeen) {
        load.complete(object, 0);
        return;
    }
    // The load hook sees the object itself. Without a hook the entry would
    // only restore fields of a saved structure, and an object is none, so
    // nothing is made or run for it; the step is logged either way.
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Invoke loadobj with struct if not already done, for class: " << className);
    if (load.hasHook()) {
        OwnedQxArray self(omCreateKCOSScalar(object));
        runLoadMethod(load, object, self.get());
    }
    load.complete(object, 0);
}

kcos::COSInterfacePtr constructForLoad(const kcos::COSClass& cls, const std::string& className) {
    OwnedQxArray constructed(omConstructObjectWithClient(cls.getId(), 0, nullptr, kcos::getSystemClient()));
    if (!constructed) throw td::tessel::CouldNotCallConstructorException(className);
    return omGetArrayElement(constructed.get(), 0);
}

// The value object the incoming-content methods edit: one handed over that
// nobody else holds, nor any pair of it, is edited itself; any other is
// copied first, so that what the caller holds stays as it was.
td::ValueObject editableValueObject(const td::ValueObject& valueObject, td::ValueObject* handedOver) {
    if (handedOver && handedOver->impl() == valueObject.impl())
        if (const auto* own = dynamic_cast<const td::standalone::ValueObjectImpl*>(handedOver->impl());
            own && own->heldAlone())
            return std::move(*handedOver);
    return valueObject.clone();
}

// The class's incoming-content methods edit the value object through a
// serialization object; the class's load customization writes the result
// into the object.
void loadMixinElement(const td::ValueObject& valueObject, td::ValueObject* handedOver, kcos::COSInterfacePtr& object,
                      const std::string& className, IServerArrayFactoryImpl* factory) {
    const kcos::COSClass* cls = kcos::cosiToObject(object.get())->getClass();
    if (cls->isConstructOnLoad()) object = constructForLoad(*cls, className);
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Create element-wise serialized representation for object of class: " << className);
    const kcos::COSLoadCustomization& load = cls->getLoadCustomization();
    static const kcos::COSInternedBase contentClass =
        makeInterned(object_serialization::ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME);

    td::ValueObject copy = editableValueObject(valueObject, handedOver);
    auto content = std::make_shared<KDASerializationObject>(&copy, factory);
    const ContentScope scope(*content);
    content->describeClass(*cls);
    OwnedQxArray contentArray(omCreateKCOSScalar(object_serialization::detail::createSerializationContent(content)));
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Invoke modifyIncoming and/or finalizeIncoming object of class: " << className);
    load.run(object, contentArray.get(), contentClass);
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Finished customization. Ready to serialize object of class: " << className);
}

} // namespace

kcos::COSInterfacePtr createObjectForLoad(const std::string& className, bool deletedHandle) {
    const kcos::COSClass* cls = requireClass(className);
    if (deletedHandle) return omCreateDeletedHandle(cls->getId());
    return createObjectForLoad(*cls, className);
}

kcos::COSInterfacePtr createObjectForLoad(const kcos::COSClass& cls, const std::string& className) {
    // Element-mixin classes are constructed by their own load step.
    if (cls.isConstructOnLoad() && !hasElementMixin(cls)) return constructForLoad(cls, className);
    kcos::COSInterfacePtr object = cls.bareInstance();
    cls.setupBareInstance(object.get());
    kcos::cosiToObject(object.get())->setupForLoad();
    cls.completeBareInstance(object.get());
    return object;
}

void loadElement(const td::ValueObject& valueObject, kcos::COSInterfacePtr& object, const std::string& className,
                 IServerArrayFactoryImpl* serverArrayFactory, td::ValueObject* handedOver) {
    const kcos::COSObject* obj = kcos::cosiToObject(object.get());
    if (!obj) throw td::tessel::EInvalidKCOSClassName();
    if (hasElementMixin(*obj->getClass()))
        return loadMixinElement(valueObject, handedOver, object, className, serverArrayFactory);
    loadOrdinaryElement(valueObject, object, className, serverArrayFactory);
}

namespace {

// Enumeration members are the class's own objects: loading one names it, it
// never makes a new one.
[[gnu::noinline]] kcos::COSInterfacePtr enumerationMemberOf(const td::ClassInfo& classInfo, const char* member) {
    const std::string className = toHostClassName(classInfo.getClassIdentifier());
    const kcos::COSClass* cls = requireClass(className);
    kcos::COSInterfacePtr found = cls->findEnumerationMember(makeInterned(member));
    if (!found) throw td::tessel::EInvalidEnumerationName();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Deserialize: " << className);
    return found;
}

[[gnu::noinline]] void rememberClass(ClassMemo& memo, td::ClassInfo classInfo) {
    std::string className = toHostClassName(classInfo.getClassIdentifier());
    const kcos::COSClass* cls = requireClass(className);
    memo = ClassMemo{std::move(classInfo), cls, std::move(className)};
}

} // namespace

// One frame per nesting level of a load: what only some elements need
// (enumeration members, a class not met before) is done in functions of its
// own, so their locals take no room on the levels below.
kcos::COSInterfacePtr deserializeElement(const td::ValueObject& valueObject,
                                         IServerArrayFactoryImpl* serverArrayFactory, ClassMemo* memo,
                                         td::ValueObject* handedOver) {
    td::ClassInfo classInfo = valueObject.getClassInfo();
    if (const char* member = valueObject.getEnumerationMemberName(); member && *member)
        return enumerationMemberOf(classInfo, member);
    ClassMemo own;
    if (!memo) memo = &own;
    if (!memo->cls || classInfo.impl() != memo->classInfo.impl()) rememberClass(*memo, std::move(classInfo));
    kcos::COSInterfacePtr object = createObjectForLoad(*memo->cls, memo->hostName);
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Deserialize: " << memo->hostName);
    loadElement(valueObject, object, memo->hostName, serverArrayFactory, handedOver);
    return object;
}

td::TypedArray<td::ValueObject> loadArray(td::TypedArray<td::ValueObject> valueObjects, const kcos::COSClass* cls) {
    kcos::COSMethodInfo* method =
        firstMethodNamed(*cls, object_serialization::ARRAY_BEFORE_RECONSTRUCT_LOAD_METHOD_NAME);
    if (!method) return valueObjects;
    if (!method->isStatic()) {
        errors::warnNonStaticCustomizationMethod(object_serialization::ARRAY_BEFORE_RECONSTRUCT_LOAD_METHOD_NAME,
                                                 cls->getName());
        return valueObjects;
    }
    return runArrayMethod(*method, valueObjects, {});
}

OwnedQxArray valueObjectToStruct(const td::ValueObject& valueObject, IServerArrayFactoryImpl* serverArrayFactory) {
    std::vector<std::string> fields;
    std::vector<td::Array> values;
    for (auto it = valueObject.begin(), end = valueObject.end(); it != end; ++it) {
        const td::Property property = *it;
        fields.push_back(property.getIdentifier().getPropertyName());
        values.push_back(property.castToArray());
    }
    OwnedQxArray result = do_create_struct({1, 1}, fields);
    for (std::size_t f = 0; f < fields.size(); ++f)
        qxSetField(result.get(), 0, fields[f].c_str(), nativeValueOf(values[f], serverArrayFactory).release());
    return result;
}

} // namespace foundation::extdata::matrix_data
