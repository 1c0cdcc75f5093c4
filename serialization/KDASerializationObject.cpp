// The serialization object over a value object: name/value pairs read,
// added, renamed and removed by customization methods, and written into a
// new object when it is loaded.
#include "serialization/KDASerializationObject.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/i18n/i18n.hpp"
#include "host/kcos/Packages.hpp"
#include "host/tesseldata/Object.hpp"
#include "objects/ClassNames.hpp"
#include "objects/PropertyAccess.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;

namespace {

// Either kind counts, class-defined or dynamic; callers do not learn which.
bool holds(const td::ValueObject& valueObject, const td::TesselPropertyIdentifier& id) {
    return valueObject.hasProperty(id) || valueObject.hasDynamicProperty(id);
}

// Counts by walking the range, so each count costs a full pass.
std::size_t countOf(td::PropertyIterator it, const td::PropertyIterator& end) {
    std::size_t n = 0;
    for (; it != end; ++it) ++n;
    return n;
}

} // namespace

// The identifier chosen by resolve and whether the value object has it; when not found, id is
// still the primary name's identifier.
struct KDASerializationObject::Resolved {
    td::TesselPropertyIdentifier id;
    bool found;
};

// Only stores the two pointers; describeClass supplies the class name that errors and display keys
// use.
KDASerializationObject::KDASerializationObject(td::ValueObject* valueObject,
                                               IServerArrayFactoryImpl* serverArrayFactory)
    : valueObject(valueObject), serverArrayFactory(serverArrayFactory) {}

void KDASerializationObject::describeClass(const kcos::COSClass& cls) {
    const std::string& fullName = cls.getName();
    setClassName(kcos::nameresolution::getBaseClassNameFromFullName(fullName));
    // Non-package names clear the specifier, so a value from an earlier class does not carry over
    // into qualify().
    if (kcos::nameresolution::isSoftwarePackageQualifiedName(fullName))
        setPkgSpecifier(packageSpecifierOfClass(cls.getInternedName()));
    else
        setPkgSpecifier(std::nullopt);
}

// Clearing both pointers is what makes live(), and with it every operation that goes through it,
// raise the no-longer-valid error.
void KDASerializationObject::detach() noexcept {
    valueObject = nullptr;
    serverArrayFactory = nullptr;
}

// Either pointer null counts as gone; the error names the class set by describeClass.
td::ValueObject& KDASerializationObject::live() {
    if (!valueObject || !serverArrayFactory) errors::throwContentNoLongerValid(getClassName());
    return *valueObject;
}

// The alternate name wins only when non-empty and present; otherwise the primary name decides.
// With the alternate absent and the primary present, the result is the primary's identifier with
// found true; with both absent, it is the primary's identifier with found false.
KDASerializationObject::Resolved KDASerializationObject::resolve(const std::string& name,
                                                                 const std::string& alternateName) {
    td::ValueObject& values = live();
    if (!alternateName.empty()) {
        td::TesselPropertyIdentifier alternate = identifierOfText(alternateName);
        if (holds(values, alternate)) return {std::move(alternate), true};
    }
    td::TesselPropertyIdentifier id = identifierOfText(name);
    const bool found = holds(values, id);
    return {std::move(id), found};
}

// A class part equal to this object's class gains the package specifier when one is set; any other
// class part becomes a class identifier without package.
td::TesselPropertyIdentifier KDASerializationObject::qualify(const std::string& name) const {
    const td::TesselPropertyIdentifier id = identifierOfText(name);
    const std::string& className = id.getClassName();
    // A plain name stays the kept identifier: an identifier of no class
    // reads and compares as one of the empty class would.
    if (className.empty()) return id;
    if (className == getClassName() && getPkgSpecifier())
        return td::TesselPropertyIdentifier(td::TesselClassIdentifier(className, *getPkgSpecifier()),
                                            id.getPropertyName());
    return td::TesselPropertyIdentifier(td::TesselClassIdentifier(className), id.getPropertyName());
}

td::Array KDASerializationObject::toArray(OwnedQxArray value) {
    // Kept unconverted: the save path converts every value once, through the
    // factory of the whole conversion, when the customization is done.
    return arrayFactory.createDeferredArray(std::move(value));
}

// A plain name is added as given and definingClass is ignored; only a class-qualified name is
// rewritten, in one of three ways chosen by definingClass.
void KDASerializationObject::addValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr,
                                      const std::string& definingClass) {
    td::ValueObject& values = live();
    const td::TesselPropertyIdentifier plain = identifierOfText(name);
    td::TesselPropertyIdentifier id = plain;
    if (!plain.getClassName().empty()) {
        if (definingClass.empty()) {
            // With no defining class, qualify() adds the package only when the class part is this
            // object's own class.
            id = qualify(name);
        } else if (kcos::nameresolution::isSoftwarePackageQualifiedName(definingClass)) {
            // A package-qualified defining class must name a class the class system finds, else
            // EInvalidKCOSClassName; its base name and package specifier replace the name's class
            // part.
            const kcos::COSInternedBase classId = makeInterned(definingClass);
            if (!kcos::COSClass::getClass(classId)) throw td::tessel::EInvalidKCOSClassName();
            id = td::TesselPropertyIdentifier(
                td::TesselClassIdentifier(kcos::nameresolution::getBaseClassNameFromFullName(definingClass),
                                          packageSpecifierOfClass(classId)),
                plain.getPropertyName());
        } else {
            // Any other defining class contributes its base name with no package.
            id = td::TesselPropertyIdentifier(
                td::TesselClassIdentifier(kcos::nameresolution::getBaseClassNameFromFullName(definingClass)),
                plain.getPropertyName());
        }
    }
    // The value object decides what is the same pair: a base's pair of the
    // name is another one (see addProperty).
    try {
        td::standalone::detail::addProperty(values, id, toArray(std::move(value)));
    } catch (const td::PropertyExistsException&) {
        // A duplicate is reported with the caller's text and this object's class name, not as the
        // value object's exception.
        errors::throwPropertyExists(name, getClassName());
    }
}

void KDASerializationObject::addDynamicValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr) {
    addDynamicValue(name, std::move(value));
}

void KDASerializationObject::addDynamicValue(const std::string& name, OwnedQxArray value) {
    td::ValueObject& values = live();
    const td::TesselPropertyIdentifier id = identifierOfText(name);
    try {
        // Dynamic values keep the name as written, unqualified, with the data type "any".
        td::standalone::detail::addDynamicProperty(values, id, "any", toArray(std::move(value)));
    } catch (const td::PropertyExistsException&) {
        errors::throwPropertyExists(name, getClassName());
    }
}

OwnedQxArray KDASerializationObject::getValue(const std::string& name, const std::string& alternateName) {
    Resolved r = resolve(name, alternateName);
    if (!r.found) errors::throwNoSuchProperty(name, getClassName());
    // valueObject is used directly here: resolve has already passed through live(), so both
    // pointers are set.
    return serverArrayFactory->createQxArrayFromArray(valueObject->getProperty(r.id));
}

void KDASerializationObject::updateValue(const std::string& name, OwnedQxArray value,
                                         const std::string& alternateName) {
    Resolved r = resolve(name, alternateName);
    if (!r.found) errors::throwNoSuchProperty(name, getClassName());
    // Replaces the value under the resolved identifier, which may be the alternate one.
    td::standalone::detail::setProperty(*valueObject, r.id, toArray(std::move(value)));
}

void KDASerializationObject::rename(const std::string& oldName, const std::string& newName,
                                    const std::string& oldAlternateName, const std::string& newAlternateName) {
    // Returns before any check, so renaming a name to itself succeeds even when no such value
    // exists.
    if (oldName == newName) return;
    Resolved from = resolve(oldName, oldAlternateName);
    if (!from.found) errors::throwNoSuchProperty(oldName, getClassName());
    // The target counts as taken if either its alternate or its primary name is present.
    if (resolve(newName, newAlternateName).found) errors::throwPropertyExists(newName, getClassName());
    // Without a new alternate name the target is qualified like added values; with one, the new
    // name's text is used unqualified.
    const td::TesselPropertyIdentifier to = newAlternateName.empty() ? qualify(newName) : identifierOfText(newName);
    td::standalone::detail::renameProperty(*valueObject, from.id, to);
}

void KDASerializationObject::remove(const std::string& name, const std::string& alternateName) {
    Resolved r = resolve(name, alternateName);
    if (!r.found) errors::throwNoSuchProperty(name, getClassName());
    // The removed entry is the resolved one, so an existing alternate name is removed in
    // preference to the primary one.
    td::standalone::detail::removeProperty(*valueObject, r.id);
}

// No alternate name is tried, unlike getValue and the editing methods.
bool KDASerializationObject::hasValue(const std::string& name) { return holds(live(), identifierOfText(name)); }

// Builds a map keyed by display name; dynamic values are added second, so a dynamic key equal to a
// class-defined one replaces it.
std::map<std::string, OwnedQxArray> KDASerializationObject::getPropertyValuesForDisplay() {
    td::ValueObject& values = live();
    std::map<std::string, OwnedQxArray> display;
    const auto add = [&](td::PropertyIterator it, const td::PropertyIterator& end) {
        for (; it != end; ++it) {
            const td::Property property = *it;
            const td::TesselPropertyIdentifier& id = property.getIdentifier();
            MD_LOG_DEBUG(diagnostics::serializationLogger(), "For Display: ClassName: " << getClassName());
            const std::string& owner = id.getClassName();
            // The key is the bare property name for no class or this object's class, else the full
            // identifier text, so a base class's property keeps its class in the key.
            std::string key = owner.empty() || owner == getClassName() ? id.getPropertyName() : id.toString();
            MD_LOG_DEBUG(diagnostics::serializationLogger(), "For Display: Prop: " << key);
            display[std::move(key)] = serverArrayFactory->createQxArrayFromArray(property.castToArray());
        }
    };
    add(values.begin(), values.end());
    add(values.beginDynamic(), values.endDynamic());
    return display;
}

std::size_t KDASerializationObject::getNumberOfProperties(std::uint32_t kind) {
    // Counted as they are, not from the class info: a property renamed or
    // removed by a method no longer counts as a class-defined one.
    td::ValueObject& values = live();
    switch (kind) {
    case object_serialization::CLASS_DEFINED_PROPERTIES: return countOf(values.begin(), values.end());
    case object_serialization::DYNAMIC_PROPERTIES: return countOf(values.beginDynamic(), values.endDynamic());
    case object_serialization::ALL_PROPERTIES:
        return countOf(values.begin(), values.end()) + countOf(values.beginDynamic(), values.endDynamic());
    // Any kind other than the three known ones counts as zero.
    default: return 0;
    }
}

void KDASerializationObject::forEachPropertyName(
    const std::function<void(std::size_t, const std::u16string&)>& callback, std::uint32_t kind) {
    td::ValueObject& values = live();
    // Checked after live(), so a detached object reports invalid content before an empty callback
    // is noticed.
    if (!callback) throw std::bad_function_call();
    // Indexes run across both groups: with three class-defined names, the first dynamic one gets
    // index 3 when both are visited.
    std::size_t index = 0;
    const auto visit = [&](td::PropertyIterator it, const td::PropertyIterator& end) {
        for (; it != end; ++it) callback(index++, i18n::to_ustring((*it).getIdentifier().getExternalPropertyName()));
    };
    // Both tests compare by inequality, so an unknown kind visits both groups, unlike
    // getNumberOfProperties, which gives zero for it.
    if (kind != object_serialization::DYNAMIC_PROPERTIES) visit(values.begin(), values.end());
    if (kind != object_serialization::CLASS_DEFINED_PROPERTIES) {
        // The dynamic range comes from getDynamicPropsIter here rather than from beginDynamic and
        // endDynamic.
        auto [begin, end] = td::standalone::detail::getDynamicPropsIter(values);
        visit(begin, end);
    }
}

// Goes through class-defined values, then dynamic ones, writing onto the target object under the
// class name from the value object's own class info, not the one set by describeClass.
void KDASerializationObject::applyToObject(kcos::COSInterfacePtr object) {
    td::ValueObject& values = live();
    const std::string className = toHostClassName(values.getClassInfo().getClassIdentifier());
    for (auto it = values.begin(), end = values.end(); it != end; ++it) {
        const td::Property property = *it;
        const td::TesselPropertyIdentifier& id = property.getIdentifier();
        // Stored as an ordinary load stores it: a value that stands for a
        // native array hands that array over (its writers copy or refuse
        // what others share) instead of a copy made only to be stored.
        OwnedQxArray native = nativeValueOf(property.castToArray(), serverArrayFactory);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Setting property: " << id.getPropertyName() << " on object of class: " << className);
        // A null native value is skipped; a tolerated refusal is only logged and the loop goes on
        // with the next property. Class-defined values are written with data type "any" and the
        // dynamic flag false.
        if (native &&
            setPropertyValue(object, className, id, native.get(), "any", false) == PropertyWrite::RefusalTolerated)
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "Error setting KCOS property in obj of class: " << className << " for property: "
                                                                         << id.getPropertyName() << ". Continuing...");
    }
    for (auto it = values.beginDynamic(), end = values.endDynamic(); it != end; ++it) {
        const td::Property property = *it;
        const td::TesselPropertyIdentifier& id = property.getIdentifier();
        OwnedQxArray native = nativeValueOf(property.castToArray(), serverArrayFactory);
        MD_LOG_DEBUG(diagnostics::serializationLogger(),
                     "Setting dynamic property: " << id.getPropertyName() << " on object of class: " << className);
        // Dynamic values carry their own data type name and are written with the dynamic flag set.
        if (native && setPropertyValue(object, className, id, native.get(), property.getDataTypeName(), true) ==
                          PropertyWrite::RefusalTolerated)
            MD_LOG_DEBUG(diagnostics::serializationLogger(),
                         "Error setting KCOS dynamic property in obj of class: "
                             << className << " for dynamic property: " << id.getPropertyName() << ". Continuing...");
    }
}

} // namespace foundation::extdata::matrix_data
