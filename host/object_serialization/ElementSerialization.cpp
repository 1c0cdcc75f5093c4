// Element-wise save and load customization of classes derived from the
// element mixin.
#include "host/object_serialization/ElementSerialization.hpp"

#include "host/kcos/InputList.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"

#include <initializer_list>
#include <vector>

namespace object_serialization {

using kcos::internal::makeInterned;

namespace {

// The method names are asked for on every element saved or loaded, whether
// or not any class defines them: pinned, so that asking interns nothing anew.
struct MethodNames {
    kcos::COSInternedBase save = kcos::internal::makePermanent(ELEMENT_SAVE_METHOD_NAME);
    kcos::COSInternedBase load = kcos::internal::makePermanent(ELEMENT_LOAD_METHOD_NAME);
    kcos::COSInternedBase finalize = kcos::internal::makePermanent(ELEMENT_FINALIZE_METHOD_NAME);
};

const MethodNames& methodNames() {
    static const MethodNames names;
    return names;
}

kcos::COSMethodInfo* firstMethod(const kcos::COSClass& cls, const kcos::COSInternedBase& name) {
    kcos::COSInterface* method = cls.findFirstMethod(name);
    return method ? kcos::cosiToMethod(method) : nullptr;
}

bool savedProperty(const kcos::COSPropInfo& p) noexcept {
    return !p.isTransient() && !p.isAbstract() && !p.isConstant() && !p.isDependent();
}

// The property's value as the system client reads it, as a native array of
// its own.
OwnedQxArray readValue(kcos::COSObject& obj, kcos::COSInterface* member) {
    const kcos::COSClient& system = kcos::getSystemClient();
    const kcos::COSValueHandle value = obj.getProperty(member, system);
    const qxArray* native = kcos::nativeOfValue(value);
    OwnedQxArray copy = native ? do_shared_copy(native) : OwnedQxArray();
    obj.releaseProperty(value, system);
    return copy;
}

// The object's saved state as name/value pairs: its own class's properties
// under their names, inherited ones under "<class>.<name>" so that equal
// names of different classes stay apart, then its dynamic properties.
void addObjectState(SerializationObject& content, const kcos::COSInterfacePtr& object) {
    kcos::COSObject* obj = kcos::cosiToObject(object.get());
    if (!obj || obj->isDeleted()) return;
    const kcos::COSClass* cls = obj->getClass();
    for (kcos::COSPropInfo* prop : cls->allProperties()) {
        if (!savedProperty(*prop)) continue;
        const kcos::COSClass* defining = prop->getDefiningClass();
        std::string name = prop->getName();
        std::string definingName;
        if (defining && defining != cls) {
            definingName = defining->getName();
            name = kcos::nameresolution::getBaseClassNameFromFullName(definingName) + "." + name;
        }
        content.addValue(name, readValue(*obj, prop), kcos::COSInterfacePtr(prop), definingName);
    }
    for (const kcos::COSInterfacePtr& member : obj->dynamicProperties()) {
        const kcos::COSPropInfo* prop = kcos::cosiToProp(member.get());
        if (!prop || !savedProperty(*prop)) continue;
        content.addDynamicValue(prop->getName(), readValue(*obj, member.get()), member);
    }
}

void invoke(kcos::COSMethodInfo& method, std::initializer_list<const qxArray*> inputs, int nargout,
            std::vector<OwnedQxArray>& outputs) {
    kcos::InputList list;
    (*list).assign(inputs);
    method.invoke(kcos::getSystemClient(), *list, nargout, outputs);
}

[[maybe_unused]] const bool elementLoadRegistered =
    (kcos::registerMixinLoadCustomization(makeInterned(CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME), &loadElementContent),
     true);

} // namespace

std::pair<bool, bool> customSaveAndSerialize(const kcos::COSInterfacePtr& object, kcos::COSValueHandle output,
                                             const kcos::COSDataTypePtr&,
                                             foundation::tesseldata::SerializationContext&) {
    const qxArray* contentArray = kcos::nativeOfValue(output);
    SerializationObject& content = elementContentOf(contentArray);
    addObjectState(content, object);

    const kcos::COSObject* obj = kcos::cosiToObject(object.get());
    kcos::COSMethodInfo* method = obj ? firstMethod(*obj->getClass(), methodNames().save) : nullptr;
    if (!method) return {false, false};
    OwnedQxArray self(omCreateKCOSScalar(object));
    std::vector<OwnedQxArray> outputs;
    invoke(*method, {contentArray, self.get()}, 0, outputs);
    return {true, true};
}

void loadElementContent(const kcos::COSClass& cls, kcos::COSInterfacePtr& object, const qxArray* contentArray) {
    SerializationObject& content = elementContentOf(contentArray);
    std::vector<OwnedQxArray> outputs;
    if (kcos::COSMethodInfo* incoming = firstMethod(cls, methodNames().load))
        invoke(*incoming, {contentArray}, 0, outputs);

    kcos::COSMethodInfo* finalize = firstMethod(cls, methodNames().finalize);
    if (!finalize) {
        content.applyToObject(object);
        return;
    }
    OwnedQxArray self(omCreateKCOSScalar(object));
    const int nargout = finalize->getNumberOfOutputs() > 0 ? 1 : 0;
    outputs.clear();
    invoke(*finalize, {self.get(), contentArray}, nargout, outputs);
    // The object the method returns is the one to keep, when it is one of the
    // class's objects.
    if (!outputs.empty() && outputs.front() && omIsKCOS(outputs.front().get()) &&
        qxGetNumberOfElements(outputs.front().get()) == 1) {
        kcos::COSInterfacePtr kept = omGetArrayElement(outputs.front().get(), 0);
        const kcos::COSObject* keptObject = kcos::cosiToObject(kept.get());
        if (keptObject && keptObject->getClass()->isDerivedFrom(cls.getInternedName())) object = std::move(kept);
    }
}

} // namespace object_serialization
