// The save path: save customization, then the object's listed and dynamic
// properties, or the single "__CustomSave" property.
#include "serialization/SavePath.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/ElementSerialization.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/tesseldata/Object.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyAccess.hpp"
#include "serialization/ArrayCustomization.hpp"
#include "serialization/KDASerializationObject.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;
using td::tessel::detail::ObjectIDSet;

namespace {

// What the class's save customization returned: a value handle and its
// data type. The value is released on every exit.
struct SaveOutput {
    kcos::COSValueHandle value = 0;
    kcos::COSDataTypePtr type;
    SaveOutput() = default;
    SaveOutput(const SaveOutput&) = delete;
    SaveOutput& operator=(const SaveOutput&) = delete;
    ~SaveOutput() { kcos::releaseValue(value); }

    // The output as a native array of its own type; any failure means the
    // save method returned something that cannot stand for the object.
    OwnedQxArray toNative() {
        if (!type) throw td::tessel::ECustomSaveReturnedBadQxArray();
        try {
            const kcos::COSConversion* conversion = kcos::COSTypeRepository::getConversion(anyType(), type->getId());
            OwnedQxArray native(conversion ? conversion->valueToNative(value) : nullptr);
            if (!native) throw td::tessel::ECustomSaveReturnedBadQxArray();
            kcos::releaseValue(std::exchange(value, 0));
            return native;
        } catch (const td::tessel::ECustomSaveReturnedBadQxArray&) {
            throw;
        } catch (...) {
            throw td::tessel::ECustomSaveReturnedBadQxArray();
        }
    }
};

struct SaveContext {
    IServerArrayFactoryImpl* factory;
    ObjectIDSet& passThrough;
    td::SerializationContext& serializationContext;

    td::Array toArray(const qxArray* native) const {
        return factory->createArrayFromQxArray(native, passThrough, serializationContext);
    }
};

void saveDynamicProperties(td::ValueObject& valueObject, kcos::COSObject& obj, const kcos::COSClass* cls,
                           const SaveContext& ctx) {
    const kcos::COSClient& system = kcos::getSystemClient();
    for (kcos::COSIterator it(obj); !it.done(); it.next()) {
        // Held for the step: converting the value runs class code (save
        // hooks of the objects it holds), which may delete this object and
        // with it the dynamic property this step reads.
        const kcos::COSInterfacePtr member(it.current());
        const kcos::COSPropInfo& info = requirePropInfo(member.get());
        if (!isListedProperty(info)) continue;
        const kcos::COSValueHandle value = obj.getProperty(member.get(), system);
        OwnedQxArray native;
        try {
            native = convertPropertyValue(info, value);
        } catch (...) {
            obj.releaseProperty(value, system);
            throw;
        }
        obj.releaseProperty(value, system);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Getting dynamic property: " << info.getName()
                                                  << " from obj and setting on serialized representation");
        const td::TesselPropertyIdentifier identifier(fromHostClassName(cls->getInternedName()), info.getName());
        if (valueObject.hasDynamicProperty(identifier)) {
            td::Array converted = ctx.toArray(native.get());
            const int type = static_cast<int>(converted.getType());
            td::standalone::detail::setProperty(valueObject, identifier, std::move(converted));
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "KCOS to KDA: " << identifier.toString() << ", Type: " << type);
        } else {
            MD_LOG_DEBUG(diagnostics::serializationLogger(), "Adding property value for dynamic property: "
                                                                 << info.getName() << " as it does not exist in KDA");
            td::standalone::detail::addDynamicProperty(valueObject, td::TesselPropertyIdentifier(info.getName()),
                                                       info.getDataTypeId().str(), ctx.toArray(native.get()));
        }
    }
}

// Makes room in a value object for one entry per listed property of a
// class at once, so that filling it allocates nothing per property.
void reserveListedProperties(td::ValueObject& valueObject, const kcos::COSClass& cls) {
    const auto& properties = cls.allProperties();
    td::standalone::detail::reserveProperties(
        valueObject,
        static_cast<std::size_t>(std::count_if(properties.begin(), properties.end(),
                                               [](const kcos::COSPropInfo* p) { return isListedProperty(*p); })));
}

void updateValueObjectFromObject(td::ValueObject& valueObject, kcos::COSInterfacePtr object, const kcos::COSClass* cls,
                                 SaveOutput& output, const SaveContext& ctx) {
    if (output.type) {
        // The save method kept the type: what it returned is what is saved.
        kcos::COSInterfacePtr replacement;
        try {
            OwnedQxArray native = output.toNative();
            replacement = omGetArrayElement(native.get(), 0);
        } catch (const td::tessel::ECustomSaveReturnedBadQxArray&) {
            throw;
        } catch (...) {
            throw td::tessel::ECustomSaveReturnedBadQxArray();
        }
        object = std::move(replacement);
    }
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Update ValueObject from obj or updated obj");
    kcos::COSObject* obj = kcos::cosiToObject(object.get());
    if (!obj || obj->isDeleted() || obj->isInvalid()) return;

    // Room for every property the visit may add, made at once.
    reserveListedProperties(valueObject, *cls);
    tessel_array_helpers::CreateClientPropVisitor visitor(&valueObject, object, ctx.factory, ctx.passThrough,
                                                          ctx.serializationContext);
    cls->accept(visitor);
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Update ValueObject with dynamic properties from obj or updated obj");
    saveDynamicProperties(valueObject, *obj, cls, ctx);
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "qxarray to KDA completed for: " << cls->getName());
}

void saveDifferentType(td::ValueObject& valueObject, SaveOutput& output, const SaveContext& ctx) {
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Process different type from saveobj");
    OwnedQxArray native = output.toNative();
    try {
        td::standalone::detail::addProperty(valueObject, td::TesselPropertyIdentifier(CUSTOM_SAVE_PROPERTY_NAME),
                                            ctx.toArray(native.get()));
    } catch (const td::PropertyExistsException&) {
        errors::throwPropertyExists(CUSTOM_SAVE_PROPERTY_NAME,
                                    toHostClassName(valueObject.getClassInfo().getClassIdentifier()));
    }
}

// Whether a value the customization kept unconverted is already what the
// factory would make of it: numbers and strings are kept as any conversion
// keeps them (a number's elements copied when small, a share of its array
// otherwise; strings converted, standing for their array until written), so
// converting one again would only make a native copy and convert it anew.
bool keptAsConverted(const td::Array& value) {
    if (const qxArray* native = td::tessel::ArrayFactory::getQxArray(value)) {
        const qxStorage storage = qx::detail::storageOf(native);
        return storage == qxStorage::Numeric || storage == qxStorage::Strings;
    }
    if (!value) return false;
    switch (value.getType()) {
    case td::ArrayType::TESSEL_STRING:
    case td::ArrayType::LOGICAL:
    case td::ArrayType::CHAR:
    case td::ArrayType::DOUBLE:
    case td::ArrayType::SINGLE:
    case td::ArrayType::INT8:
    case td::ArrayType::UINT8:
    case td::ArrayType::INT16:
    case td::ArrayType::UINT16:
    case td::ArrayType::INT32:
    case td::ArrayType::UINT32:
    case td::ArrayType::INT64:
    case td::ArrayType::UINT64: return true;
    default: return false;
    }
}

// Values the customization kept unconverted pass through the factory of the
// whole save, so nested objects and handles take their serialized form; each
// pair keeps its name. Numbers and strings are already in that form and stay
// as they are.
void finalizeElementContent(const KDASerializationObject& content, td::ValueObject& valueObject,
                            const SaveContext& ctx) {
    boost::container::small_vector<std::pair<td::TesselPropertyIdentifier, td::Array>, 8> converted;
    const auto collect = [&](td::PropertyIterator it, const td::PropertyIterator& end) {
        for (; it != end; ++it) {
            const td::Property property = *it;
            td::Array value = property.castToArray();
            if (keptAsConverted(value)) continue;
            OwnedQxArray native = nativeValueOf(value, ctx.factory);
            converted.emplace_back(property.getIdentifier(), ctx.toArray(native.get()));
        }
    };
    // Converted first, then stored: a conversion may run nested saves, and
    // the pairs must not change while they are walked.
    collect(valueObject.begin(), valueObject.end());
    collect(valueObject.beginDynamic(), valueObject.endDynamic());
    for (auto& [id, value] : converted) td::standalone::detail::setProperty(valueObject, id, std::move(value));
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Return element-based serialization content for object of class: "
                                                         << content.getClassName() << " with "
                                                         << valueObject.numOfProperties() << " number of properties.");
}

void saveWithElementContent(td::ValueObject& valueObject, kcos::COSInterfacePtr object, const kcos::COSClass* cls,
                            const SaveContext& ctx) {
    static const kcos::COSInternedBase contentClass =
        makeInterned(object_serialization::ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME);
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Invoke modifyOutgoingSerializationContent");
    // The object's values are converted below, and objects among them are
    // saved inside this save: one level of object nesting, counted as the
    // property visitor counts its own.
    const SaveNestingLevel depth;
    depth.refuseBeyondLimit(cls->getName());
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Constructing the ValueObject from obj for "
                     << kcos::nameresolution::getBaseClassNameFromFullName(cls->getName()));
    auto content = std::make_shared<KDASerializationObject>(&valueObject, ctx.factory);
    const ContentScope scope(*content);
    // Named as on the way in, so error texts name the class and qualified
    // names carry its package.
    content->describeClass(*cls);

    // Room for the pairs the content starts with, made at once.
    reserveListedProperties(valueObject, *cls);

    SaveOutput output;
    output.value = kcos::valueFromNative(
        OwnedQxArray(omCreateKCOSScalar(object_serialization::detail::createSerializationContent(object, content))));
    output.type = kcos::COSTypeRepository::getType(contentClass);
    const bool invoked =
        object_serialization::customSaveAndSerialize(object, output.value, output.type, ctx.serializationContext)
            .second;
    finalizeElementContent(*content, valueObject, ctx);
    MD_LOG_DEBUG(
        diagnostics::serializationLogger(),
        "Finished invoking modifyOutgoingSerializationContent with successfullyInvoked set to: " << (invoked ? 1 : 0));
}

} // namespace

void saveElement(td::ValueObject& valueObject, IServerArrayFactoryImpl* serverArrayFactory,
                 kcos::COSInterfacePtr object, const kcos::COSClass* cls, ObjectIDSet& passThrough,
                 td::ArrayFactory& arrayFactory, td::SerializationContext& serializationContext) {
    const SaveContext ctx{serverArrayFactory, passThrough, serializationContext};
    if (hasElementMixin(*cls)) return saveWithElementContent(valueObject, std::move(object), cls, ctx);

    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Invoke customSave on " << cls->getName());
    SaveOutput output;
    const bool differentType = cls->getSaveCustomization().run(object.get(), output.value, output.type);
    MD_LOG_DEBUG(diagnostics::serializationLogger(),
                 "Finished invoking saveobj with differentType = " << (differentType ? 1 : 0));

    if (differentType) {
        MD_LOG_DEBUG(diagnostics::serializationLogger(), "Update PV pairs after save as struct");
        saveDifferentType(valueObject, output, ctx);
        return;
    }
    if (cls->isEnumeration()) {
        OwnedQxArray wrapped(omCreateKCOSScalar(object));
        const kcos::COSInternedBase member = omGetEnumerationID(wrapped.get(), 0);
        valueObject = arrayFactory.createEnumerationObject(valueObject.getClassInfo(), member.str());
    }
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Update PV pairs after save as object");
    updateValueObjectFromObject(valueObject, std::move(object), cls, output, ctx);
}

td::TypedArray<td::ValueObject> saveArray(td::TypedArray<td::ValueObject> valueObjects, IServerArrayFactoryImpl*,
                                          const qxArray* sourceArray, const kcos::COSClass* cls) {
    kcos::COSMethodInfo* method = firstMethodNamed(*cls, object_serialization::ARRAY_SAVE_METHOD_NAME);
    if (!method) return valueObjects;
    if (!method->isStatic()) {
        errors::warnNonStaticCustomizationMethod(object_serialization::ARRAY_SAVE_METHOD_NAME, cls->getName());
        return valueObjects;
    }
    if (method->getNumberOfOutputs() > 0) {
        errors::warnTooManyOutputs();
        return valueObjects;
    }
    return runArrayMethod(*method, valueObjects, {sourceArray});
}

} // namespace foundation::extdata::matrix_data
