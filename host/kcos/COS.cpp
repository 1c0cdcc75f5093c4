// Class-system members, objects and namespaces.
#include "host/kcos/COS.hpp"

#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/Errors.hpp"
#include "host/kcos/om.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kcos {

using internal::makeInterned;

// ---- casts -------------------------------------------------------------------
COSPropInfo* cosiToProp(COSInterface* member) noexcept {
    // Each cast checks the kind tag before static_cast: null or a different kind gives null
    // instead of a wrong downcast.
    return member && member->kind() == COSInterface::Kind::Property ? static_cast<COSPropInfo*>(member) : nullptr;
}
COSMethodInfo* cosiToMethod(COSInterface* member) noexcept {
    return member && member->kind() == COSInterface::Kind::Method ? static_cast<COSMethodInfo*>(member) : nullptr;
}
COSObject* cosiToObject(COSInterface* p) noexcept {
    return p && p->kind() == COSInterface::Kind::Object ? static_cast<COSObject*>(p) : nullptr;
}
COSClass* cosiToClass(COSInterface* p) noexcept {
    return p && p->kind() == COSInterface::Kind::Class ? static_cast<COSClass*>(p) : nullptr;
}
COSEnumInfo* cosiToEnum(COSInterface* object) noexcept {
    COSObject* o = cosiToObject(object);
    // Only objects can carry enum information; the const is cast away for callers that expect a
    // mutable pointer.
    return o ? const_cast<COSEnumInfo*>(o->enumInfo()) : nullptr;
}
COSClass* cosiClassOfMember(COSInterface* member) noexcept {
    // Dynamic properties are created with no defining class, so for them this returns null, as it
    // does for objects and classes.
    if (auto* prop = cosiToProp(member)) return prop->getDefiningClass();
    if (auto* method = cosiToMethod(member)) return method->getDefiningClass();
    return nullptr;
}

// ---- clients -------------------------------------------------------------------
bool COSClient::mayAccess(Access access, const COSClass* definingClass) const noexcept {
    // Example: a protected property of Base read with context Derived is allowed when Derived
    // derives from Base; private needs the exact defining class; a non-public member with no
    // defining class, such as a dynamic property, is refused unless the client is the system one.
    if (m_system || access == Access::Public) return true;
    if (!m_context || !definingClass) return false;
    if (access == Access::Private) return m_context == definingClass;
    return m_context->isDerivedFrom(definingClass->getInternedName());
}

const COSClient& getSystemClient() noexcept {
    static const COSClient client = COSClient::system();
    return client;
}

// ---- members -----------------------------------------------------------------------
COSPropInfo::COSPropInfo(Definition definition, COSClass* definingClass, COSDataTypePtr type, bool dynamic)
    : COSMemberInfo(Kind::Property),
      m_spec(std::move(definition)),
      m_name(makeInterned(m_spec.name)),
      m_definingClass(definingClass),
      m_type(std::move(type)),
      m_dynamic(dynamic) {
    // A class's property names are part of its definition; a dynamic
    // property's name lives as long as the property.
    if (!dynamic) internal::pin(m_name);
}

const COSInternedBase& COSPropInfo::getDataTypeId() const noexcept {
    // An untyped property reports the any-type name, the same type createNewDynamicProp falls back
    // to.
    return m_type ? m_type->getName() : internal::anyTypeName();
}

OwnedQxArray COSPropInfo::makeDefaultValue() const {
    // Without a default of its own a property holds the empty value of its
    // type, so a new object saves and loads back whatever it was never
    // given. Mostly a share of one immortal array: objects made for loading
    // replace nearly all of them.
    if (m_spec.defaultValue) return m_spec.defaultValue();
    // Order: the property's own default, then its type's empty value, then the shared empty double
    // array for an untyped property.
    return m_type ? m_type->emptyValue() : qx::detail::sharedEmptyDoubleArray();
}

COSInterfacePtr COSGenericProp::createNewDynamicProp(const COSInternedBase& name, const COSInternedBase& dataType,
                                                     const COSInternedBase&) {
    // An empty name is rejected; an unknown data type falls back to the any type, the third
    // argument is ignored, and the null defining class marks the property as dynamic.
    if (!name) detail::raise("invalidArgument", {std::string("a dynamic property needs a name")});
    COSDataTypePtr type = COSTypeRepository::getType(dataType);
    if (!type) type = COSTypeRepository::getType(internal::anyTypeName());
    COSPropInfo::Definition definition;
    definition.name = name.str();
    definition.type = type->getName().str();
    return COSInterfacePtr(new COSPropInfo(std::move(definition), nullptr, std::move(type), true));
}

std::shared_ptr<COSMethodSignature> COSMethodSignature::createMethodSignature(std::vector<COSInternedBase> inputs,
                                                                              std::vector<COSInternedBase> outputs) {
    auto signature = std::make_shared<COSMethodSignature>();
    signature->m_inputs = std::move(inputs);
    signature->m_outputs = std::move(outputs);
    return signature;
}

std::shared_ptr<COSMethodSignature> COSMethodSignature::createLastingMethodSignature(
    std::vector<COSInternedBase> inputs, std::vector<COSInternedBase> outputs) {
    // Never freed; a pointer that shares ownership of nothing, so that its
    // copies have no count to write.
    auto* signature = new COSMethodSignature;
    signature->m_inputs = std::move(inputs);
    signature->m_outputs = std::move(outputs);
    // The aliasing constructor with an empty owner gives a pointer whose use count is zero and
    // which never deletes the signature.
    return std::shared_ptr<COSMethodSignature>(std::shared_ptr<void>(), signature);
}

std::size_t COSMethodInfo::getNumberOfOutputs() const {
    COSMethodSignaturePtr signature = getSignature();
    // A method without a signature reports zero outputs.
    return signature ? signature->numberOfOutputs() : 0;
}

void* COSMethodInfo::operator new(std::size_t size) { return ::operator new(size); }
void COSMethodInfo::operator delete(void* p) noexcept { ::operator delete(p); }

// The signature has no inputs and nargout outputs, each of the any type; example: nargout 2 gives
// two any-type outputs.
COSFunctionMethod::COSFunctionMethod(std::string name, bool isStatic, std::size_t nargout, Body body, Access access)
    : m_name(std::move(name)),
      m_static(isStatic),
      m_signature(COSMethodSignature::createMethodSignature(
          {}, std::vector<COSInternedBase>(nargout, internal::anyTypeName()))),
      m_body(std::move(body)),
      m_access(access) {}

void COSFunctionMethod::invoke(const COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                               std::vector<OwnedQxArray>& outputs) {
    // Without a body the call does nothing and leaves outputs as the caller passed them.
    if (m_body) m_body(client, inputs, nargout, outputs);
}

// ---- save and load customization ----------------------------------------------------
bool COSSaveCustomization::run(COSInterface* object, COSValueHandle& output, COSDataTypePtr& outputType) const {
    // Both outputs are cleared first, so every false return leaves them as 0 and null.
    output = 0;
    outputType.reset();
    COSObject* obj = cosiToObject(object);
    if (!obj || !m_class->hooks().saveHook) return false;
    OwnedQxArray saved = m_class->hooks().saveHook(*obj);
    if (!saved) return false;
    COSClass* savedClass = COSClass::getClass(omGetCOSClassID(saved.get()));
    // Example: a hook returning an object of the class or a subclass is typed as the class and run
    // returns false; a hook returning a struct is typed by the struct's class name and run returns
    // true; an unknown type falls back to the any type.
    const bool sameType = savedClass && savedClass->isDerivedFrom(m_class->getInternedName());
    outputType = sameType ? COSTypeRepository::getType(m_class->getInternedName())
                          : COSTypeRepository::getType(makeInterned(qxGetClassName(saved.get())));
    if (!outputType) outputType = COSTypeRepository::getType(internal::anyTypeName());
    output = valueFromNative(std::move(saved));
    return !sameType;
}

namespace {

struct MixinLoads {
    std::shared_mutex mutex;
    // Entries keep first-registration order, which decides which mixin wins in mixinLoadOf when a
    // class derives from several.
    std::vector<std::pair<COSInternedBase, MixinLoadCustomization>> entries;
    // Counts the registrations, from 1: a class's memo of an older
    // generation is asked again.
    std::atomic<std::uint64_t> generation{1};
};

MixinLoads& mixinLoads() {
    // Allocated and never destroyed, so the registry stays usable during static destruction while
    // classes are still being torn down.
    static auto* loads = new MixinLoads; // lives as long as the classes do
    return *loads;
}

} // namespace

void registerMixinLoadCustomization(const COSInternedBase& mixin, MixinLoadCustomization run) {
    MixinLoads& loads = mixinLoads();
    std::unique_lock lock(loads.mutex);
    // Bumped under the exclusive lock before the list changes, so every memo written earlier no
    // longer matches and hasHook looks again.
    loads.generation.fetch_add(1, std::memory_order_release);
    for (auto& entry : loads.entries)
        if (entry.first == mixin) {
            // Registering the same mixin again replaces its customization in place, keeping its
            // position.
            entry.second = std::move(run);
            return;
        }
    loads.entries.emplace_back(mixin, std::move(run));
}

namespace {
// The load customization a mixin of the class brings, or null; the caller
// holds the lock.
const MixinLoadCustomization* mixinLoadOf(const MixinLoads& loads, const COSClass& cls) {
    for (const auto& [mixin, entry] : loads.entries)
        if (cls.isDerivedFrom(mixin)) return &entry;
    return nullptr;
}
} // namespace

bool COSLoadCustomization::hasHook() const {
    // A load hook of the class itself answers at once, without the memo or the lock.
    if (m_class->hooks().loadHook) return true;
    MixinLoads& loads = mixinLoads();
    // The memo packs the generation shifted left by one with the answer in the lowest bit:
    // generation 3 with a hook found is 7, and 7 >> 1 == 3 matches, so the lock is skipped.
    const std::uint64_t memo = m_mixinMemo.load(std::memory_order_acquire);
    if ((memo >> 1) == loads.generation.load(std::memory_order_acquire)) return (memo & 1) != 0;
    std::shared_lock lock(loads.mutex);
    const bool found = mixinLoadOf(loads, *m_class) != nullptr;
    // The generation read under the lock is the one the answer belongs to.
    m_mixinMemo.store((loads.generation.load(std::memory_order_relaxed) << 1) | (found ? 1 : 0),
                      std::memory_order_release);
    return found;
}

void COSLoadCustomization::run(COSInterfacePtr& object, const qxArray* input, const COSInternedBase&) const {
    // The customization is copied under the shared lock and called after it is released, so the
    // callback can run without holding the registry.
    MixinLoadCustomization mixinRun;
    {
        MixinLoads& loads = mixinLoads();
        std::shared_lock lock(loads.mutex);
        if (const MixinLoadCustomization* found = mixinLoadOf(loads, *m_class)) mixinRun = *found;
    }
    // A mixin's customization takes precedence over the class's own load hook; a hook returning
    // null keeps the original object.
    if (mixinRun) return mixinRun(*m_class, object, input);
    if (m_class->hooks().loadHook) {
        if (COSInterfacePtr replaced = m_class->hooks().loadHook(object, input)) object = std::move(replaced);
        return;
    }
    // Without a load hook a saved structure restores the properties it names.
    COSObject* obj = cosiToObject(object.get());
    // The fallback needs a struct with at least one element and reads element 0 only; fields that
    // name no property are skipped.
    if (!obj || !input || qxGetClassID(input) != qxSTRUCT_CLASS || qxGetNumberOfElements(input) == 0) return;
    for (int f = 0; f < qxGetNumberOfFields(input); ++f) {
        const char* field = qxGetFieldNameByNumber(input, f);
        if (COSInterface* member = obj->findProperty(makeInterned(field)))
            obj->setProperty(member, qxGetField(input, 0, field), getSystemClient());
    }
}

void COSLoadCustomization::complete(COSInterfacePtr& object, int) const {
    COSObject* obj = cosiToObject(object.get());
    if (!obj) return;
    // The object is marked valid before the completion hook runs, so the hook sees it as valid.
    obj->markValid();
    if (m_class->hooks().loadComplete) m_class->hooks().loadComplete(*obj);
}

// ---- objects ------------------------------------------------------------------------
COSObject::COSObject(const COSClass* cls)
    : COSInterface(Kind::Object),
      m_class(const_cast<COSClass*>(cls)),
      m_classRef(m_class),
      m_values(cls->allProperties().size()) {}

COSObject::~COSObject() = default;

// m_values keeps its size, so class property slots remain valid; dropping the dynamic properties
// makes any later access to one raise noSuchProperty through slotFor.
void COSObject::markDeleted() noexcept {
    m_deleted = true;
    for (auto& v : m_values) v.reset();
    m_dynamicValues.clear();
    m_dynamicProps.clear();
}

// Class properties use the slots the class assigns, dynamic ones follow them: with 3 class
// properties the second dynamic property is slot 4; a property foreign to this object raises
// noSuchProperty.
std::size_t COSObject::slotFor(const COSPropInfo* prop) const {
    if (prop->isDynamic()) {
        for (std::size_t i = 0; i < m_dynamicProps.size(); ++i)
            if (m_dynamicProps[i].get() == prop) return m_values.size() + i;
    } else if (auto slot = m_class->slotOf(prop)) {
        return *slot;
    }
    detail::raise("noSuchProperty", {std::string(prop->getName()), m_class->getName()});
}

COSInterface* COSObject::findProperty(const COSInternedBase& name) const noexcept {
    // A class property wins over a dynamic one of the same name; insertDynamicProperty refuses
    // such clashes anyway.
    if (COSInterface* member = m_class->findProperty(name)) return member;
    for (const auto& p : m_dynamicProps)
        if (static_cast<COSPropInfo*>(p.get())->getInternedName() == name) return p.get();
    return nullptr;
}

const qxArray* COSObject::storedValue(const COSPropInfo* prop) const noexcept {
    // Unlike slotFor, a property this object lacks gives null here instead of raising.
    if (prop->isDynamic()) {
        for (std::size_t i = 0; i < m_dynamicProps.size(); ++i)
            if (m_dynamicProps[i].get() == prop) return m_dynamicValues[i].get();
        return nullptr;
    }
    auto slot = m_class->slotOf(prop);
    return slot ? m_values[*slot].get() : nullptr;
}

void COSObject::storeValue(const COSPropInfo* prop, OwnedQxArray value) { storeAt(slotFor(prop), std::move(value)); }

void COSObject::storeAt(std::size_t slot, OwnedQxArray value) {
    // Relies on a slot produced by slotFor; slots past the class properties index the dynamic
    // values.
    if (slot < m_values.size())
        m_values[slot] = std::move(value);
    else
        m_dynamicValues[slot - m_values.size()] = std::move(value);
}

COSValueHandle COSObject::getProperty(COSInterface* member, const COSClient& client) {
    COSPropInfo* prop = cosiToProp(member);
    if (!prop) detail::raise("invalidArgument", {std::string("not a property")});
    // A member of another class (or another object's dynamic property) is
    // not this object's to read.
    slotFor(prop);
    if (!client.mayAccess(prop->getGetAccess(), prop->getDefiningClass()))
        detail::raise("noAccess", {std::string(prop->getName()), m_class->getName()});
    // A getter takes precedence over the stored value; a stored value is handed out as a shared
    // copy, and no value gives handle 0.
    if (prop->definition().getter) return valueFromNative(prop->definition().getter(*this));
    const qxArray* value = storedValue(prop);
    return value ? valueFromNative(do_shared_copy(value)) : 0;
}

void COSObject::releaseProperty(COSValueHandle value, const COSClient&) noexcept { releaseValue(value); }

void COSObject::setProperty(COSInterface* member, const qxArray* value, const COSClient& client) {
    COSPropInfo* prop = cosiToProp(member);
    if (!prop) detail::raise("invalidArgument", {std::string("not a property")});
    // Checks run in a fixed order: membership, access, constant or dependent, type acceptance,
    // validator; anything that raises leaves the old value in place.
    const std::size_t slot = slotFor(prop);
    if (!client.mayAccess(prop->getSetAccess(), prop->getDefiningClass()))
        detail::raise("noAccess", {std::string(prop->getName()), m_class->getName()});
    if (prop->isConstant() || prop->isDependent())
        detail::raise("noAccess", {std::string(prop->getName()), m_class->getName()});
    OwnedQxArray accepted = prop->getDataType() ? prop->getDataType()->accept(value) : do_shared_copy(value);
    // The validator sees the value after type conversion, not the caller's original.
    if (prop->definition().validator) prop->definition().validator(*this, accepted.get());
    storeAt(slot, std::move(accepted));
}

void COSObject::insertDynamicProperty(COSInterfacePtr prop) {
    COSPropInfo* info = cosiToProp(prop.get());
    if (!info || !info->isDynamic()) detail::raise("invalidArgument", {std::string("not a dynamic property")});
    if (findProperty(info->getInternedName()))
        detail::raise("invalidArgument", {"property " + std::string(info->getName()) + " already exists"});
    m_dynamicProps.push_back(std::move(prop));
    // A new dynamic property starts holding a 0-by-0 double matrix.
    m_dynamicValues.emplace_back(qxCreateDoubleMatrix(0, 0));
}

void* COSObject::getWrappedData(const COSClass* of) const noexcept {
    // Wrapped data is returned only when asked for with a class the object's class derives from.
    return of && m_class->isDerivedFrom(of->getInternedName()) ? m_wrapped.get() : nullptr;
}

COSInterfacePtr COSObject::copy() const {
    auto* copy = new COSObject(m_class);
    // Ownership is taken at once, so the new object is released if a copy below throws.
    COSInterfacePtr result(copy);
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i]) copy->m_values[i] = do_shared_copy(m_values[i].get());
    // The dynamic property infos are shared, not duplicated, so the copy's slotFor finds the same
    // pointers the original does.
    copy->m_dynamicProps = m_dynamicProps;
    for (const auto& v : m_dynamicValues) copy->m_dynamicValues.push_back(v ? do_shared_copy(v.get()) : OwnedQxArray());
    if (m_enumInfo) copy->m_enumInfo = std::make_unique<COSEnumInfo>(*m_enumInfo);
    copy->m_wrapped = m_wrapped;
    if (m_underlying) copy->m_underlying = do_shared_copy(m_underlying.get());
    copy->m_deleted = m_deleted;
    copy->m_valid = m_valid;
    return result;
}

void COSObject::replaceValues(const std::function<OwnedQxArray(const qxArray&)>& replace) {
    for (OwnedQxArray& value : m_values)
        if (value)
            if (OwnedQxArray replacement = replace(*value)) value = std::move(replacement);
    for (OwnedQxArray& value : m_dynamicValues)
        if (value)
            if (OwnedQxArray replacement = replace(*value)) value = std::move(replacement);
}

// ---- namespaces --------------------------------------------------------------------
COSNamespace* COSNamespace::findInnerNamespace(const std::string& name) const {
    // Inner namespaces are matched by full dotted name: "pkg" asked for "sub" looks for "pkg.sub".
    const std::string full = m_fullName + "." + name;
    std::lock_guard lock(m_mutex);
    for (const auto& ns : m_inner) {
        auto* inner = static_cast<COSNamespace*>(ns.get());
        if (inner->m_fullName == full) return inner;
    }
    return nullptr;
}

COSNamespace* COSNamespace::innerNamespace(const std::string& name) {
    const std::string full = m_fullName + "." + name;
    // Lookup and creation happen under one lock, so concurrent callers asking for the same name
    // get the same namespace.
    std::lock_guard lock(m_mutex);
    for (const auto& ns : m_inner) {
        auto* inner = static_cast<COSNamespace*>(ns.get());
        if (inner->m_fullName == full) return inner;
    }
    m_inner.emplace_back(new COSNamespace(full));
    return static_cast<COSNamespace*>(m_inner.back().get());
}

namespace {
std::atomic<std::uint64_t> g_functionRegistryVersion{0};
}

std::uint64_t functionRegistryVersion() noexcept { return g_functionRegistryVersion.load(std::memory_order_acquire); }

// Ownership of method is taken before the lock, so the method is released even if an exception
// leaves early; the two int arguments are ignored.
void COSNamespace::addMethod(COSMethodInfo* method, int, int) {
    COSInterfacePtr owned(method);
    const std::string name = method->getName();
    std::lock_guard lock(m_mutex);
    // Under the lock: whoever sees the new version finds the new function.
    g_functionRegistryVersion.fetch_add(1, std::memory_order_acq_rel);
    for (auto& m : m_methods)
        if (name == static_cast<COSMethodInfo*>(m.get())->getName()) {
            // The replaced function goes with `owned`, after the lock.
            m.swap(owned);
            return;
        }
    m_methods.push_back(std::move(owned));
}

// The returned pointer holds its own reference, so a concurrent addMethod replacing the function
// cannot destroy it while the caller uses it.
boost::intrusive_ptr<COSMethodInfo> COSNamespace::acquireMethod(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    for (const auto& m : m_methods)
        if (name == static_cast<COSMethodInfo*>(m.get())->getName()) return static_cast<COSMethodInfo*>(m.get());
    return nullptr;
}

COSMethodInfo* COSNamespace::findMethod(const std::string& name) const { return acquireMethod(name).get(); }

} // namespace kcos

// ---- interruption ------------------------------------------------------------------
namespace Orrery::System {
namespace {
// Per thread: a request made on one thread is seen only by that same thread.
thread_local bool pendingInterrupt = false;
}
void requestInterrupt() noexcept { pendingInterrupt = true; }
// Reads and clears in one step, so each request is consumed once.
bool consumeInterrupt() noexcept { return std::exchange(pendingInterrupt, false); }
} // namespace Orrery::System
