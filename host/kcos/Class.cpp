// Classes of the class system: the registry, the class itself and ClassBuilder.
#include "host/kcos/AddressSlot.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/Errors.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/TaskContext.hpp"
#include "host/object_serialization/Names.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kcos {

using internal::makeInterned;

// The classes the class system knows, by full name.
class ClassRegistry {
public:
    static ClassRegistry& instance() {
        static auto* registry = new ClassRegistry; // classes live until the process ends
        return *registry;
    }

    COSClass* find(const COSInternedBase& name) const {
        // Conversions look the same few classes up for every element: each
        // thread keeps the classes it found last, good for as long as no
        // class has been defined or undefined since. A defined class's name
        // is pinned, so no other name can come to have its identity.
        Recent& recent = t_recent[internal::addressSlot<std::tuple_size_v<decltype(t_recent)>>(name.identity())];
        if (recent.cls && recent.name == name.identity() &&
            recent.generation == m_generation.load(std::memory_order_acquire))
            return recent.cls;
        std::shared_lock lock(m_mutex);
        auto it = m_classes.find(name);
        COSClass* cls = it == m_classes.end() ? nullptr : static_cast<COSClass*>(it->second.get());
        if (cls) recent = {name.identity(), m_generation.load(std::memory_order_relaxed), cls};
        return cls;
    }

    void add(COSInterfacePtr cls) {
        auto* c = static_cast<COSClass*>(cls.get());
        internal::pin(c->getInternedName());
        std::unique_lock lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        if (!m_classes.emplace(c->getInternedName(), std::move(cls)).second)
            detail::raise("classExists", {c->getName()});
        lastForever(*c);
    }

    // The class taken out, or null.
    COSInterfacePtr remove(const COSInternedBase& name) {
        std::unique_lock lock(m_mutex);
        auto it = m_classes.find(name);
        if (it == m_classes.end()) return {};
        // Before the class goes: a lookup that still finds the old
        // generation finishes before the removal.
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        COSInterfacePtr cls = std::move(it->second);
        m_classes.erase(it);
        // Objects of the class hold it without a count: it stays here.
        m_undefined.push_back(cls);
        return cls;
    }

private:
    ClassRegistry();

    // A defined class and its members are not counted from now on (see
    // COSInterface::makeImmortal): the registry keeps them, defined or not,
    // as long as the process lives.
    static void lastForever(COSClass& cls) noexcept {
        cls.makeImmortal();
        for (auto& property : cls.m_ownProperties) property->makeImmortal();
        for (auto& method : cls.m_methods) method->makeImmortal();
        for (auto& event : cls.m_events) event->makeImmortal();
    }

    struct Recent {
        const void* name = nullptr;
        std::uint64_t generation = 0;
        COSClass* cls = nullptr;
    };
    static thread_local std::array<Recent, 16> t_recent;

    // Counts every change to the table; changed under the exclusive lock.
    std::atomic<std::uint64_t> m_generation{0};
    mutable std::shared_mutex m_mutex;
    std::unordered_map<COSInternedBase, COSInterfacePtr> m_classes;
    std::vector<COSInterfacePtr> m_undefined;
};

thread_local std::array<ClassRegistry::Recent, 16> ClassRegistry::t_recent;

namespace {

bool classIsA(const COSInterface* cls, const char* className) {
    auto* c = cosiToClass(const_cast<COSInterface*>(cls));
    if (!c) return false;
    // Whether an object array holds handles is asked of every array
    // converted: the class knows without a name to intern.
    if (std::strcmp(className, HANDLE_CLASS_NAME) == 0) return c->isHandle();
    return c->isDerivedFrom(makeInterned(className));
}

qxClassID builtinClassOf(const std::string& name) {
    static const std::pair<const char*, qxClassID> builtins[] = {
        {"double", qxDOUBLE_CLASS}, {"single", qxSINGLE_CLASS},   {"int8", qxINT8_CLASS},
        {"uint8", qxUINT8_CLASS},   {"int16", qxINT16_CLASS},     {"uint16", qxUINT16_CLASS},
        {"int32", qxINT32_CLASS},   {"uint32", qxUINT32_CLASS},   {"int64", qxINT64_CLASS},
        {"uint64", qxUINT64_CLASS}, {"logical", qxLOGICAL_CLASS}, {"char", qxCHAR_CLASS},
    };
    for (auto [n, id] : builtins)
        if (name == n) return id;
    return qxUNKNOWN_CLASS;
}

} // namespace

ClassRegistry::ClassRegistry() {
    qx::detail::setClassIsAQuery(&classIsA);
    // Classes the class system brings along: the root of handle classes and
    // the mixin that lets arrays hold objects of related classes.
    auto* handle = new COSClass(HANDLE_CLASS_NAME, internal::makePermanent(HANDLE_CLASS_NAME));
    handle->m_handle = true;
    handle->m_ancestors = {handle->getInternedName()};
    handle->m_lineage = {handle};
    m_classes.emplace(handle->getInternedName(), COSInterfacePtr(handle));
    lastForever(*handle);
    // Mixins and content classes of the serialization-customization library
    // are the class system's too, so user classes can derive from them.
    for (const char* name : {HETEROGENEOUS_MIXIN_NAME, object_serialization::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME,
                             object_serialization::CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME,
                             object_serialization::ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME,
                             object_serialization::ARRAY_SERIALIZATION_CONTENT_CLASS_NAME}) {
        auto* cls = new COSClass(name, internal::makePermanent(name));
        cls->m_ancestors = {cls->getInternedName()};
        cls->m_lineage = {cls};
        m_classes.emplace(cls->getInternedName(), COSInterfacePtr(cls));
        lastForever(*cls);
    }
}

// Installs the class query for native arrays when the host loads.
[[maybe_unused]] static const bool registryReady = (ClassRegistry::instance(), true);

// ---- COSClass ------------------------------------------------------------------------
COSClass::COSClass(std::string name, COSInternedBase interned)
    : COSInterface(Kind::Class),
      m_name(std::move(name)),
      m_interned(interned),
      m_hooks(std::make_unique<Hooks>()),
      m_package(std::make_unique<std::optional<Orrery::TesselComponents::ComponentIdentifier>>()),
      m_save(this),
      m_load(this) {}

COSClass::~COSClass() = default;

COSClass* COSClass::getClass(const COSInternedBase& name) {
    COSClass* cls = name ? ClassRegistry::instance().find(name) : nullptr;
    if (cls && cls->m_nonConcurrent && tasks::onPoolThread())
        throw foundation::core::except::Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>(
            foundation::core::except::MessageID("TESSEL:ktasks:constraints", "NonConcurrentLibrary", {cls->m_name}));
    return cls;
}

void COSClass::accept(COSVisitor<COSInterface*>& visitor) const {
    for (COSPropInfo* prop : m_allProperties) visitor.visit(prop);
    for (COSInterface* member : m_otherMembers) visitor.visit(member);
}

bool COSClass::isDerivedFrom(const COSInternedBase& name) const noexcept {
    return std::find(m_ancestors.begin(), m_ancestors.end(), name) != m_ancestors.end();
}

bool COSClass::isHandle() const noexcept { return m_handle; }

bool COSClass::isHeterogeneous() const noexcept {
    static const COSInternedBase mixin = makeInterned(HETEROGENEOUS_MIXIN_NAME);
    return isDerivedFrom(mixin);
}

COSInterfacePtr COSClass::findEnumerationMember(const COSInternedBase& name) const {
    for (const auto& member : m_enumMembers)
        if (name.view() == static_cast<COSObject*>(member.get())->enumInfo()->getName()) return member;
    return {};
}

// Each lookup walks the lineage: the class, then its superclasses as a
// depth-first walk meets them first, each once, so the first member found is
// the one the walk would find, and no class is searched twice.
COSInterface* COSClass::findProperty(const COSInternedBase& name) const noexcept {
    for (const COSClass* c : m_lineage)
        for (const auto& prop : c->m_ownProperties)
            if (prop->getInternedName() == name) return prop.get();
    return nullptr;
}

std::vector<COSInterface*> COSClass::findMethods(const COSInternedBase& name) const {
    std::vector<COSInterface*> found;
    for (const COSClass* c : m_lineage)
        for (const auto& m : c->m_methods)
            if (name.view() == static_cast<COSMethodInfo*>(m.get())->getName()) found.push_back(m.get());
    return found;
}

COSInterface* COSClass::findFirstMethod(const COSInternedBase& name) const {
    for (const COSClass* c : m_lineage)
        for (const auto& m : c->m_methods)
            if (name.view() == static_cast<COSMethodInfo*>(m.get())->getName()) return m.get();
    return nullptr;
}

const COSClass* COSClass::ancestorNamed(const COSInternedBase& name) const noexcept {
    for (const COSClass* c : m_lineage)
        if (c->m_interned == name) return c;
    return nullptr;
}

std::optional<std::size_t> COSClass::slotOf(const COSPropInfo* prop) const noexcept {
    if (const std::size_t hint = prop->slotHint(); hint < m_allProperties.size() && m_allProperties[hint] == prop)
        return hint;
    for (std::size_t i = 0; i < m_allProperties.size(); ++i)
        if (m_allProperties[i] == prop) return i;
    return std::nullopt;
}

const std::optional<Orrery::TesselComponents::ComponentIdentifier>& COSClass::package() const noexcept {
    return *m_package;
}

COSInterfacePtr COSClass::newInstance() const { return COSInterfacePtr(new COSObject(this)); }

void COSClass::prepareNewInstance(COSInterface* object) const {
    COSObject* obj = cosiToObject(object);
    // An object's values are parallel to its own class's properties.
    const bool own = obj->getClass() == this;
    for (std::size_t slot = 0; slot < m_allProperties.size(); ++slot) {
        const COSPropInfo* prop = m_allProperties[slot];
        if (prop->isAbstract() || prop->isDependent()) continue;
        if (own)
            obj->storeAt(slot, prop->makeDefaultValue());
        else
            obj->storeValue(prop, prop->makeDefaultValue());
    }
}

void COSClass::constructNewInstance(COSInterface* object) const {
    COSObject* obj = cosiToObject(object);
    if (m_hooks->constructor) m_hooks->constructor(*obj);
    obj->markValid();
}

COSInterfacePtr COSClass::bareInstance() const { return newInstance(); }

void COSClass::setupBareInstance(COSInterface* object) const { prepareNewInstance(object); }

void COSClass::completeBareInstance(COSInterface* object) const {
    COSObject* obj = cosiToObject(object);
    if (!obj || !obj->isSetUpForLoad())
        detail::raise("invalidArgument", {std::string("the object was not set up for loading")});
    obj->markValid();
}

// ---- ClassBuilder ----------------------------------------------------------------------
ClassBuilder::ClassBuilder(std::string name) : m_name(std::move(name)) {}

ClassBuilder& ClassBuilder::inPackage(const Orrery::TesselComponents::ComponentIdentifier& package) {
    m_package = package;
    return *this;
}
ClassBuilder& ClassBuilder::superclass(const std::string& fullName) {
    m_supers.push_back(fullName);
    return *this;
}
ClassBuilder& ClassBuilder::property(COSPropInfo::Definition definition) {
    m_props.push_back(std::move(definition));
    return *this;
}
ClassBuilder& ClassBuilder::property(std::string name, std::string type) {
    COSPropInfo::Definition definition;
    definition.name = std::move(name);
    definition.type = std::move(type);
    return property(std::move(definition));
}
ClassBuilder& ClassBuilder::method(std::string name, bool isStatic, std::size_t nargout, COSFunctionMethod::Body body,
                                   Access access) {
    m_methods.emplace_back(new COSFunctionMethod(std::move(name), isStatic, nargout, std::move(body), access));
    return *this;
}
ClassBuilder& ClassBuilder::method(COSInterfacePtr methodInfo) {
    if (!cosiToMethod(methodInfo.get())) detail::raise("invalidArgument", {std::string("not a method")});
    m_methods.push_back(std::move(methodInfo));
    return *this;
}
ClassBuilder& ClassBuilder::event(std::string name) {
    m_events.push_back(std::move(name));
    return *this;
}
ClassBuilder& ClassBuilder::enumeration(std::vector<std::string> members) {
    m_enumeration = true;
    m_enumMembers = std::move(members);
    return *this;
}
ClassBuilder& ClassBuilder::constructOnLoad(bool on) {
    m_constructOnLoad = on;
    return *this;
}
ClassBuilder& ClassBuilder::nonConcurrent(bool on) {
    m_nonConcurrent = on;
    return *this;
}
ClassBuilder& ClassBuilder::hooks(COSClass::Hooks hooks) {
    m_hooks = std::move(hooks);
    return *this;
}

COSClass* ClassBuilder::define() {
    if (m_name.empty()) detail::raise("invalidArgument", {std::string("a class needs a name")});
    if (m_package) validatePackage(*m_package);
    // A plain name that reads as package-qualified would be taken apart as
    // one by everything that resolves class names.
    if (!m_package && nameresolution::isSoftwarePackageQualifiedName(m_name))
        detail::raise("invalidArgument", {"the class name " + m_name + " reads as a package-qualified name"});
    const std::string fullName = m_package ? packageQualifiedName(*m_package, m_name) : m_name;
    auto* cls = new COSClass(fullName, makeInterned(fullName));
    COSInterfacePtr owner(cls);
    cls->m_ancestors.push_back(cls->m_interned);
    cls->m_lineage.push_back(cls);
    for (const std::string& superName : m_supers) {
        if (qxClassID builtin = builtinClassOf(superName); builtin != qxUNKNOWN_CLASS) {
            cls->m_builtinBase = builtin;
            cls->m_ancestors.push_back(makeInterned(superName));
            continue;
        }
        COSClass* super = COSClass::getClass(makeInterned(superName));
        if (!super) detail::raise("undefinedClass", {superName});
        cls->m_superclasses.push_back(super);
        cls->m_superRefs.emplace_back(super);
        cls->m_handle = cls->m_handle || super->m_handle;
        if (super->m_builtinBase != qxUNKNOWN_CLASS) cls->m_builtinBase = super->m_builtinBase;
        for (const COSInternedBase& a : super->m_ancestors)
            if (!cls->isDerivedFrom(a)) cls->m_ancestors.push_back(a);
        for (const COSClass* c : super->m_lineage)
            if (std::find(cls->m_lineage.begin(), cls->m_lineage.end(), c) == cls->m_lineage.end())
                cls->m_lineage.push_back(c);
        for (COSPropInfo* p : super->m_allProperties)
            if (std::find(cls->m_allProperties.begin(), cls->m_allProperties.end(), p) == cls->m_allProperties.end())
                cls->m_allProperties.push_back(p);
        for (COSInterface* m : super->m_otherMembers)
            if (std::find(cls->m_otherMembers.begin(), cls->m_otherMembers.end(), m) == cls->m_otherMembers.end())
                cls->m_otherMembers.push_back(m);
    }
    for (COSPropInfo::Definition& definition : m_props) {
        COSDataTypePtr type = COSTypeRepository::getType(makeInterned(definition.type));
        if (!type) detail::raise("undefinedClass", {definition.type});
        cls->m_ownProperties.emplace_back(new COSPropInfo(std::move(definition), cls, std::move(type), false));
        cls->m_ownProperties.back()->setSlotHint(cls->m_allProperties.size());
        cls->m_allProperties.push_back(cls->m_ownProperties.back().get());
    }
    for (COSInterfacePtr& m : m_methods) {
        cosiToMethod(m.get())->setDefiningClass(cls);
        cls->m_methods.push_back(std::move(m));
        cls->m_otherMembers.push_back(cls->m_methods.back().get());
    }
    for (std::string& name : m_events) {
        cls->m_events.emplace_back(new COSEventInfo(std::move(name), cls));
        cls->m_otherMembers.push_back(cls->m_events.back().get());
    }
    cls->m_isEnumeration = m_enumeration;
    // Each member keeps its class alive while anything references it; the
    // class's own hold on its members ends when the class is undefined, or
    // here when the class never gets defined.
    struct ReleaseMembersUnlessDefined {
        COSClass* cls;
        bool defined = false;
        ~ReleaseMembersUnlessDefined() {
            if (!defined) cls->m_enumMembers.clear();
        }
    } guard{cls};
    for (std::size_t i = 0; i < m_enumMembers.size(); ++i) {
        auto* member = new COSObject(cls);
        cls->m_enumMembers.emplace_back(member);
        member->setEnumInfo(std::make_unique<COSEnumInfo>(m_enumMembers[i], i));
        member->markValid();
    }
    // Member names are handed out as interned text that must stay valid.
    for (const std::string& member : m_enumMembers) internal::makePermanent(member);
    cls->m_constructOnLoad = m_constructOnLoad;
    cls->m_nonConcurrent = m_nonConcurrent;
    *cls->m_hooks = std::move(m_hooks);
    *cls->m_package = m_package;
    ClassRegistry::instance().add(owner);
    guard.defined = true;
    return cls;
}

void undefineClass(const std::string& fullName) {
    COSInterfacePtr cls = ClassRegistry::instance().remove(makeInterned(fullName));
    // The class no longer hands out its enumeration members; those still
    // referenced stay until they go. The class itself stays with the
    // registry, for the objects that still have it.
    if (auto* c = cosiToClass(cls.get())) c->m_enumMembers.clear();
}

} // namespace kcos
