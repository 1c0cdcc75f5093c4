// Reading and writing single properties without access checks, and the
// save visitor with its nesting limit.
#include "objects/PropertyAccess.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/kcos/AddressSlot.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/Names.hpp"
#include "objects/ClassNames.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;

namespace {

thread_local std::uint32_t saveRecursionCounter = 0;

// How a write that the class system refuses ends: tolerated (loading goes
// on with the property unset) or raised to the caller.
enum class Refusal { Tolerate, Raise };

// The class system's write without access checks, with the refusals that
// end a load turned into the catalogue's errors.
PropertyWrite writeWithoutChecks(const kcos::COSInterfacePtr& object, const std::string& className,
                                 const kcos::COSInternedBase& definingClass, const kcos::COSInternedBase& property,
                                 const qxArray* value, bool warnMixin, Refusal refusal) {
    const std::string_view propertyName = property.view();
    try {
        omSetPropertyWithNoPermissionCheck(object, definingClass, property, value);
        return PropertyWrite::Stored;
    } catch (const Orrery::System::InterruptException&) {
        errors::throwInterruption();
    } catch (const foundation::core::except::IUserException& error) {
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "omSetPropertyWithNoPermissionCheck failed for property: " << propertyName);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     " Error:  " << error.getMessageID().id() << " " << error.what());
        if (warnMixin) errors::warnClassError(className, error.what());
        if (errors::isEscalated(error)) errors::throwClassError(className, error.what());
        if (refusal == Refusal::Raise) throw;
        return PropertyWrite::RefusalTolerated;
    }
}

kcos::COSObject& requireObject(const kcos::COSInterfacePtr& object) {
    kcos::COSObject* obj = kcos::cosiToObject(object.get());
    if (!obj) throw td::tessel::EInvalidKCOSProperty();
    return *obj;
}

// What a property write needs of the identifier, made and interned.
struct WriteNames {
    std::string definingName;
    kcos::COSInternedBase definingClass;
    kcos::COSInternedBase property;
};

// A load writes the same few identifiers over and over (value objects saved
// here share them), so each thread keeps the names of the identifiers it
// met last, one slot per identifier; a slot holds its identifier so that the
// address cannot stand for another one while the slot names it. A copy is
// returned: the write may run class code that loads, and takes slots over.
WriteNames writeNamesOf(const td::TesselPropertyIdentifier& identifier) {
    struct Slot {
        std::optional<td::TesselPropertyIdentifier> identifier;
        WriteNames names;
    };
    thread_local std::array<Slot, propertyIdentifierSlots> slots;
    Slot& slot = slots[kcos::internal::addressSlot<propertyIdentifierSlots>(identifier.implAddress())];
    if (!slot.identifier || slot.identifier->implAddress() != identifier.implAddress()) {
        WriteNames names{definingClassNameOf(identifier), {}, makeInterned(identifier.getPropertyName())};
        names.definingClass = makeInterned(names.definingName);
        slot.names = std::move(names);
        slot.identifier = identifier;
    }
    return slot.names;
}

} // namespace

td::TesselPropertyIdentifier identifierOfMember(kcos::COSInterface* member, const kcos::COSPropInfo& info,
                                                MemberClassNaming naming) {
    struct Slot {
        kcos::COSInterfacePtr member;
        std::optional<td::TesselPropertyIdentifier> identifier;
    };
    // One table per naming, so that the two kinds never stand for each other.
    thread_local std::array<std::array<Slot, propertyIdentifierSlots>, 2> tables;
    Slot& slot = tables[static_cast<std::size_t>(naming)][kcos::internal::addressSlot<propertyIdentifierSlots>(member)];
    if (slot.member.get() != member) {
        const kcos::COSClass* definingClass = kcos::cosiClassOfMember(member);
        slot.identifier.emplace(naming == MemberClassNaming::Identifier
                                    ? fromHostClassName(definingClass->getInternedName())
                                    : td::TesselClassIdentifier(definingClass->getName()),
                                info.getName());
        slot.member = member;
    }
    return *slot.identifier;
}

td::TesselPropertyIdentifier identifierOfText(const std::string& text) {
    struct Slot {
        std::string text;
        std::optional<td::TesselPropertyIdentifier> identifier;
    };
    // On the heap, made on first use: a table in the thread's own storage
    // would come out of every thread's stack, which deep conversions need.
    thread_local std::unique_ptr<std::array<Slot, propertyIdentifierSlots>> slots;
    if (!slots) slots = std::make_unique<std::array<Slot, propertyIdentifierSlots>>();
    Slot& slot = (*slots)[std::hash<std::string>{}(text) % propertyIdentifierSlots];
    if (!slot.identifier || slot.text != text) {
        // Made before the slot changes: a slot never names the wrong text.
        td::TesselPropertyIdentifier made(text);
        slot.identifier.reset();
        slot.text = text;
        slot.identifier.emplace(std::move(made));
    }
    return *slot.identifier;
}

const kcos::COSInternedBase& anyType() {
    static const kcos::COSInternedBase any = makeInterned("any");
    return any;
}

SystemPropertyValue::~SystemPropertyValue() { m_object->releaseProperty(m_value, kcos::getSystemClient()); }

void SystemPropertyValue::read(kcos::COSInterface* member) {
    m_value = m_object->getProperty(member, kcos::getSystemClient());
}

std::uint32_t saveRecursionDepth() noexcept { return saveRecursionCounter; }

SaveNestingLevel::SaveNestingLevel() noexcept { ++saveRecursionCounter; }

SaveNestingLevel::~SaveNestingLevel() {
    if (saveRecursionCounter > 0) --saveRecursionCounter;
}

void SaveNestingLevel::refuseBeyondLimit(const std::string& className) const {
    if (saveRecursionCounter <= SAVE_RECURSION_LIMIT) return;
    saveRecursionCounter = 0;
    throw td::tessel::EInfiniteRecursionInSerializationOfClass(className);
}

bool hasElementMixin(const kcos::COSClass& cls) {
    static const kcos::COSInternedBase elementMixin =
        makeInterned(object_serialization::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME);
    return cls.isDerivedFrom(elementMixin);
}

OwnedQxArray convertPropertyValue(const kcos::COSPropInfo& property, kcos::COSValueHandle value) {
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Converting property: " << property.getName());
    const kcos::COSInternedBase& type = property.getDataTypeId();
    if (type == anyType() && value == 0) {
        MD_LOG_DEBUG(diagnostics::serializationLogger(), "qxArray is null - return nullptr");
        return nullptr;
    }
    const kcos::COSConversion* conversion = kcos::COSTypeRepository::getConversion(anyType(), type);
    OwnedQxArray native(conversion ? conversion->valueToNative(value) : nullptr);
    if (!native) throw td::tessel::ENullQxArrayFromPropValue();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Converted property: " << property.getName());
    return native;
}

std::string definingClassNameOf(const td::TesselPropertyIdentifier& identifier) {
    if (const auto& own = identifier.getTesselClassIdentifier()) return toHostClassName(*own);
    if (const auto& fromInfo = identifier.getTesselClassIdentifierFromClassInfo();
        fromInfo && fromInfo->getPackageSpecifier())
        return toHostClassName(*fromInfo);
    return identifier.getClassName();
}

namespace {

// The member of an interned property name, looked up in its defining class
// when that is another class than the object's; null when there is none.
kcos::COSInterface* findMember(const kcos::COSInterfacePtr& object, const std::string& className,
                               const std::string& definingClass, const kcos::COSInternedBase& property) {
    kcos::COSInterface* member = nullptr;
    kcos::COSObject* obj = kcos::cosiToObject(object.get());
    if (!definingClass.empty() && definingClass != className) {
        const kcos::COSInternedBase definingName = makeInterned(definingClass);
        // The object's own superclass of that name: a class undefined and
        // defined again under it since is another class, without the
        // object's members.
        if (const kcos::COSClass* above = obj ? obj->getClass()->ancestorNamed(definingName) : nullptr) {
            member = above->findProperty(property);
        } else if (kcos::COSClass* cls = kcos::COSClass::getClass(definingName)) {
            // A class above the object's own may name a property the object
            // does not see (a private one); any other class has nothing to
            // do with the object.
            if (obj && !obj->getClass()->isDerivedFrom(cls->getInternedName()))
                errors::throwUnrelatedDefiningClass(property.str(), definingClass, obj->getClass()->getName());
            member = cls->findProperty(property);
        }
    } else if (obj) {
        member = obj->findProperty(property);
    }
    return member;
}

} // namespace

kcos::COSInterface* findPropertyInfo(const kcos::COSInterfacePtr& object, const std::string& className,
                                     const td::TesselPropertyIdentifier& identifier) {
    kcos::COSInterface* member =
        findMember(object, className, definingClassNameOf(identifier), makeInterned(identifier.getPropertyName()));
    if (!member) throw td::tessel::EInvalidKCOSProperty();
    return member;
}

namespace {

td::Array readMember(const kcos::COSInterfacePtr& object, kcos::COSInterface* member) {
    // The value read holds a share of the stored array, released when the
    // read is done; the converted array holds its own.
    SystemPropertyValue value(requireObject(object));
    value.read(member);
    OwnedQxArray native = convertPropertyValue(requirePropInfo(member), value.handle());
    return td::tessel::ArrayFactory().createArrayFromQxArray(std::move(native));
}

} // namespace

td::Array readPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                            const td::TesselPropertyIdentifier& identifier) {
    return readMember(object, findPropertyInfo(object, className, identifier));
}

td::Array readPropertyValue(const kcos::COSInterfacePtr& object, std::string_view propertyName) {
    // No defining class: the member is looked up as for an identifier that
    // names none.
    kcos::COSInterface* member = findMember(object, {}, {}, makeInterned(propertyName));
    if (!member) throw td::tessel::EInvalidKCOSProperty();
    return readMember(object, member);
}

OwnedQxArray nativeValueOf(const td::Array& value, td::tessel::detail::IServerArrayFactoryImpl* factory) {
    if (const qxArray* native = td::tessel::ArrayFactory::getQxArray(value)) return do_shared_copy(native);
    return factory->createQxArrayFromArray(value);
}

PropertyWrite setPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                               const td::TesselPropertyIdentifier& identifier, const qxArray* value,
                               const std::string& dataTypeName, bool isDynamic) {
    kcos::COSObject& obj = requireObject(object);
    const bool isMixin = hasElementMixin(*obj.getClass());
    const auto [definingName, definingClass, property] = writeNamesOf(identifier);
    const std::string& propertyName = identifier.getPropertyName();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Setting value for property: " << propertyName);

    if (isDynamic) {
        const kcos::COSInternedBase dataType = makeInterned(dataTypeName);
        if (kcos::COSTypeRepository::getType(dataType) && !obj.findProperty(property))
            obj.insertDynamicProperty(kcos::COSGenericProp::createNewDynamicProp(property, dataType, {}));
    } else {
        kcos::COSInterface* member = findMember(object, className, definingName, property);
        if (!member) return PropertyWrite::Skipped;
        const kcos::COSPropInfo& info = requirePropInfo(member);
        if (info.isConstant() || info.isDependent()) return PropertyWrite::Skipped;
    }
    return writeWithoutChecks(object, className, definingClass, property, value, isMixin, Refusal::Tolerate);
}

void assignPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                         const td::TesselPropertyIdentifier& identifier, const qxArray* value) {
    requireObject(object);
    const std::string& propertyName = identifier.getPropertyName();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Setting value for property: " << propertyName);
    // An array without a value would store "no value" into the property,
    // which no later read or save could convert.
    if (!value) errors::throwEmptyPropertyValue(propertyName, className);
    try {
        findPropertyInfo(object, className, identifier);
    } catch (const td::tessel::EInvalidKCOSProperty&) {
        errors::throwNoSuchProperty(propertyName, className);
    }
    // Constant and dependent properties are not skipped here: the class
    // system refuses them with its own error, which the caller must see.
    const auto [definingName, definingClass, property] = writeNamesOf(identifier);
    writeWithoutChecks(object, className, definingClass, property, value, false, Refusal::Raise);
}

namespace tessel_array_helpers {

void CreateClientPropVisitor::visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) {
    const std::string& definingName = kcos::cosiClassOfMember(member)->getName();
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Retrieve Property " << definingName << ":" << info.getName());

    OwnedQxArray native;
    {
        SystemPropertyValue value(requireObject(m_object));
        try {
            value.read(member);
        } catch (const td::Exception& e) {
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "An internal KDA exception is caught during the serialization of class: "
                             << definingName << ". The exception message is:" << e.what());
            if (!m_factory->isErrorTolerant()) throw;
        } catch (const std::exception& e) {
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "A standard exception is caught during the serialization of class: "
                             << definingName << ". The exception message is:" << e.what());
            if (!m_factory->isErrorTolerant()) throw;
        } catch (...) {
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "An exception is caught during the serialization of class: "
                             << definingName << ". The exception type is unknown.");
            if (!m_factory->isErrorTolerant()) throw;
        }
        native = convertPropertyValue(info, value.handle());
    }
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "Released Property " << definingName << ":" << info.getName());

    const td::TesselPropertyIdentifier identifier = identifierOfMember(member, info, MemberClassNaming::Identifier);

    const SaveNestingLevel depth;
    MD_LOG_DEBUG(diagnostics::serializationLogger(), "fSaveRecursionCounter = " << saveRecursionCounter);
    depth.refuseBeyondLimit(definingName);

    if (m_valueObject->hasProperty(identifier)) {
        td::Array converted = m_factory->createArrayFromQxArray(native.get(), *m_passThrough, *m_context);
        td::standalone::detail::setProperty(*m_valueObject, identifier, converted);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "KCOS to KDA: " << identifier.toString() << ", Type: " << static_cast<int>(converted.getType()));
    } else {
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Adding Property value for: " << info.getName() << " as it does not exist in KDA");
        td::standalone::detail::addProperty(
            *m_valueObject, identifier, m_factory->createArrayFromQxArray(native.get(), *m_passThrough, *m_context));
    }
}

} // namespace tessel_array_helpers

} // namespace foundation::extdata::matrix_data
